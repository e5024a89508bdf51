/*
 * Decides which files the page may read and serves them. scope_variable turns a name such as
 * "$TEMP" into a folder, scope_admits tests a canonical path against patterns built on those
 * folders, and read_in_scope accepts a file if either that test or the user's own picks allow it.
 * serve_local_file wraps read_in_scope in an HTTP answer.
 */
#include "app_shell/scope.h"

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
  // Two names share one folder here, as do the two on the next line, so a pattern on either name
  // covers the same files.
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

bool scope_admits(const PathScope& scope, std::string_view identifier, std::string_view canonical) {
  // Withholding is tested first and overrides the allow patterns. A scope with no such function
  // withholds nothing.
  if (scope.withheld && scope.withheld(canonical)) return false;
  for (const auto& pattern : scope.allow) {
    // "$VAR/a/b/**": the variable's folder, the names below it, and the glob.
    auto first = pattern.find('/');
    auto last = pattern.rfind('/');
    if (first == std::string::npos) continue;
    const std::string var = pattern.substr(0, first);
    const std::string glob = pattern.substr(last + 1);
    auto folder = scope_variable(var, identifier);
    // A variable that is unknown or not set disables its own pattern; the others are still tried.
    if (!folder) continue;
    if (last > first) {
      const std::string below = pattern.substr(first + 1, last - first - 1);
      // Plain names only: a pattern never climbs out of its variable's folder.
      if (below.find("..") != std::string::npos || below.find('\\') != std::string::npos) continue;
      folder = platform::join(*folder, below);
    }
    // The root is resolved as well, because the path it is compared with is canonical; a link in
    // the folder's path would otherwise make them differ. A root that does not resolve admits
    // nothing.
    auto root = platform::canonicalize(*folder);
    if (!root) continue;
    // Another ending, such as "*.png", matches neither branch and so admits nothing.
    if (glob == "**") {
      if (platform::path_starts_with(canonical, *root)) return true;
    } else if (glob == "*") {
      if (platform::path_equals(platform::parent(canonical), *root)) return true;
    }
  }
  return false;
}

std::expected<std::string, platform::ReadRefusal> read_in_scope(const PathScope& scope,
                                                                std::string_view identifier,
                                                                const PickedPaths& picked,
                                                                std::string_view path) {
  // The form first: a share or a device is refused before anything connects to it.
  if (!platform::is_absolute(path) || !picked.form_admitted(path))
    return std::unexpected(platform::ReadRefusal{platform::ReadRefusal::NotAdmitted, {}});
  return platform::read_admitted_file(
      path, kMaxPageReadBytes,
      [&](std::string_view canonical) {
        // Either source is enough, so a file the user picked can be read although the scope
        // withholds it.
        return scope_admits(scope, identifier, canonical) || picked.may_read(canonical);
      },
      platform::NetworkPaths::Admitted);
}

HttpResponse serve_local_file(const AppConfig& config, const PickedPaths& picked,
                              std::string_view encoded) {
  HttpResponse resp;
  resp.content_type = "text/plain";
  // Query and fragment are cut before decoding, so an encoded mark in a file name survives:
  // "a%23b.png?x=1" becomes "a#b.png".
  encoded = encoded.substr(0, encoded.find_first_of("?#"));
  std::string path;
  // The result starts as a refusal, so a disabled protocol or a badly encoded path ends in 403
  // without a read.
  std::expected<std::string, platform::ReadRefusal> data =
      std::unexpected(platform::ReadRefusal{platform::ReadRefusal::NotAdmitted, {}});
  if (config.asset_protocol_enabled && percent_decode(encoded, path))
    data = read_in_scope(config.asset_scope, config.identifier, picked, path);
  if (!data) {
    using Kind = platform::ReadRefusal::Kind;
    const bool seen = data.error().kind == Kind::NotFile || data.error().kind == Kind::TooLarge;
    resp.status = seen ? 404 : 403;
    resp.body = seen ? "not found" : "forbidden";
    return resp;
  }
  resp.body = std::move(*data);
  resp.content_type = content_type_for(path);
  return resp;
}

}  // namespace app_shell
