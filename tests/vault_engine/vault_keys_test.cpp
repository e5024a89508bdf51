/*
 * Pins the key material of a vault from the outside in: recovery code text, password length
 * limits, base64, key derivation and finally the unwrapping of the data key from a header on disk.
 * The unwrap test builds on the earlier steps, since it derives the password key itself to forge
 * headers that decrypt but hold wrong contents. Tests that need many derivations use the cheap
 * cost, and one test covers the fixed cost.
 */
#include "vault_engine/vault_keys.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "engine_fixture.h"
#include "vault_engine/container_records.h"

namespace vault_engine::test {
namespace {

TEST(VaultKeys, RecoveryCodeSymbolsAndCheck) {
  std::array<uint8_t, 16> zero{};
  EXPECT_EQ(recovery_code_from_bytes(zero), "00000-00000-00000-00000-0");
  // Symbols take five bits each, high bits first: 0xF8 0x40 is 11111 00001 and so on, giving 31
  // (Z) and 1. The last symbol is a check that fits the sum of the values modulo 32, here 32 and
  // so 0.
  std::array<uint8_t, 16> sum32{0xF8, 0x40};  // values 31 and 1
  EXPECT_EQ(recovery_code_from_bytes(sum32), "Z1000-00000-00000-00000-0");
  // One more in the second symbol makes the sum 33, so the check symbol becomes 1.
  std::array<uint8_t, 16> sum33{0xF8, 0x80};  // values 31 and 2
  EXPECT_EQ(recovery_code_from_bytes(sum33), "Z2000-00000-00000-00000-1");
  std::string code = generate_recovery_code();
  // Twenty data symbols, one check symbol and four dashes.
  ASSERT_EQ(code.size(), 25u);
  EXPECT_EQ(strip_dashes(code).size(), 21u);
  EXPECT_EQ(strip_dashes(code).find_first_not_of(kRecoveryAlphabet), std::string::npos);
}

TEST(VaultKeys, PasswordLengthCountsBytes) {
  struct Case {
    std::string pw;
    std::string message;
  };
  // Both limits are inclusive, 8 and 15. Chinese characters take three bytes each in UTF-8, so
  // four of them count as 12 and pass, while six count as 18 and are too long.
  for (const auto& c : {Case{"1234567", "密码至少 8 位"}, Case{"12345678", ""},
                        Case{"123456789012345", ""}, Case{"1234567890123456", "密码最多 15 位"},
                        Case{"四个汉字", ""}, Case{"六个汉字六个", "密码最多 15 位"}}) {
    auto r = check_password_length(c.pw, "密码");
    EXPECT_EQ(r ? std::string() : r.error(), c.message) << c.pw;
  }
  EXPECT_EQ(check_password_length("1", "统一密码").error(), "统一密码至少 8 位");
}

TEST(VaultKeys, Base64) {
  EXPECT_EQ(common::base64_encode(std::string_view("")), "");
  EXPECT_EQ(common::base64_encode(std::string_view("A")), "QQ==");
  EXPECT_EQ(common::base64_encode(std::string_view("AB")), "QUI=");
  EXPECT_EQ(common::base64_encode(std::string_view("ABC")), "QUJD");
  EXPECT_EQ(common::base64_decode("QQ==", common::Base64Policy::Records)->size(), 1u);
  EXPECT_EQ(common::base64_decode("QUI=", common::Base64Policy::Records)->size(), 2u);
  EXPECT_EQ(common::base64_decode("QUJD", common::Base64Policy::Records)->size(), 3u);
  EXPECT_TRUE(common::base64_decode("", common::Base64Policy::Records)->empty());
  // Three characters are not a whole group of four, so the length is refused; the next input has a
  // valid length and fails on its character instead.
  EXPECT_EQ(common::base64_decode("QUJ", common::Base64Policy::Records).error(), "base64 长度错误");
  EXPECT_EQ(common::base64_decode("QU*D", common::Base64Policy::Records).error(),
            "base64 非法字符");
}

TEST(VaultKeys, ArgonDerivationAtTheFixedCost) {
  Bytes salt(16, 9), other(16, 10);
  auto a = derive_kek(as_bytes("password"), salt);
  auto b = derive_kek(as_bytes("password"), salt);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *detail::derive_kek_with(as_bytes("password"), salt, kFixedKdf));
  EXPECT_NE(*a, *detail::derive_kek_with(as_bytes("password"), salt, kCheapKdf));
  EXPECT_NE(*a, *detail::derive_kek_with(as_bytes("password"), other, kCheapKdf));
  EXPECT_TRUE(derive_kek(as_bytes("password"), Bytes(15, 0)).error().starts_with("密码派生失败: "));
}

TEST_F(EngineTest, UnwrapFailures) {
  const std::string c = "E:\\V\\0123456789abcdef0123456789abcdef";
  auto km = detail::make_fresh_keys_with("right pass", kCheapKdf);
  ASSERT_TRUE(km);
  // Base64 spends four characters on each started group of three bytes, so 24 characters hold 16
  // to 18 bytes, 88 hold 64 to 66, and 60 hold 43 to 45.
  EXPECT_EQ(km->salt_p.size(), 24u);
  EXPECT_EQ(km->wrapped_dek_p.size(), 88u);
  EXPECT_EQ(km->verifier_p.size(), 60u);
  VaultHeader h;
  h.salt_p = km->salt_p;
  h.wrapped_dek_p = km->wrapped_dek_p;
  h.verifier_p = km->verifier_p;
  // Each call reads the header from disk again, so the file written last decides the outcome. The
  // first call must come before any header is written.
  auto unwrap = [&](std::string_view pw) {
    return detail::unwrap_dek_with_password_with(c, pw, kCheapKdf);
  };
  EXPECT_TRUE(unwrap("x").error().starts_with("读取 header 失败: "));
  put(platform::join(c, kHeaderFile), "{}");
  EXPECT_EQ(unwrap("x").error(), "解析 header 失败: missing field `vault_id` at line 1 column 2");
  put(platform::join(c, kHeaderFile), header_to_json(h));
  auto dek = unwrap("right pass");
  ASSERT_TRUE(dek) << dek.error();
  EXPECT_EQ(*dek, km->dek);
  EXPECT_EQ(unwrap("wrong pass").error(), "解密失败：数据损坏或密钥错误");

  // The same password, salt and cost give the key that sealed the real header. Values sealed with
  // it decrypt properly, which lets the cases below reach the checks that follow decryption.
  auto kek = detail::derive_kek_with(
      as_bytes("right pass"), *common::base64_decode(h.salt_p, common::Base64Policy::Records),
      kCheapKdf);
  // Each case starts from a copy of the good header and spoils one field, so its error can have
  // only one cause.
  VaultHeader other_text = h;
  other_text.verifier_p = common::base64_encode(*seal_with_key(as_bytes("NOT-VERIFIER"), *kek));
  put(platform::join(c, kHeaderFile), header_to_json(other_text));
  EXPECT_EQ(unwrap("right pass").error(), "密码错误");
  VaultHeader short_key = h;
  short_key.wrapped_dek_p = common::base64_encode(*seal_with_key(Bytes(31, 1), *kek));
  put(platform::join(c, kHeaderFile), header_to_json(short_key));
  EXPECT_EQ(unwrap("right pass").error(), "DEK 长度错误");
  VaultHeader short_salt = h;
  short_salt.salt_p = common::base64_encode(Bytes(15, 0));
  put(platform::join(c, kHeaderFile), header_to_json(short_salt));
  EXPECT_EQ(unwrap("right pass").error(), "salt 长度错误");
}

}  // namespace
}  // namespace vault_engine::test
