// CryptProtectData / CryptUnprotectData: AES-256-GCM under a random per-user key that lives
// (mode 0600) in the machine root. The blob names the user it was made for; the header and the
// optional entropy are authenticated with the data.
//
// Blob: "BCDP" | version 1 | SID length (1 byte) | SID | 12-byte nonce | ciphertext | 16-byte tag.
#include "platform/dpapi.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/try.h"
#include "platform/internal.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

// Seals bytes so that they open again only with the same user's stored key and the same entropy.
// Both directions fetch the key by SID through user_key, feed the header and nonce and then the
// entropy to GCM as additional data, and run the payload through the cipher last. That order is
// part of the format: changing it on one side makes the tag check fail on the other. Sealing may
// create the key; opening needs it to exist.
constexpr char kMagic[4] = {'B', 'C', 'D', 'P'};
constexpr uint8_t kVersion = 1;
constexpr size_t kNonce = 12, kTag = 16, kKey = 32;

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

fs::path key_path(const std::string& sid) {
  return detail::machine_state()->root / "dpapi" / (sid + ".key");
}

// The user's key; created on first use when `create` is set.
[[nodiscard]] Result<std::vector<uint8_t>> user_key(const std::string& sid, bool create) {
  fs::path file = key_path(sid);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  // The lock spans both the read and the creation. Without it two processes on first use could
  // each write a key, and blobs sealed under the one that was replaced would not open again.
  detail::FileLock lock(file.parent_path() / ".lock", true);
  if (auto text = detail::read_host_file(file)) {
    if (text->size() != kKey) return os_error(kErrorInvalidData);
    return std::vector<uint8_t>(text->begin(), text->end());
  }
  // Opening must not make a key: a fresh random one could not match the blob's tag.
  if (!create) return os_error(kErrorInvalidData);
  std::vector<uint8_t> key(kKey);
  detail::random_bytes(key.data(), key.size());
  // The key is stored before it is returned, so a failed write yields an error and not a blob
  // sealed under a key that is lost.
  BC_TRY(detail::write_host_atomic(
      file, std::string_view(reinterpret_cast<char*>(key.data()), key.size()), 0600));
  return key;
}

std::vector<uint8_t> header_for(const std::string& sid) {
  std::vector<uint8_t> h(kMagic, kMagic + 4);
  h.push_back(kVersion);
  // A single length byte, so the caller keeps the SID within 255 bytes; 256 would be stored as 0.
  h.push_back(uint8_t(sid.size()));
  h.insert(h.end(), sid.begin(), sid.end());
  return h;
}

}  // namespace

Result<std::vector<uint8_t>> crypt_protect(std::span<const uint8_t> data,
                                           std::span<const uint8_t> entropy, uint32_t /*flags*/) {
  std::string sid = detail::machine_state()->config.user_sid;
  if (sid.size() > 255) return os_error(kErrorInvalidData);
  auto key = user_key(sid, true);
  if (!key) return std::unexpected(key.error());
  std::vector<uint8_t> blob = header_for(sid);
  uint8_t nonce[kNonce];
  // A new nonce for each call: GCM loses both secrecy and authentication when a nonce repeats
  // under one key.
  detail::random_bytes(nonce, kNonce);
  blob.insert(blob.end(), nonce, nonce + kNonce);
  size_t aad_len = blob.size();

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1)
    return os_error(kErrorInvalidData);
  // A null output pointer marks the input as additional data, which has to go in ahead of the
  // payload.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &len, blob.data(), int(aad_len)) != 1)
    return os_error(kErrorInvalidData);
  if (!entropy.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, entropy.data(), int(entropy.size())) != 1)
    return os_error(kErrorInvalidData);
  // GCM ciphertext is as long as the data; the tag follows it. With a 44-byte SID the prefix is 6
  // + 44 + 12 = 62 bytes, so 100 data bytes give a blob of 178.
  blob.resize(aad_len + data.size() + kTag);
  if (!data.empty() &&
      EVP_EncryptUpdate(ctx.get(), blob.data() + aad_len, &len, data.data(), int(data.size())) != 1)
    return os_error(kErrorInvalidData);
  if (EVP_EncryptFinal_ex(ctx.get(), blob.data() + aad_len + data.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTag),
                          blob.data() + aad_len + data.size()) != 1)
    return os_error(kErrorInvalidData);
  return blob;
}

Result<std::vector<uint8_t>> crypt_unprotect(std::span<const uint8_t> blob,
                                             std::span<const uint8_t> entropy, uint32_t /*flags*/) {
  if (blob.size() < 6 || std::memcmp(blob.data(), kMagic, 4) != 0 || blob[4] != kVersion)
    return os_error(kErrorInvalidData);
  size_t sid_len = blob[5];
  size_t aad_len = 6 + sid_len + kNonce;
  // Keeps the subtraction for ct_len from wrapping below zero; equality is allowed and means an
  // empty payload.
  if (blob.size() < aad_len + kTag) return os_error(kErrorInvalidData);
  std::string sid(reinterpret_cast<const char*>(blob.data() + 6), sid_len);
  // A blob of another user (or another machine: the SID differs) does not open.
  if (sid != detail::machine_state()->config.user_sid) return os_error(kErrorInvalidData);
  auto key = user_key(sid, false);
  if (!key) return os_error(kErrorInvalidData);
  const uint8_t* nonce = blob.data() + 6 + sid_len;
  size_t ct_len = blob.size() - aad_len - kTag;
  std::vector<uint8_t> out(ct_len);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1)
    return os_error(kErrorInvalidData);
  if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, blob.data(), int(aad_len)) != 1)
    return os_error(kErrorInvalidData);
  if (!entropy.empty() &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, entropy.data(), int(entropy.size())) != 1)
    return os_error(kErrorInvalidData);
  if (ct_len &&
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, blob.data() + aad_len, int(ct_len)) != 1)
    return os_error(kErrorInvalidData);
  std::vector<uint8_t> tag(blob.end() - kTag, blob.end());
  // The tag is compared in the Final call, so the bytes already in out are unverified until it
  // succeeds, and are wiped if it fails.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTag), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + ct_len, &len) != 1) {
    OPENSSL_cleanse(out.data(), out.size());
    return os_error(kErrorInvalidData);
  }
  return out;
}

}  // namespace platform
