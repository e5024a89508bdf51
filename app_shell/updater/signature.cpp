/*
 * Decodes minisign public keys and signatures and decides whether an update package may be
 * accepted. The two parsers undo an outer base64 layer, split the text into lines and copy
 * fixed-size binary records into PublicKey and PackageSignature. verify_package then checks the
 * key id, the package bytes and the trusted comment, in that order. The version and file checks
 * read fields out of that comment, so they must run after verify_package has succeeded. Failures
 * travel as ready-made user texts, and the one-time libsodium start is the only state kept between
 * calls.
 */
#include "app_shell/updater/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "app_shell/assets.h"
#include "app_shell/updater/version.h"
#include "common/text.h"
#include "common/try.h"

namespace app_shell::updater {

namespace {

constexpr size_t kAlgLen = 2;
constexpr size_t kKeyLineBytes = kAlgLen + 8 + 32;       // "Ed" | key id | public key
constexpr size_t kSignatureLineBytes = kAlgLen + 8 + 64;  // "Ed"/"ED" | key id | signature
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init answers 0 on the first start and 1 when already started, so only a negative result
// is a failure. The static runs it once, even with concurrent first callers, and keeps the outcome
// for the life of the process.
[[nodiscard]] bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Drops one '\r' before each '\n', so CRLF text reads the same. Trailing empty lines are removed,
// which lets the parsers demand an exact line count: "a\r\nb\n" gives "a" and "b", and empty text
// gives no lines. Blank lines in the middle stay and count.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    std::string_view line = text.substr(at, nl == std::string_view::npos ? text.size() - at : nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// The outer base64 layer: a text of a file.
[[nodiscard]] std::expected<std::string, std::string> unwrap(std::string_view text) {
  auto bytes = BC_TRY(common::base64_decode(trim(text)));
  return std::string(bytes.begin(), bytes.end());
}

// The value of the trusted comment's tab-separated field `name` ("version:", "file:"); nullopt
// when the comment has none.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> signed_field(
    const PackageSignature& sig, std::string_view name) {
  std::optional<std::string> value;
  std::string_view rest = sig.trusted_comment;
  while (!rest.empty()) {
    size_t tab = rest.find('\t');
    std::string_view field = rest.substr(0, tab);
    rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
    if (!field.starts_with(name)) continue;
    // Named twice, it could be read either way: the comment says nothing certain.
    if (value) return std::unexpected(std::string(kSignatureMalformed));
    // The name includes its colon, so "version:1.2.0" leaves "1.2.0". A bare "version:" leaves an
    // empty string rather than nullopt; the callers refuse both alike.
    value = std::string(field.substr(name.size()));
  }
  return value;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The body sees the indexes 7 down to 0, because the test comes before the decrement. Bytes 01
  // 02 03 04 05 06 07 08 print as "0807060504030201".
  for (size_t i = id.size(); i-- > 0;) {
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0xF]);
  }
  return out;
}

