#include "vault_engine/journal_seal.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/text.h"
#include "platform/dpapi.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "vault_engine/atomic_write.h"
#include "vault_engine/record_reader.h"
#include "vault_engine/sealed_blob.h"
#include "vault_engine/vault_keys.h"
#include "vault_store/library_catalog.h"

namespace vault_engine {

namespace {

constexpr std::string_view kKeyFile = "journal.key";
// One file per vault with a job in flight, named by the vault id, holding the job's nonce.
constexpr std::string_view kJobsDir = "journal_jobs";
constexpr size_t kJobNonceSize = 16;
// Binds the protected key to its use; no secret.
constexpr std::string_view kKeyEntropy = "Brindlecove journal seal key v1";
// Separates this MAC from any other the key might ever be used for.
constexpr std::string_view kSealContext = "brindlecove-journal-v1\n";
constexpr size_t kKeySize = 32;

using Key = std::array<uint8_t, kKeySize>;

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string key_path() {
  return platform::join(vault_store::vault_data_dir(), kKeyFile);
}

// The user's key from its file; none when the file is missing or does not open for this user.
std::optional<Key> read_key() {
  auto blob = platform::read_file(key_path());
  if (!blob) return std::nullopt;
  auto plain = platform::crypt_unprotect(bytes_of(*blob), bytes_of(kKeyEntropy));
  if (!plain || plain->size() != kKeySize) {
    if (plain) OPENSSL_cleanse(plain->data(), plain->size());
    return std::nullopt;
  }
  Key key;
  std::copy(plain->begin(), plain->end(), key.begin());
  OPENSSL_cleanse(plain->data(), plain->size());
  return key;
}

// A new key in place of what stands at the key's path (nothing, or a key that no longer opens).
// Two processes may make one at once: where nothing stood, the first file in place wins and the
// other process takes it, so no journal is sealed under a key that is then replaced.
std::expected<Key, std::string> make_key(bool replace) {
  const std::string path = key_path();
  if (auto d = platform::create_dir_all(vault_store::vault_data_dir()); !d)
    return std::unexpected(fmt::format("创建应用数据目录失败: {}", d.error().display()));
  Bytes fresh = random_bytes(kKeySize);
  auto blob = platform::crypt_protect(fresh, bytes_of(kKeyEntropy));
  OPENSSL_cleanse(fresh.data(), fresh.size());
  if (!blob)
    return std::unexpected(fmt::format("保护本机校验密钥失败: {}", blob.error().display()));
  const std::string temp = fmt::format("{}.{}.tmp", path, common::hex_lower(random_bytes(8)));
  auto w = platform::write_file(temp, *blob);
  if (w) w = platform::flush_path(temp);
  if (w) w = platform::rename(temp, path, replace);
  if (!w) (void)platform::remove_file(temp);
  if (auto key = read_key()) return *key;
  return std::unexpected(
      fmt::format("写入本机校验密钥失败: {}", w ? std::string("无法读回") : w.error().display()));
}

// Reads the key, or makes it. One that stands but no longer opens for this user (its DPAPI
// protection changed with the account's password reset, or the file was damaged) only ever
// guarded the repair: it is replaced, and what it sealed is reported, not obeyed.
std::expected<Key, std::string> key_for_sealing() {
  if (auto key = read_key()) return *key;
  return make_key(platform::exists(key_path()));
}

std::string job_path(std::string_view vault_id) {
  return platform::join(platform::join(vault_store::vault_data_dir(), kJobsDir),
                        common::ascii_lower(vault_id));
}

std::string seal_with(const Key& key, std::string_view text) {
  std::string message(kSealContext);
  message += text;
  std::array<uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(),
            &len))
    return std::string();
  return common::hex_lower(std::span<const uint8_t>(mac.data(), len));
}

}  // namespace

std::expected<std::string, std::string> begin_journal_job(std::string_view vault_id) {
  // The id names a file in the data folder.
  if (!vault_store::is_safe_vault_id(vault_id))
    return std::unexpected(std::string("保管库 id 非法"));
  const std::string dir = platform::join(vault_store::vault_data_dir(), kJobsDir);
  if (auto d = platform::create_dir_all(dir); !d)
    return std::unexpected(fmt::format("创建任务记录目录失败: {}", d.error().display()));
  std::string nonce = common::hex_lower(random_bytes(kJobNonceSize));
  if (auto w = platform::write_file_atomic(job_path(vault_id), nonce, kContainerWriteTexts); !w)
    return std::unexpected(fmt::format("写入任务记录失败: {}", w.error()));
  return nonce;
}

bool journal_job_current(const Journal& j) {
  if (j.job.empty() || !vault_store::is_safe_vault_id(j.vault_id)) return false;
  auto kept = platform::read_file(job_path(j.vault_id));
  return kept && kept->size() == j.job.size() &&
         CRYPTO_memcmp(kept->data(), j.job.data(), j.job.size()) == 0;
}

void end_journal_job(const Journal& j) {
  if (journal_job_current(j)) (void)platform::remove_file(job_path(j.vault_id));
}

std::expected<std::string, std::string> journal_seal(std::string_view journal_text) {
  auto key = key_for_sealing();
  if (!key) return std::unexpected(key.error());
  std::string mac = seal_with(*key, journal_text);
  OPENSSL_cleanse(key->data(), key->size());
  if (mac.empty()) return std::unexpected(std::string("计算 journal 校验值失败"));
  return mac;
}

std::expected<JournalFile, std::string> read_journal_file(std::string_view bytes) {
  auto j = read_journal(bytes);
  if (!j) return std::unexpected(j.error());
  JournalFile out{std::move(*j), false};
  auto value = nlohmann::json::parse(bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return out;
  auto it = value.find("mac");
  if (it == value.end() || !it->is_string()) return out;
  const std::string given = it->get<std::string>();
  auto key = read_key();
  if (!key) return out;
  // The seal covers the journal's own text as this version writes it, so every field counts.
  const std::string expected = seal_with(*key, journal_to_json(out.journal));
  OPENSSL_cleanse(key->data(), key->size());
  out.sealed = !expected.empty() && given.size() == expected.size() &&
               CRYPTO_memcmp(given.data(), expected.data(), expected.size()) == 0;
  return out;
}

}  // namespace vault_engine
