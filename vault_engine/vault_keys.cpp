/*
 * Creates a container's data key and wraps it twice, under a key derived from the password and
 * under one derived from the recovery code, so either secret alone can open it. A first lock runs
 * new_key_seed and then wrap_new_keys; opening by password reads the header, derives the key again
 * from the stored salt and proves it on the verifier before it opens the wrapped key. The
 * functions in detail take the Argon2id parameters, and the public ones pass kFixedKdf. Failures
 * come back as texts, except that a failing random source throws.
 */
#include "vault_engine/vault_keys.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sodium.h>

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "common/digest.h"
#include "common/secret_wipe.h"
#include "common/text.h"
#include "common/try.h"
#include "core/logs.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/thread.h"
#include "vault_engine/container_records.h"
#include "vault_engine/record_reader.h"
#include "vault_store/vault_settings.h"

namespace vault_engine {

// Counts bytes, not characters: five three-byte characters make 15 and pass, six make 18 and fail.
// The key functions below don't call this, so the rule has to be applied before them.
std::expected<void, std::string> check_password_length(size_t len, std::string_view label) {
  if (len < 8) return std::unexpected(fmt::format("{}至少 8 位", label));
  if (len > 15) return std::unexpected(fmt::format("{}最多 15 位", label));
  return {};
}

std::expected<void, std::string> check_password_length(std::string_view password,
                                                       std::string_view label) {
  return check_password_length(password.size(), label);
}

// Never returns an unfilled buffer: a generator failure throws, so callers have no result to
// check. Zero bytes give an empty result without asking the generator.
Bytes random_bytes(size_t n) {
  Bytes out(n);
  // OpenSSL's generator is per thread and seeded from the system.
  if (n && RAND_priv_bytes(out.data(), int(n)) != 1) throw std::bad_alloc();
  return out;
}

// 16 bytes is the salt length that derive_kek_with insists on.
Bytes random_salt() {
  return random_bytes(16);
}

// Turns the first 100 of the 128 bits into 20 symbols of 5 bits and appends a check symbol, their
// sum modulo 32. Bytes FF 00 and then zeros give the values 31, 28 and 18 zeros; the sum 59 leaves
// 27, so the code is ZW000-00000-00000-00000-V.
std::string recovery_code_from_bytes(std::span<const uint8_t, 16> b) {
  std::string code;
  code.reserve(25);  // grown in place, no shorter copy is left behind in freed memory
  unsigned sum = 0;
  for (int i = 0; i < 20; ++i) {
    unsigned v = 0;
    // Bits are taken from the highest of each byte down, so a symbol may span two bytes: symbol 1
    // uses bits 5 to 9, three from byte 0 and two from byte 1.
    for (int bit = 5 * i; bit < 5 * i + 5; ++bit)
      v = v << 1 | ((b[size_t(bit / 8)] >> (7 - bit % 8)) & 1u);
    sum += v;
    if (i > 0 && i % 5 == 0) code += '-';
    code += kRecoveryAlphabet[v];
  }
  code += '-';
  code += kRecoveryAlphabet[sum % 32];
  return code;
}

std::string generate_recovery_code() {
  Bytes b = random_bytes(16);
  std::string code = recovery_code_from_bytes(std::span<const uint8_t, 16>(b.data(), 16));
  common::wipe(b);  // the code's bits
  return code;
}

// wrap_new_keys derives from this dashless form, 21 symbols with the check symbol included, so
// opening by code needs exactly the same text.
std::string strip_dashes(std::string_view text) {
  std::string out;
  out.reserve(text.size());  // a recovery code: no shorter copy left behind by growing
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

// Changing the label or the order of the updates changes every fingerprint, and those stored
// earlier would no longer match.
std::string key_fingerprint(std::span<const uint8_t, 32> dek) {
  // A label of its own keeps the digest apart from any other use of the key.
  common::Sha256 h;
  h.update(std::string_view("Brindlecove vault key fingerprint 1"));
  h.update(dek);
  return h.finish_hex();
}

namespace detail {

std::expected<std::array<uint8_t, 32>, std::string> derive_kek_with(std::span<const uint8_t> secret,
                                                                    std::span<const uint8_t> salt,
                                                                    const KdfParams& params) {
  // A function-local static is initialised once even when two threads arrive together, as the two
  // derivations of wrap_new_keys can. Only a negative result is a failure; 1 means the library was
  // already initialised.
  static const int init = sodium_init();
  if (init < 0) return std::unexpected(std::string("密码派生失败: libsodium 初始化失败"));
  if (salt.size() != crypto_pwhash_SALTBYTES)
    return std::unexpected(
        fmt::format("密码派生失败: salt 长度 {} 不是 {}", salt.size(), crypto_pwhash_SALTBYTES));
  if (params.parallelism != 1)  // the library computes one lane only
    return std::unexpected(fmt::format("密码派生失败: 不支持的并行度 {}", params.parallelism));
  std::array<uint8_t, 32> out{};
  // libsodium takes the memory limit in bytes: 65536 KiB times 1024 is 64 MiB. The cast comes
  // before the multiplication so that it is done in size_t rather than in 32 bits.
  if (crypto_pwhash(out.data(), out.size(), reinterpret_cast<const char*>(secret.data()),
                    secret.size(), salt.data(), params.iterations, size_t(params.memory_kib) * 1024,
                    crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::unexpected(std::string("密码派生失败: 内存不足或参数无效"));
  return out;
}

// Opens the verifier first, so a wrong key is found before the data key is touched. A verifier
// that doesn't open returns the error of open_with_key; wrong_text is for one that opens to some
// other text.
std::expected<std::array<uint8_t, 32>, std::string> unwrap_with_kek(
    std::span<const uint8_t, 32> kek, std::string_view verifier_b64, std::string_view wrapped_b64,
    std::string_view wrong_text) {
  auto verifier = BC_TRY(common::base64_decode(verifier_b64, common::Base64Policy::Records));
  auto opened = BC_TRY(open_with_key(verifier, kek));
  // The size is compared first, so memcmp never reads past a shorter text.
  if (opened.size() != VERIFIER_TEXT.size() ||
      std::memcmp(opened.data(), VERIFIER_TEXT.data(), VERIFIER_TEXT.size()) != 0)
    return std::unexpected(std::string(wrong_text));
  auto wrapped = BC_TRY(common::base64_decode(wrapped_b64, common::Base64Policy::Records));
  auto dek = open_with_key(wrapped, kek);
  if (!dek) return std::unexpected(dek.error());
  // The copy below reads exactly 32 bytes, so any other length must stop here.
  if (dek->size() != 32) {
    OPENSSL_cleanse(dek->data(), dek->size());
    return std::unexpected(std::string("DEK 长度错误"));
  }
  std::array<uint8_t, 32> out;
  std::memcpy(out.data(), dek->data(), 32);
  OPENSSL_cleanse(dek->data(), dek->size());
  return out;
}

// Leaves both wraps and verifiers empty until wrap_new_keys fills them. Pass that function the
// same params, as it derives with its argument and doesn't look at the numbers recorded here.
KeyMaterial new_key_seed(const KdfParams& params) {
  KeyMaterial km;
  Bytes dek = random_bytes(32);
  std::memcpy(km.dek.data(), dek.data(), 32);
  OPENSSL_cleanse(dek.data(), dek.size());
  km.salt_p = common::base64_encode(random_salt());
  km.salt_r = common::base64_encode(random_salt());
  km.recovery_code = generate_recovery_code();
  km.kdf_memory_kib = params.memory_kib;
  km.kdf_iterations = params.iterations;
  km.kdf_parallelism = params.parallelism;
  return km;
}

namespace {
// One secret's wrap of the data key and its verifier.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, std::string> wrap_one(
    std::span<const uint8_t> secret, std::string_view salt_b64, const std::array<uint8_t, 32>& dek,
    const KdfParams& params) {
  auto salt = BC_TRY(common::base64_decode(salt_b64, common::Base64Policy::Records));
  auto kek = derive_kek_with(secret, salt, params);
  if (!kek) return std::unexpected(kek.error());
  auto wrapped = seal_with_key(dek, *kek);
  auto verifier = seal_with_key(as_bytes(VERIFIER_TEXT), *kek);
  // Wiped before either seal result is examined, so the error returns below leave no derived key
  // behind.
  OPENSSL_cleanse(kek->data(), kek->size());
  if (!wrapped) return std::unexpected(wrapped.error());
  if (!verifier) return std::unexpected(verifier.error());
  return std::pair{common::base64_encode(*wrapped), common::base64_encode(*verifier)};
}
}  // namespace

// Writes to km only after both wraps have succeeded, so a failure leaves it as it was. Until the
// join, both threads read km and neither may change it.
std::expected<void, std::string> wrap_new_keys(KeyMaterial& km, std::string_view password,
                                               const KdfParams& params) {
  // The two derivations are independent: run the recovery key's beside the password's.
  std::string code = strip_dashes(km.recovery_code);
  common::WipeOnExit wipe_code{code};
  // Starts as an error, so a derivation that ends without storing a result is reported as
  // unfinished.
  std::expected<std::pair<std::string, std::string>, std::string> r =
      std::unexpected(std::string("密码派生失败: 任务未完成"));
  auto recovery = [&] {
    core::guarded([&] { r = wrap_one(as_bytes(code), km.salt_r, km.dek, params); });
  };
  // Without a second thread the recovery key's derivation follows the password's.
  auto beside = platform::Thread::start(recovery);
  auto p = wrap_one(as_bytes(password), km.salt_p, km.dek, params);
  // The join must come before any return, because the other thread uses r, code and km by
  // reference.
  if (beside)
    beside->join();
  else
    recovery();
  if (!p) return std::unexpected(p.error());
  if (!r) return std::unexpected(r.error());
  km.wrapped_dek_p = p->first;
  km.verifier_p = p->second;
  km.wrapped_dek_r = r->first;
  km.verifier_r = r->second;
  return {};
}

std::expected<KeyMaterial, std::string> make_fresh_keys_with(std::string_view password,
                                                             const KdfParams& params) {
  KeyMaterial km = new_key_seed(params);
  BC_TRY(wrap_new_keys(km, password, params));
  return km;
}

// Uses only the password's salt, verifier and wrap from the header. The Argon2id numbers come from
// the caller and must be those of the lock, or another key results.
std::expected<std::array<uint8_t, 32>, std::string> unwrap_dek_with_password_with(
    std::string_view container_dir, std::string_view password, const KdfParams& params) {
  auto bytes = platform::read_file(platform::join(container_dir, kHeaderFile));
  if (!bytes) return std::unexpected(fmt::format("读取 header 失败: {}", bytes.error().display()));
  auto header = read_vault_header(*bytes);
  if (!header) return std::unexpected(fmt::format("解析 header 失败: {}", header.error()));
  auto salt = BC_TRY(vault_store::decode_salt(header->salt_p));
  auto kek = derive_kek_with(as_bytes(password), salt, params);
  if (!kek) return std::unexpected(kek.error());
  auto dek = unwrap_with_kek(*kek, header->verifier_p, header->wrapped_dek_p, "密码错误");
  OPENSSL_cleanse(kek->data(), kek->size());
  return dek;
}

}  // namespace detail

std::expected<std::array<uint8_t, 32>, std::string> derive_kek(std::span<const uint8_t> secret,
                                                               std::span<const uint8_t> salt) {
  return detail::derive_kek_with(secret, salt, kFixedKdf);
}

std::expected<KeyMaterial, std::string> make_fresh_keys(std::string_view password) {
  return detail::make_fresh_keys_with(password, kFixedKdf);
}

// Shows only that the texts are valid base64, not that some key opens them; the decoded bytes are
// dropped.
std::expected<void, std::string> check_key_material(const KeyMaterial& km) {
  for (const std::string* s : {&km.salt_p, &km.salt_r, &km.wrapped_dek_p, &km.verifier_p,
                               &km.wrapped_dek_r, &km.verifier_r})
    BC_TRY(common::base64_decode(*s, common::Base64Policy::Records));
  return {};
}

std::expected<std::array<uint8_t, 32>, std::string> unwrap_dek_with_password(
    std::string_view container_dir, std::string_view password) {
  return detail::unwrap_dek_with_password_with(container_dir, password, kFixedKdf);
}

}  // namespace vault_engine