std::string other_key_text(const KeyId& signed_with, const KeyId& ours) {
  return "更新包由另一把密钥签名（密钥 ID " + key_id_text(signed_with) + "，本程序的密钥 ID " +
         key_id_text(ours) + "），已拒绝安装";
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view configured) {
  const std::string bad(kPublicKeyInvalid);
  auto file = unwrap(configured);
  // The decoder's own error text is dropped: whatever is wrong with the key, the user sees the one
  // kPublicKeyInvalid text.
  if (!file) return std::unexpected(bad);
  auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected(bad);
  auto raw = common::base64_decode(trim(lines[1]));
  // The record must be exactly 2 + 8 + 32 = 42 bytes. The size is tested before the letters are
  // indexed, and it keeps the fixed-offset copies below in bounds.
  if (!raw || raw->size() != kKeyLineBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(bad);
  PublicKey key;
  std::copy_n(raw->begin() + kAlgLen, 8, key.key_id.begin());
  std::copy_n(raw->begin() + kAlgLen + 8, 32, key.key.begin());
  return key;
}

std::expected<PackageSignature, std::string> parse_signature(std::string_view manifest_text) {
  // Blank text is told apart from damaged text, so an unsigned package gets its own message.
  if (trim(manifest_text).empty()) return std::unexpected(std::string(kSignatureMissing));
  const std::string bad(kSignatureMalformed);
  auto file = unwrap(manifest_text);
  if (!file) return std::unexpected(bad);
  auto lines = lines_of(*file);
  // Four lines in fixed order: untrusted comment, signature record, trusted comment, global
  // signature. The first line is checked for its prefix only and its content is ignored.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return std::unexpected(bad);
  auto raw = common::base64_decode(trim(lines[1]));
  if (!raw || raw->size() != kSignatureLineBytes || (*raw)[0] != 'E') return std::unexpected(bad);
  PackageSignature sig;
  // The case of the second letter picks the mode: "ED" signs a hash of the package, "Ed" the
  // package bytes themselves. Other letters are refused.
  if ((*raw)[1] == 'D')
    sig.prehashed = true;
  else if ((*raw)[1] != 'd')
    return std::unexpected(bad);
  std::copy_n(raw->begin() + kAlgLen, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + kAlgLen + 8, 64, sig.signature.begin());
  // Kept untrimmed, because verify_package feeds these exact bytes to the global signature check;
  // altering a space here would make a genuine signature fail.
  sig.trusted_comment = lines[2].substr(kTrusted.size());
  auto global = common::base64_decode(trim(lines[3]));
  if (!global || global->size() != 64) return std::unexpected(bad);
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

std::expected<void, std::string> check_key_id(const PublicKey& key, const PackageSignature& sig) {
  if (sig.key_id != key.key_id) return std::unexpected(other_key_text(sig.key_id, key.key_id));
  return {};
}

std::expected<void, std::string> verify_package(const PublicKey& key, const PackageSignature& sig,
                                                std::span<const uint8_t> package) {
  // Going first lets a package signed with another key report both key ids instead of a general
  // verification failure.
  if (auto r = check_key_id(key, sig); !r) return r;
  if (!sodium_ready()) return std::unexpected(std::string(kSignatureInvalid));
  const std::string invalid(kSignatureInvalid);
  // Declared outside the branch because message may point into it until the verify call below. At
  // 64 bytes, the maximum length, generichash yields the BLAKE2b-512 that prehashed signatures
  // cover.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const uint8_t* message = package.data();
  size_t message_len = package.size();
  if (sig.prehashed) {
    crypto_generichash(digest.data(), digest.size(), package.data(), package.size(), nullptr, 0);
    message = digest.data();
    message_len = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_len, key.key.data()) != 0)
    return std::unexpected(invalid);
  // The trusted comment (time, file name, version) is signed together with the signature.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return std::unexpected(invalid);
  return {};
}

std::expected<std::string, std::string> signed_version(const PackageSignature& sig) {
  auto version = BC_TRY(signed_field(sig, "version:"));
  if (!version || version->empty()) return std::unexpected(std::string(kSignedVersionMissing));
  return *version;
}

std::string signed_version_differs_text(std::string_view signed_as,
                                        std::string_view manifest_version) {
  return "更新包签名中的版本（" + std::string(signed_as) + "）与更新清单的版本（" +
         std::string(manifest_version) + "）不一致，已拒绝安装";
}

std::string signed_version_not_newer_text(std::string_view signed_as,
                                          std::string_view running_version) {
  return "更新包签名中的版本（" + std::string(signed_as) + "）不高于当前版本（" +
         std::string(running_version) + "），已拒绝安装";
}

std::expected<void, std::string> check_signed_version(const PackageSignature& sig,
                                                      std::string_view manifest_version,
                                                      std::string_view running_version) {
  auto version = BC_TRY(signed_version(sig));
  // Compared as text, not as parsed versions: "v1.2.0" and "1.2.0" parse alike but are refused
  // here as different.
  if (version != manifest_version)
    return std::unexpected(signed_version_differs_text(version, manifest_version));
  // is_newer is also false when either version cannot be parsed, so such a version is refused with
  // this same text.
  if (!is_newer(version, running_version))
    return std::unexpected(signed_version_not_newer_text(version, running_version));
  return {};
}

std::string package_file_name(std::string_view url) {
  std::string_view path = url.substr(0, url.find_first_of("?#"));
  // Past the scheme and the host: an address of a host alone names no file.
  if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
    path = path.substr(scheme + 3);
    auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  // Without a '/', rfind gives npos and adding 1 wraps to 0, so the whole path is the tail.
  // Splitting comes before decoding, so an escaped "%2F" does not start a new segment, but the
  // decoded name can then contain a '/'.
  std::string_view tail = path.substr(path.rfind('/') + 1);
  std::string decoded;
  if (!percent_decode(tail, decoded)) return std::string(tail);
  return decoded;
}

std::string signed_file_differs_text(std::string_view signed_as, std::string_view manifest_file) {
  return "更新包签名中的文件名（" + std::string(signed_as) + "）与更新清单的文件（" +
         std::string(manifest_file) + "）不一致，已拒绝安装";
}

std::expected<void, std::string> check_signed_file(const PackageSignature& sig,
                                                   std::string_view package_url) {
  auto file = BC_TRY(signed_field(sig, "file:"));
  if (!file || file->empty()) return std::unexpected(std::string(kSignedFileMissing));
  // The signed name is compared with the decoded one, so "a b.exe" in the comment matches an
  // address ending in "a%20b.exe".
  const std::string manifest_file = package_file_name(package_url);
  if (*file != manifest_file)
    return std::unexpected(signed_file_differs_text(*file, manifest_file));
  return {};
}

}  // namespace app_shell::updater
