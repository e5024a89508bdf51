// Update signatures made by the real minisign tool: key files and signature files as the release
// step writes them are read and checked by the updater, and whatever the tool itself refuses to
// verify is refused too. The updater's other tests sign with code of their own, which shares the
// parser's idea of the layout; these fixtures do not.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app_shell/updater/signature.h"
#include "common/text.h"

namespace app_shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPackage = "Brindlecove_1.2.0_x64-setup.exe";
constexpr const char* kComment = "timestamp:1765000000\tfile:Brindlecove_1.2.0_x64-setup.exe";

class MinisignFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bc-minisign-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(minisign("-v"), 0) << "minisign is missing: tools/bootstrap.sh installs it";
    ASSERT_EQ(minisign("-G -W -p ours.pub -s ours.key"), 0) << log();
    ASSERT_EQ(minisign("-G -W -p other.pub -s other.key"), 0) << log();
    write(kPackage, std::string("MZ") + std::string(3000, '\x90') + "installer");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the test's folder; its exit status. Arguments are the test's own, free of
  // quotes.
  int minisign(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && minisign " + args + " >>tool.log 2>&1";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::string log() { return read("tool.log"); }
  std::string read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }
  // Signs the package with `key` into `sig`.
  void sign(const std::string& key, const std::string& sig, const std::string& options) {
    ASSERT_EQ(minisign("-S -s " + key + ".key -m " + kPackage + " -x " + sig + " " + options), 0)
        << log();
  }
  bool tool_verifies(const std::string& sig, const std::string& package = kPackage) {
    return minisign("-V -q -p ours.pub -m " + package + " -x " + sig) == 0;
  }
  // The updater's verdict: the configured key and the manifest's signature are the files,
  // base64-encoded once more.
  std::expected<void, std::string> updater_verifies(const std::string& sig,
                                                    const std::string& package = kPackage) {
    auto key = parse_public_key(common::base64_encode(read("ours.pub")));
    if (!key) return std::unexpected(key.error());
    auto parsed = parse_signature(common::base64_encode(read(sig)));
    if (!parsed) return std::unexpected(parsed.error());
    const std::string bytes = read(package);
    return verify_package(*key, *parsed,
                          std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  }
  // A copy of a signature file with one line replaced by `edit(line)`.
  template <class Edit>
  std::string edited(const std::string& from, size_t line, const std::string& to, Edit edit) {
    std::vector<std::string> lines;
    std::string text = read(from);
    for (size_t at = 0; at < text.size();) {
      const size_t nl = text.find('\n', at);
      lines.push_back(text.substr(at, nl - at));
      at = nl == std::string::npos ? text.size() : nl + 1;
    }
    EXPECT_LT(line, lines.size());
    lines.at(line) = edit(lines.at(line));
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    write(to, out);
    return to;
  }
  // A base64 line with the byte at `at` of its decoded form changed.
  static std::string flip_byte(const std::string& line, size_t at, uint8_t mask = 1) {
    auto raw = common::base64_decode(line);
    EXPECT_TRUE(raw && at < raw->size()) << line;
    if (!raw || at >= raw->size()) return line;
    std::string bytes(raw->begin(), raw->end());
    bytes[at] = static_cast<char>(bytes[at] ^ mask);
    return common::base64_encode(bytes);
  }

  fs::path dir_;
};

TEST_F(MinisignFiles, KeyFileIsReadAsTheToolWroteIt) {
  const std::string file = read("ours.pub");
  // "untrusted comment: minisign public key <id>": the id as the tool prints it.
  const std::string first = file.substr(0, file.find('\n'));
  // The tool leaves out the id's leading zeros.
  const std::string printed = first.substr(first.rfind(' ') + 1);
  ASSERT_TRUE(!printed.empty() && printed.size() <= 16u) << file;

  const std::string configured = common::base64_encode(file);
  // the configured key's length: 152 characters, fewer for an id with leading zeros
  EXPECT_TRUE(configured.size() >= 132u && configured.size() <= 152u) << configured;
  auto key = parse_public_key(configured);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key_id_text(key->key_id), std::string(16 - printed.size(), '0') + printed);
  // The key line: "Ed", the id, then the 32 key bytes.
  auto line = common::base64_decode(file.substr(first.size() + 1, 56));
  ASSERT_TRUE(line && line->size() == 42u);
  EXPECT_TRUE(std::equal(key->key_id.begin(), key->key_id.end(), line->begin() + 2));
  EXPECT_TRUE(std::equal(key->key.begin(), key->key.end(), line->begin() + 10));
}

