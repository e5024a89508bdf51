#pragma once
// Signatures of update packages: the minisign formats (a public-key file with a key id, and a
// signature file whose trusted comment is signed as well), verified with libsodium's Ed25519.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace app_shell::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

struct PackageSignature {
  bool prehashed = false;  // "ED": the Ed25519 signature covers BLAKE2b-512 of the package
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The key id as minisign prints it: the 8 bytes read as a little-endian number, upper-case hex.
std::string key_id_text(const KeyId& id);

// The configured key: the two-line public-key file, base64-encoded once more.
[[nodiscard]] std::expected<PublicKey, std::string> parse_public_key(std::string_view configured);
// The manifest's signature: the signature file, base64-encoded once more.
[[nodiscard]] std::expected<PackageSignature, std::string> parse_signature(
    std::string_view manifest_text);

// Refusal texts, shown to the user after "更新失败：".
inline constexpr std::string_view kSignatureMissing = "更新包没有签名，已拒绝安装";
inline constexpr std::string_view kSignatureMalformed = "更新包的签名格式无效，已拒绝安装";
inline constexpr std::string_view kSignatureInvalid = "更新包签名校验失败，文件可能已被篡改，已拒绝安装";
inline constexpr std::string_view kPublicKeyInvalid = "更新校验公钥无效，无法校验更新包";
// "更新包由另一把密钥签名（密钥 ID X，本程序的密钥 ID Y），已拒绝安装"
std::string other_key_text(const KeyId& signed_with, const KeyId& ours);

// The signature was made by our key (the id only; no bytes checked).
[[nodiscard]] std::expected<void, std::string> check_key_id(const PublicKey& key,
                                                            const PackageSignature& sig);
// The whole check: our key id, the package's signature and the trusted comment's.
[[nodiscard]] std::expected<void, std::string> verify_package(const PublicKey& key,
                                                              const PackageSignature& sig,
                                                              std::span<const uint8_t> package);

// The release the trusted comment names: tab-separated "name:value" fields, as
// "timestamp:1765000000\tfile:Brindlecove_1.2.0_x64-setup.exe\tversion:1.2.0". The manifest
// that names a package is not signed; this field is, so it decides which release it is.
[[nodiscard]] std::expected<std::string, std::string> signed_version(const PackageSignature& sig);

inline constexpr std::string_view kSignedVersionMissing = "更新包的签名没有注明版本号，已拒绝安装";
// "更新包签名中的版本（X）与更新清单的版本（Y）不一致，已拒绝安装"
std::string signed_version_differs_text(std::string_view signed_as,
                                        std::string_view manifest_version);
// "更新包签名中的版本（X）不高于当前版本（Y），已拒绝安装"
std::string signed_version_not_newer_text(std::string_view signed_as,
                                          std::string_view running_version);

// The signed version is the manifest's, letter for letter, and newer than the running one: an
// older package, genuinely signed, announced under a new version is no update. Only meaningful
// after verify_package has accepted the comment.
[[nodiscard]] std::expected<void, std::string> check_signed_version(
    const PackageSignature& sig, std::string_view manifest_version,
    std::string_view running_version);

// The file the manifest's package address names: its last path segment, query and fragment
// dropped, percent escapes decoded; empty when the address names none.
std::string package_file_name(std::string_view url);

inline constexpr std::string_view kSignedFileMissing = "更新包的签名没有注明文件名，已拒绝安装";
// "更新包签名中的文件名（X）与更新清单的文件（Y）不一致，已拒绝安装"
std::string signed_file_differs_text(std::string_view signed_as, std::string_view manifest_file);

// The comment's "file:" names the file the manifest's address names, letter for letter: a
// genuine package of another product or channel signed for the same version is no update
// either. Only meaningful after verify_package has accepted the comment.
[[nodiscard]] std::expected<void, std::string> check_signed_file(const PackageSignature& sig,
                                                                 std::string_view package_url);

}  // namespace app_shell::updater
