#include "app_shell/scope.h"

#include <fstream>
#include <sstream>

#include "platform/env.h"
#include "platform/path.h"

namespace app_shell {

std::optional<std::string> scope_variable(std::string_view name, std::string_view identifier) {
  using platform::KnownFolder;
  auto known = [](KnownFolder f) -> std::optional<std::string> {
    auto r = platform::known_folder(f);
    if (!r) return std::nullopt;
    return *r;
  };
  auto own = [&](KnownFolder f) -> std::optional<std::string> {
    auto base = known(f);
    if (!base) return std::nullopt;
    return platform::join(*base, identifier);
  };
  if (name == "$APPDATA" || name == "$APPCONFIG") return own(KnownFolder::RoamingAppData);
  if (name == "$APPLOCALDATA" || name == "$APPCACHE") return own(KnownFolder::LocalAppData);
  if (name == "$TEMP") {
    auto t = platform::temp_dir();
    if (t.empty()) return std::nullopt;
    return t;
  }
  if (name == "$DOCUMENT") return known(KnownFolder::Documents);
  if (name == "$DESKTOP") return known(KnownFolder::Desktop);
  if (name == "$DOWNLOAD") return known(KnownFolder::Downloads);
  if (name == "$PICTURE") return known(KnownFolder::Pictures);
  if (name == "$HOME") return known(KnownFolder::Profile);
  return std::nullopt;
}

bool in_scope(const PathScope& scope, std::string_view identifier, std::string_view path) {
  if (!platform::is_absolute(path)) return false;
  auto target = platform::canonicalize(path);
  if (!target) return false;
  for (const auto& pattern : scope.allow) {
    auto slash = pattern.find('/');
    if (slash == std::string::npos) continue;
    const std::string var = pattern.substr(0, slash);
    const std::string glob = pattern.substr(slash + 1);
    auto folder = scope_variable(var, identifier);
    if (!folder) continue;
    auto root = platform::canonicalize(*folder);
    if (!root) continue;
    if (glob == "**") {
      if (platform::path_starts_with(*target, *root)) return true;
    } else if (glob == "*") {
      if (platform::path_equals(platform::parent(*target), *root)) return true;
    }
  }
  return false;
}

HttpResponse serve_local_file(const AppConfig& config, std::string_view encoded) {
  HttpResponse resp;
  resp.content_type = "text/plain";
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  if (!config.asset_protocol_enabled || !percent_decode(encoded, path) ||
      !in_scope(config.asset_scope, config.identifier, path)) {
    resp.status = 403;
    resp.body = "forbidden";
    return resp;
  }
  // Read what the check saw: the canonical path, so a link swapped in afterwards is not followed
  // out of the scope by name.
  auto canon = platform::canonicalize(path);
  std::ifstream in;
  if (canon) {
    if (auto host = platform::to_host(*canon)) in.open(*host, std::ios::binary);
  }
  if (!in) {
    resp.status = 404;
    resp.body = "not found";
    return resp;
  }
  std::ostringstream data;
  data << in.rdbuf();
  resp.body = std::move(data).str();
  resp.content_type = content_type_for(path);
  return resp;
}

}  // namespace app_shell