TEST_F(MinisignFiles, WhatTheToolSignsIsAcceptedAndWhatItRefusesIsRefused) {
  write("changed.exe", read(kPackage) + "!");
  sign("ours", "hashed.sig", std::string("-t '") + kComment + "'");
  sign("ours", "own-comment.sig", "");
  sign("ours", "legacy.sig", std::string("-l -t '") + kComment + "'");
  // Spaces at its end and text beyond ASCII are part of the signed comment.
  sign("ours", "spaced.sig", "-t '版本 1.2.0 安装包 '");
  sign("other", "other.sig", std::string("-t '") + kComment + "'");
  // Windows line ends, as a file edited on the release machine may have.
  {
    std::string crlf;
    for (char ch : read("hashed.sig"))
      crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    write("crlf.sig", crlf);
  }

  auto parsed = [&](const std::string& sig) {
    return parse_signature(common::base64_encode(read(sig)));
  };
  for (const char* sig : {"hashed.sig", "legacy.sig", "spaced.sig", "own-comment.sig"})
    ASSERT_TRUE(parsed(sig)) << sig << ": " << parsed(sig).error();
  EXPECT_TRUE(parsed("hashed.sig")->prehashed);
  EXPECT_EQ(parsed("hashed.sig")->trusted_comment, kComment);
  EXPECT_FALSE(parsed("legacy.sig")->prehashed);
  EXPECT_EQ(parsed("spaced.sig")->trusted_comment, "版本 1.2.0 安装包 ");
  EXPECT_TRUE(parsed("own-comment.sig")->trusted_comment.starts_with("timestamp:"));

  auto key_id_of = [&](const std::string& pub) {
    return parse_public_key(common::base64_encode(read(pub)))->key_id;
  };
  const KeyId ours = key_id_of("ours.pub"), other = key_id_of("other.pub");
  const std::string invalid(kSignatureInvalid);
  struct Case {
    const char* name;
    std::string sig;
    std::string package;
    bool tool_accepts;
    std::string error;  // the updater's refusal; empty when it accepts
  } cases[] = {
      {"prehashed with a trusted comment", "hashed.sig", kPackage, true, ""},
      {"the tool's own trusted comment", "own-comment.sig", kPackage, true, ""},
      {"legacy", "legacy.sig", kPackage, true, ""},
      {"comment with spaces and Chinese", "spaced.sig", kPackage, true, ""},
      {"Windows line ends", "crlf.sig", kPackage, true, ""},
      {"changed package", "hashed.sig", "changed.exe", false, invalid},
      {"legacy, changed package", "legacy.sig", "changed.exe", false, invalid},
      {"changed trusted comment",
       edited("hashed.sig", 2, "comment.sig",
              [](std::string l) { return l.replace(l.find("1.2.0"), 5, "9.9.9"); }),
       kPackage, false, invalid},
      {"changed signature",
       edited("hashed.sig", 1, "signature.sig", [](auto l) { return flip_byte(l, 40); }), kPackage,
       false, invalid},
      {"changed comment signature",
       edited("hashed.sig", 3, "global.sig", [](auto l) { return flip_byte(l, 5); }), kPackage,
       false, invalid},
      {"prehashed signature marked legacy",
       edited("hashed.sig", 1, "marked.sig", [](auto l) { return flip_byte(l, 1, 'D' ^ 'd'); }),
       kPackage, false, invalid},
      {"another key", "other.sig", kPackage, false, other_key_text(other, ours)},
      {"another key claiming ours",
       edited("other.sig", 1, "claimed.sig",
              [&](auto l) {
                auto raw = common::base64_decode(l);
                std::string b(raw->begin(), raw->end());
                std::copy(ours.begin(), ours.end(), b.begin() + 2);
                return common::base64_encode(b);
              }),
       kPackage, false, invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tool_verifies(c.sig, c.package), c.tool_accepts) << log();
    auto r = updater_verifies(c.sig, c.package);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace app_shell::updater
