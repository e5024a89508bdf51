/*
 * Checks SHA-256 hashing against a shared table of inputs and expected hex digests: in one call,
 * in pieces of several sizes, and across a finish and a move. The last test picks table entries by
 * position, so their order matters.
 */
#include "common/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.h"

namespace {

struct Vector {
  std::string input;
  const char* hex;
};

// The last test reads entries 0 (empty text) and 1 ("abc"), so new vectors go at the end.
const std::vector<Vector>& known_vectors() {
  static const std::vector<Vector> v = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  return v;
}

TEST(Sha256, KnownVectorsOneShot) {
  for (const auto& v : known_vectors()) {
    EXPECT_EQ(common::sha256_hex(v.input), v.hex) << v.input.size();
    EXPECT_EQ(common::hex_lower(common::Sha256::digest(v.input)), v.hex);
  }
}

TEST(Sha256, StreamingInAnyPiecesMatchesOneShot) {
  for (const auto& v : known_vectors()) {
    // A SHA-256 block is 64 bytes: 64 lands on its edge, 7 and 65 cross it, 4096 hands over many
    // at once.
    for (size_t piece : {size_t(1), size_t(7), size_t(64), size_t(65), size_t(4096)}) {
      common::Sha256 sha;
      std::string_view rest = v.input;
      while (!rest.empty()) {
        const size_t n = std::min(piece, rest.size());
        sha.update(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      EXPECT_EQ(sha.finish_hex(), v.hex) << piece;
      if (v.input.size() > 100000) break;  // the million-byte vector once is enough
    }
  }
}

TEST(Sha256, StartsOverAfterFinishAndSurvivesAMove) {
  common::Sha256 sha;
  sha.update(std::string_view("abc"));
  EXPECT_EQ(sha.finish_hex(), known_vectors()[1].hex);
  // Nothing was fed since the last finish, so the empty text's digest proves the state was reset.
  EXPECT_EQ(sha.finish_hex(), known_vectors()[0].hex);
  sha.update(std::string_view("ab"));
  // The move happens with "ab" already taken in, so partial input must travel with the object.
  common::Sha256 moved = std::move(sha);
  moved.update(std::string_view("c"));
  EXPECT_EQ(moved.finish_hex(), known_vectors()[1].hex);
}

}  // namespace
