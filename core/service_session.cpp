/*
 * Keeps one sign-in token in a file, encrypted with DPAPI, and exposes loading and saving as two
 * IPC commands. Saving checks the text, seals it and writes the file; loading reads, unseals and
 * checks it again with the same limits. Both directions must pass the same entropy and path, or a
 * stored token no longer opens.
 */
#include "core/service_session.h"

#include <fmt/format.h>

#include <span>

#include "common/text.h"
#include "common/try.h"
#include "core/app_paths.h"
#include "platform/dpapi.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/service_origin.h"

namespace core {

namespace {

// Binds the blob to this use, so another sealed file of ours cannot stand in for it.
constexpr std::string_view kEntropy = "brindlecove.service-token.v1";
// Tokens are short printable texts; anything larger is not ours.
constexpr size_t kMaxToken = 4096;

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string token_path() {
  return platform::join(app_data_dir(), "service_session.bin");
}

// Accepts bytes 0x21 to 0x7e, so a space (0x20) or a line break fails. Empty text passes, which is
// why both callers deal with emptiness themselves.
bool printable(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

// A missing file, a failed unseal and a malformed token all give the same empty result, so the
// caller cannot tell them apart.
std::optional<std::string> load_service_token() {
  auto blob = platform::read_file(token_path());
  if (!blob) return std::nullopt;
  auto plain = platform::crypt_unprotect(bytes(*blob), bytes(kEntropy));
  if (!plain) return std::nullopt;
  std::string token(plain->begin(), plain->end());
  std::fill(plain->begin(), plain->end(), uint8_t{0});
  if (token.empty() || token.size() > kMaxToken || !printable(token)) return std::nullopt;
  return token;
}

std::expected<void, std::string> save_service_token(std::string_view token) {
  if (token.empty()) {
    auto removed = platform::remove_file(token_path());
    // A file or folder that is already missing counts as removed, so clearing twice succeeds.
    if (!removed && removed.error().code != platform::kErrorFileNotFound &&
        removed.error().code != platform::kErrorPathNotFound)
      return std::unexpected(fmt::format("清除登录凭据失败: {}", removed.error().display()));
    return {};
  }
  if (token.size() > kMaxToken || !printable(token))
    return std::unexpected(std::string("登录凭据格式无效"));
  // Sealing comes before any disk change, so a failure here leaves the previously stored token in
  // place.
  auto blob = platform::crypt_protect(bytes(token), bytes(kEntropy));
  if (!blob) return std::unexpected(fmt::format("加密登录凭据失败: {}", blob.error().display()));
  if (auto d = platform::create_dir_all(app_data_dir()); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  std::string_view sealed(reinterpret_cast<const char*>(blob->data()), blob->size());
  if (auto w = platform::write_file_atomic(token_path(), sealed); !w)
    return std::unexpected(fmt::format("保存登录凭据失败: {}", w.error().display()));
  return {};
}

void bind_service_session_commands(CommandTable& table) {
  table.add_sync("service_session_load", [](const Args&) -> CommandResult {
    auto token = load_service_token();
    return nlohmann::json{{"origin", platform::service_origin()},
                          {"token", token ? nlohmann::json(*token) : nlohmann::json()}};
  });
  table.add_sync("service_session_save", [](const Args& args) -> CommandResult {
    BC_ARG(token, args.opt_text("token"));
    // A null token becomes empty text, which removes the stored file.
    BC_TRY(save_service_token(token.value_or("")));
    return nlohmann::json();
  });
}

}  // namespace core
