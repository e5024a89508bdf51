/*
 * Checks the sealed blob format from outside: fixed vectors pin the exact bytes, and damaged,
 * truncated or wrongly keyed blobs must refuse to open. A blob is 4 magic bytes, a version byte, a
 * 12-byte nonce, the ciphertext and a 16-byte tag, so it is 33 bytes longer than its plaintext.
 * The tests seal with a random nonce, except the known-answer one, which passes its own. They open
 * through three forms: one returning an optional, one returning an error text, and one writing
 * into the caller's buffer.
 */
#include "vault_engine/sealed_blob.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace vault_engine {
namespace {

Bytes hex(std::string_view h) {
  Bytes out;
  // Writing the bound as i + 1 keeps an empty string from wrapping below zero; an odd last digit
  // is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// AES-256-GCM vectors without associated data (McGrew and Viega's GCM test cases 13-15).
struct Kat {
  const char* key;
  const char* nonce;
  const char* plain;
  const char* cipher;
  const char* tag;
};
const Kat kKats[] = {
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b"
     "525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828"
     "838c5f61e6393ba7a"
     "0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

TEST(SealedBlob, KnownAnswersGiveTheExactEnvelopeAndOpenAgain) {
  for (const Kat& k : kKats) {
    Bytes key = hex(k.key), nonce = hex(k.nonce), plain = hex(k.plain);
    Bytes expected = {'Q', 'O', 'V', 'D', 2};
    expected.insert(expected.end(), nonce.begin(), nonce.end());
    // Ciphertext goes before the tag. With the first vector's empty ciphertext, the expected blob
    // is just 17 + 16 = 33 bytes.
    for (const char* part : {k.cipher, k.tag}) {
      Bytes b = hex(part);
      expected.insert(expected.end(), b.begin(), b.end());
    }
    // The nonce must be given here: encrypt picks a fresh one, so its output could not be compared
    // byte for byte.
    Bytes blob =
        detail::encrypt_with_nonce(plain, key, std::span<const uint8_t, 12>(nonce.data(), 12));
    EXPECT_EQ(blob, expected) << k.cipher;
    auto opened = decrypt(blob, key);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
  }
}

TEST(SealedBlob, EveryFlippedBitRefusesWithTheSameText) {
  Bytes key(32, 7);
  Bytes blob = encrypt(as_bytes("twelve bytes"), key);
  ASSERT_EQ(blob.size(), 45u);
  for (size_t bit = 0; bit < blob.size() * 8; ++bit) {
    // A fresh copy each pass keeps exactly one bit wrong. Bit 13, for example, is byte 1 with mask
    // 0x20, inside the magic.
    Bytes bad = blob;
    bad[bit / 8] ^= uint8_t(1u << (bit % 8));
    EXPECT_FALSE(decrypt(bad, key)) << "bit " << bit;
    auto r = open_with_key(bad, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "解密失败：数据损坏或密钥错误");
  }
  Bytes other(32, 8);
  // A wrong key reads the same as damage, so the text does not tell a caller which it was.
  EXPECT_EQ(open_with_key(blob, other).error(), "解密失败：数据损坏或密钥错误");
  EXPECT_EQ(*open_with_key(blob, key),
            Bytes(as_bytes("twelve bytes").begin(), as_bytes("twelve bytes").end()));
}

TEST(SealedBlob, SizesAndLimits) {
  Bytes key(32, 1);
  EXPECT_EQ(encrypt({}, key).size(), 33u);
  EXPECT_EQ(*decrypt(encrypt({}, key), key), Bytes{});
  EXPECT_EQ(encrypt(Bytes(32, 0), key).size(), 65u);
  EXPECT_EQ(encrypt(Bytes(12, 0), key).size(), 45u);
  EXPECT_EQ(encrypt(Bytes(8 << 20, 0), key).size(), 8'388'641u);
  // Shorter than 33 bytes never opens, whatever it holds.
  Bytes sealed = encrypt({}, key);
  for (size_t n = 0; n < 33; ++n) EXPECT_FALSE(decrypt(std::span(sealed).first(n), key));
  // Two seals of the same plaintext differ (fresh nonces) and both open.
  Bytes a = encrypt(as_bytes("same"), key), b = encrypt(as_bytes("same"), key);
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt(a, key), decrypt(b, key));
  // A key shorter than 32 bytes seals and opens nothing; a longer one uses its first 32 bytes.
  Bytes short_key(31, 1);
  // Empty output can only mean failure, since sealing even an empty plaintext gives 33 bytes.
  EXPECT_TRUE(encrypt(as_bytes("x"), short_key).empty());
  EXPECT_FALSE(decrypt(a, short_key));
  Bytes long_key(40, 1);
  EXPECT_EQ(*decrypt(a, long_key), *decrypt(a, key));
  // The short key forces the failure; the 3 MB in the text comes from the plaintext's size.
  auto failed = seal_with_key(Bytes(3 << 20, 0), short_key);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "加密运算失败：数据 3 MB，可能是内容过大或内存不足，请拆分成更小的文件夹再试");
}

TEST(SealedBlob, WrongMagicOrVersionRefusesASoundBlob) {
  Bytes key(32, 3);
  Bytes blob = encrypt(as_bytes("payload"), key);
  // Byte 4 is the version, 2 in a sound blob; both neighbours, 1 and 3, must refuse.
  for (auto [at, value] : {std::pair<size_t, uint8_t>{0, 'q'}, {4, 1}, {4, 3}}) {
    Bytes bad = blob;
    bad[at] = value;
    EXPECT_FALSE(decrypt(bad, key));
  }
}

// Every refusal of the raw form leaves its output wiped, whatever the step that refused.
TEST(SealedBlob, RawOpenWipesItsOutputOnEveryRefusal) {
  Bytes key(32, 5);
  Bytes blob = encrypt(as_bytes("sixteen bytes!!!"), key);
  ASSERT_EQ(blob.size(), 49u);
  auto with = [&](size_t at, uint8_t value) {
    Bytes b = blob;
    b[at] = value;
    return b;
  };
  struct Case {
    const char* what;
    Bytes blob;
    Bytes key;
  } cases[] = {
      {"magic", with(0, 'q'), key},      {"version", with(4, 1), key},
      {"short key", blob, Bytes(31, 5)}, {"tag", with(48, uint8_t(blob[48] ^ 1)), key},
      {"other key", blob, Bytes(32, 6)},
  };
  for (const auto& c : cases) {
    // The buffer is sized to the plaintext, 49 - 33 = 16 bytes, and starts as 0xAA, so zeros
    // afterwards prove that the refusal wrote them.
    Bytes out(c.blob.size() - 33, 0xAA);
    EXPECT_FALSE(open_to(c.blob, c.key, out.data())) << c.what;
    EXPECT_EQ(out, Bytes(out.size(), 0)) << c.what;
  }
  Bytes out(16, 0xAA);
  ASSERT_TRUE(open_to(blob, key, out.data()));
  EXPECT_EQ(out, Bytes(as_bytes("sixteen bytes!!!").begin(), as_bytes("sixteen bytes!!!").end()));
}

}  // namespace
}  // namespace vault_engine
