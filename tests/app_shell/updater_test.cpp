/*
 * Exercises the updater with keys and signatures built in the test through libsodium. TestKey
 * writes key and signature files in minisign's layout, wrapped in one more base64 layer, and the
 * parser and verifier are tried on them directly. For the whole flow, UpdaterFixture joins a real
 * Updater to a FakeFetcher with canned answers and to an install callback that just records its
 * calls. A test publishes a manifest, calls check(), and passes the offer's rid to
 * download_and_install(), so the manifest has to be in place first. Version rules and the path a
 * package is saved under are tested as plain functions.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>

#include "app_shell/updater/signature.h"
#include "app_shell/updater/updater.h"
#include "app_shell/updater/version.h"
#include "common/text.h"

namespace app_shell::updater {
namespace {

using json = nlohmann::json;

// The explicit length keeps zero bytes, which keys, hashes and signatures may contain.
std::string bytes_text(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A signing key pair made for the test, and the files minisign would write for it.
struct TestKey {
  // libsodium's Ed25519 sizes: 32 bytes for the public key, 64 for the secret key.
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
  // Eight bytes stored in file order; key_id_text prints them last byte first.
  KeyId id{};

  // Makes a fresh random key pair but a predictable id, so tests can name the id in expected
  // messages. Seed 0x10 gives the bytes 0x10 to 0x17; seeds at least 8 apart share no byte.
  explicit TestKey(uint8_t id_seed) {
    // sodium_init returns 1 when the library is already set up, so building several keys in one
    // process passes; a negative value means failure.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk.data(), sk.data());
    for (size_t i = 0; i < id.size(); ++i) id[i] = uint8_t(id_seed + i);
  }
  // Algorithm, id and public key make 2 + 8 + 32 = 42 bytes, which become 56 base64 characters.
  // `alg` must point to at least two characters, since two are read whatever the string's length;
  // the "XX" case uses it to fake an unknown algorithm.
  std::string key_line(const char* alg = "Ed") const {
    return common::base64_encode(std::string(alg, 2) + bytes_text(id.data(), 8) + bytes_text(pk.data(), 32));
  }
  // Two lines, each with its newline: 39 characters of text, 16 id digits and 56 key characters,
  // 113 bytes in all. The second base64 layer turns that into 152 characters.
  std::string pubkey_file() const {
    return "untrusted comment: minisign public key " + key_id_text(id) + "\n" + key_line() + "\n";
  }
  // The form Settings::pubkey takes: the whole file encoded once more, although its key line is
  // base64 already.
  std::string pubkey() const { return common::base64_encode(pubkey_file()); }

  // Builds a complete signature file in four steps: hash the data if `prehashed`, sign the result,
  // sign that signature together with the comment, then lay out the four lines and encode them
  // again. `claimed` changes just the key id written into the file; the signing key stays this
  // one, which is how a test poses as another key.
  std::string signature(std::string_view data, bool prehashed = true,
                        std::string comment = "timestamp:1765000000\tfile:setup.exe\tversion:1.2.0",
                        std::optional<KeyId> claimed = std::nullopt) const {
    std::string message(data);
    // The prehashed form signs the 64-byte BLAKE2b hash, unkeyed, in place of the data. The legacy
    // form signs the data itself.
    if (prehashed) {
      std::array<uint8_t, 64> h{};
      crypto_generichash(h.data(), h.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size(), nullptr, 0);
      message = bytes_text(h.data(), h.size());
    }
    std::array<uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const uint8_t*>(message.data()), message.size(), sk.data());
    // The second signature covers the 64 raw signature bytes followed by the comment text, so
    // neither can be exchanged without breaking it. The algorithm letters and the key id are not
    // covered.
    std::string global_msg = bytes_text(sig.data(), 64) + comment;
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const uint8_t*>(global_msg.data()), global_msg.size(), sk.data());
    KeyId kid = claimed.value_or(id);
    // "ED" marks a prehashed signature and "Ed" a legacy one, so the letters must agree with the
    // branch taken above. The line decodes to 2 + 8 + 64 = 74 bytes.
    std::string line = std::string(prehashed ? "ED" : "Ed") + bytes_text(kid.data(), 8) + bytes_text(sig.data(), 64);
    // The comment goes in exactly as signed; a trimmed or re-encoded copy would no longer match
    // the second signature.
    std::string file = "untrusted comment: signature from minisign secret key\n" + common::base64_encode(line) +
                       "\ntrusted comment: " + comment + "\n" + common::base64_encode(bytes_text(global.data(), 64)) + "\n";
    return common::base64_encode(file);
  }
};

TEST(UpdaterVersion, ComparesReleaseVersions) {
  struct Case { const char* candidate; const char* running; bool newer; };
  // Numbers compare as numbers, so 1.1.80 is above 1.1.9, and beta.2 is below beta.10. A
  // pre-release ranks below its release, build metadata adds nothing, and a leading "v" is
  // allowed. Text that is no full version, such as "1.2" or "01.2.0", gives false on either side,
  // so a garbled version is never taken for an update.
  const Case cases[] = {
      {"1.1.81", "1.1.80", true},   {"1.1.80", "1.1.80", false}, {"1.1.80", "1.1.9", true},
      {"1.1.9", "1.1.80", false},   {"2.0.0", "1.9.9", true},    {"1.2.0", "1.10.0", false},
      {"v1.2.0", "1.1.80", true},   {"1.2.0-beta.1", "1.1.80", true},
      {"1.2.0-beta.1", "1.2.0", false}, {"1.2.0", "1.2.0-beta.1", true},
      {"1.2.0-beta.2", "1.2.0-beta.10", false}, {"1.2.0-rc.1", "1.2.0-beta.9", true},
      {"1.2.0-beta", "1.2.0-beta.1", false}, {"1.2.0+build.7", "1.2.0", false},
      {"1.2", "1.1.80", false},     {"", "1.1.80", false},       {"1.2.x", "1.1.80", false},
      {"01.2.0", "1.1.80", false},  {"1.1.80", "garbage", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
}

TEST(UpdaterKeyFile, ParsesTheConfiguredKeyAndRefusesOtherForms) {
  TestKey key(0x10);
  auto good = parse_public_key(key.pubkey());
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->key_id, key.id);
  EXPECT_TRUE(std::equal(good->key.begin(), good->key.end(), key.pk.begin()));
  // The id bytes run from 0x10 to 0x17 and the printed form starts with the last one, hence 17
  // first and 10 at the end.
  EXPECT_EQ(key_id_text(key.id), "1716151413121110");

  // The program's built-in key is well formed and 152 characters long.
  const std::string builtin =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDQyNDI0MjQyNDI0MjQyNDIKUldSQ1FrSkNRa0pDUW"
      "tKQ1FrSkNRa0pDUWtKQ1FrSkNRa0pDUWtKQ1FrSkNRa0pDUWtKQ1FrSkM=";
  EXPECT_EQ(builtin.size(), 152u);
  EXPECT_TRUE(parse_public_key(builtin));

  struct Case { const char* name; std::string text; };
  // Most cases keep a valid key line and spoil what surrounds it. The short key decodes to 2 + 8 +
  // 5 = 15 bytes instead of 42, and the last case is a good file with one line too many.
  const Case bad[] = {
      {"empty", ""},
      {"not base64", "not base64 at all!"},
      {"key line only", common::base64_encode(key.key_line() + "\n")},
      {"no comment prefix", common::base64_encode("comment\n" + key.key_line() + "\n")},
      {"other algorithm", common::base64_encode("untrusted comment: x\n" + key.key_line("XX") + "\n")},
      {"short key", common::base64_encode("untrusted comment: x\n" + common::base64_encode(std::string("Ed") + "12345678" + "short") + "\n")},
      {"three lines", common::base64_encode(key.pubkey_file() + "extra\n")},
  };
  for (const auto& c : bad) {
    auto r = parse_public_key(c.text);
    // Stops the test here if a bad key parses, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), kPublicKeyInvalid) << c.name;
  }
}

TEST(UpdaterSignature, AcceptsOnlyThePackageSignedByOurKey) {
  TestKey ours(0x20), other(0x40);
  auto key = *parse_public_key(ours.pubkey());
  const std::string package = "MZ installer bytes \x01\x02\x03";
  std::string tampered = package;
  // Flips the lowest bit of the last byte, 0x03 to 0x02: same length, different content.
  tampered.back() ^= 1;
  std::string sig = ours.signature(package);
  // Swap the trusted comment after signing.
  std::string file = *[&] { auto b = common::base64_decode(sig); return std::optional(std::string(b->begin(), b->end())); }();
  // The package signature in this file stays valid for the package; the signature over the comment
  // is what gives the change away.
  std::string forged = file;
  forged.replace(forged.find("file:setup.exe"), 14, "file:other.exe");

  struct Case { const char* name; std::string signature; std::string data; std::string error; };
  // An empty `error` means acceptance. A foreign key is refused with a message naming both ids;
  // once it claims our id that comparison passes, and the signature check itself has to fail. An
  // absent signature and an unreadable one have separate messages.
  const Case cases[] = {
      {"prehashed", sig, package, ""},
      {"legacy", ours.signature(package, false), package, ""},
      {"tampered package", sig, tampered, std::string(kSignatureInvalid)},
      {"forged trusted comment", common::base64_encode(forged), package, std::string(kSignatureInvalid)},
      {"other key", other.signature(package), package, other_key_text(other.id, ours.id)},
      {"other key claiming our id", other.signature(package, true, "c", ours.id), package, std::string(kSignatureInvalid)},
      {"missing", "", package, std::string(kSignatureMissing)},
      {"malformed", common::base64_encode("just one line"), package, std::string(kSignatureMalformed)},
      {"not base64", "%%%", package, std::string(kSignatureMalformed)},
  };
  for (const auto& c : cases) {
    auto parsed = parse_signature(c.signature);
    // Starts out as success; either stage, parsing or verifying, may replace it, so each case
    // compares one result whichever stage refused.
    std::expected<void, std::string> r;
    if (!parsed)
      r = std::unexpected(parsed.error());
    else
      r = verify_package(key, *parsed, std::span(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size()));
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << r.error();
    else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.error) << c.name;
    }
  }
}

// Serves canned answers; a package comes in the given chunks.
class FakeFetcher : public Fetcher {
 public:
  // Bodies by exact address, query and fragment included. An address not listed here answers like
  // a 404.
  std::map<std::string, std::string> answers;
  std::vector<size_t> chunks;  // empty: one chunk
  // When false, started() receives no length, as with a server that doesn't send one.
  bool announce_length = true;
  std::vector<std::string> fetched;

  // Ignores the two unnamed arguments. Progress is only reported: the body comes back whole
  // whatever `chunks` says, so a test must choose sizes that add up to the body's length itself.
  std::expected<std::string, std::string> get(const std::string& url, std::string_view, uint64_t,
                                              const Progress* p) override {
    fetched.push_back(url);
    auto it = answers.find(url);
    if (it == answers.end()) return std::unexpected("The requested URL returned error: 404");
    const std::string& body = it->second;
    // Without a progress object the answer is returned silently. With one, started() comes before
    // the first chunk().
    if (p) {
      p->started(announce_length ? std::optional<uint64_t>(body.size()) : std::nullopt);
      std::vector<size_t> parts = chunks.empty() ? std::vector<size_t>{body.size()} : chunks;
      for (size_t n : parts) p->chunk(n);
    }
    return body;
  }
};

// Everything one updater run needs. The install callback holds `this`, so a fixture must stay
// where it was built and not be moved.
struct UpdaterFixture {
  TestKey key{0x30};
  // Not owned: the object is handed to the Updater, and this pointer lets tests change the answers
  // afterwards. It must not be used once the updater is gone.
  FakeFetcher* fetcher = nullptr;
  // One entry per install call, "version url size", so an empty list proves that nothing was
  // installed.
  std::vector<std::string> installed;
  std::unique_ptr<Updater> updater;
  // 2 + 1000 = 1002 bytes, the number the download tests expect as length and in `installed`.
  std::string package = std::string("MZ") + std::string(1000, 'p');

  explicit UpdaterFixture(std::string pubkey = "") {
    auto f = std::make_unique<FakeFetcher>();
    // Has to be taken before the move below, which leaves `f` empty.
    fetcher = f.get();
    Settings s;
    s.endpoints = {"https://svc.test/updates/latest.json"};
    s.pubkey = pubkey.empty() ? key.pubkey() : pubkey;
    s.current_version = "1.1.80";
    updater = std::make_unique<Updater>(std::move(s), std::move(f),
        [this](const std::string& bytes, const std::string& version, const std::string& url)
            -> std::expected<void, std::string> {
          installed.push_back(version + " " + url + " " + std::to_string(bytes.size()));
          return {};
        });
    // Stores a copy, so changing `package` later does not change what is served.
    fetcher->answers["https://svc.test/pkg/setup.exe"] = package;
  }
  // Replaces the manifest served so far, which lets one fixture run several cases. Nothing here
  // checks that `signature` fits the package; tests rely on that to publish bad ones.
  void manifest(const std::string& version, std::string signature,
                std::string url = "https://svc.test/pkg/setup.exe") {
    fetcher->answers["https://svc.test/updates/latest.json"] =
        json{{"version", version}, {"notes", "修复"}, {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}}.dump();
  }
};

TEST(UpdaterCheck, OffersOnlyANewerReleaseSignedByOurKey) {
  UpdaterFixture fx;
  TestKey other(0x50);
  // `outcome` is "none" for no update, "offer" for an update, and otherwise the exact error text
  // expected.
  struct Case { const char* name; std::string version, signature, url; std::string outcome; };
  // The refusals here come from check() itself, before any download: a foreign key id, a missing
  // signature and a plain http address are all visible in the manifest.
  const Case cases[] = {
      {"same version", "1.1.80", fx.key.signature(fx.package), "https://svc.test/pkg/setup.exe", "none"},
      {"older", "1.1.9", fx.key.signature(fx.package), "https://svc.test/pkg/setup.exe", "none"},
      {"newer", "1.2.0", fx.key.signature(fx.package), "https://svc.test/pkg/setup.exe", "offer"},
      {"newer, other key", "1.2.0", other.signature(fx.package), "https://svc.test/pkg/setup.exe", other_key_text(other.id, fx.key.id)},
      {"newer, unsigned", "1.2.0", "", "https://svc.test/pkg/setup.exe", std::string(kSignatureMissing)},
      {"newer, plain http", "1.2.0", fx.key.signature(fx.package), "http://svc.test/pkg/setup.exe", "更新包地址无效: http://svc.test/pkg/setup.exe"},
  };
  for (const auto& c : cases) {
    fx.manifest(c.version, c.signature, c.url);
    auto r = fx.updater->check();
    if (c.outcome == "none") {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      // Being up to date is a success holding JSON null, not an error.
      EXPECT_TRUE(r->is_null()) << c.name;
    } else if (c.outcome == "offer") {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ((*r)["version"], "1.2.0");
      EXPECT_EQ((*r)["currentVersion"], "1.1.80");
      EXPECT_EQ((*r)["body"], "修复");
      EXPECT_EQ((*r)["date"], "2026-12-01T00:00:00Z");
      // The number that download_and_install() and install() take to find this offer again.
      EXPECT_TRUE((*r)["rid"].is_number_unsigned());
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error(), c.outcome) << c.name;
    }
  }
  // With no answers left the manifest request fails, and the fetcher's own text must follow the
  // updater's prefix.
  fx.fetcher->answers.clear();
  auto gone = fx.updater->check();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "获取更新清单失败: The requested URL returned error: 404");
  fx.fetcher->answers["https://svc.test/updates/latest.json"] = "<html>";
  EXPECT_EQ(fx.updater->check().error(), "更新清单格式无效");
}

TEST(UpdaterDownload, SendsProgressInIndexOrderAndInstallsOnlyAVerifiedPackage) {
  struct Case { const char* name; bool tamper; bool announce; std::vector<size_t> chunks; };
  // Each list adds up to the package's 1002 bytes, for example 400 + 400 + 202.
  const Case cases[] = {
      {"three chunks", false, true, {400, 400, 202}},
      {"no length", false, false, {1002}},
      {"bad signature", true, true, {1002}},
  };
  for (const auto& c : cases) {
    UpdaterFixture fx;
    fx.fetcher->chunks = c.chunks;
    fx.fetcher->announce_length = c.announce;
    std::string signed_bytes = fx.package;
    // Signs altered bytes while the original package is served. The key id is still ours, so
    // check() makes the offer and the mismatch shows only after the download.
    if (c.tamper) signed_bytes[5] ^= 1;
    fx.manifest("1.2.0", fx.key.signature(signed_bytes));
    auto offer = fx.updater->check();
    ASSERT_TRUE(offer && offer->is_object()) << c.name;
    std::vector<json> sent;
    // The inner scope ends the channel's life before `sent` is examined, so anything its
    // destructor might send would be counted too.
    auto r = [&] {
      ProgressChannel channel([&](json raw) { sent.push_back(std::move(raw)); });
      auto out = fx.updater->download_and_install((*offer)["rid"].get<uint64_t>(), channel);
      channel.close();
      channel.close();  // once only
      return out;
    }();
    // index 0..n, then the end marker
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i]["index"], i) << c.name;
    // Guards the back() and [0] below, which need at least one message.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back()["end"], true) << c.name;
    std::vector<std::string> events;
    // Leaves out the last entry, the end marker, which carries no event. Three chunks give Started
    // at index 0, Progress at 1 to 3, Finished at 4 and the marker at 5.
    for (size_t i = 0; i + 1 < sent.size(); ++i) events.push_back(sent[i]["message"]["event"]);
    std::vector<std::string> want = {"Started"};
    for (size_t i = 0; i < c.chunks.size(); ++i) want.push_back("Progress");
    // Expected for the bad signature as well: Finished tells that the transfer is over, not that
    // the package was accepted.
    want.push_back("Finished");
    EXPECT_EQ(events, want) << c.name;
    // An unknown length is sent as JSON null rather than as 0 or a missing field.
    EXPECT_EQ(sent[0]["message"]["data"]["contentLength"], c.announce ? json(1002) : json(nullptr));
    for (size_t i = 0; i < c.chunks.size(); ++i)
      EXPECT_EQ(sent[1 + i]["message"]["data"]["chunkLength"], c.chunks[i]) << c.name;
    if (c.tamper) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), kSignatureInvalid);
      EXPECT_TRUE(fx.installed.empty());
      // A package that failed verification must not stay behind as installable: a later install()
      // with the same rid is refused too.
      EXPECT_EQ(fx.updater->install((*offer)["rid"].get<uint64_t>()).error(), "更新包尚未下载或未通过校验");
      EXPECT_TRUE(fx.installed.empty());
    } else {
      ASSERT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(fx.installed, std::vector<std::string>{"1.2.0 https://svc.test/pkg/setup.exe 1002"});
    }
  }
}

// The manifest is not signed, the trusted comment is: whoever serves the manifest must not get an
// older, genuinely signed package installed by announcing it under a new version.
TEST(UpdaterSignedVersion, InstallsOnlyAPackageSignedForTheOfferedVersion) {
  // The signed version comes first, the offered one second.
  const std::string differs = signed_version_differs_text("1.1.9", "1.2.0");
  struct Case {
    const char* name;
    std::string comment;
    std::string error;
    // Rewrites the comment inside the finished file, leaving both signatures as they were.
    bool edit_after_signing = false;
  };
  // Fields are separated by tabs, and a word without a colon is passed over. A version named twice
  // is refused rather than one being picked. "v1.2.0" differs from "1.2.0" because the two are
  // compared as text. Several refused comments name no file either, yet the version error is
  // expected, so the version is judged before the file name.
  const Case cases[] = {
      {"signed for the offered version", "timestamp:1765000000\tfile:setup.exe\tversion:1.2.0", ""},
      {"minisign's bare word beside it",
       "timestamp:1765000000\tfile:setup.exe\thashed\tversion:1.2.0", ""},
      {"old package under a new version",
       "timestamp:1700000000\tfile:Brindlecove_1.1.9_x64-setup.exe\tversion:1.1.9", differs},
      {"no version signed", "timestamp:1765000000\tfile:setup.exe",
       std::string(kSignedVersionMissing)},
      {"empty version", "timestamp:1765000000\tversion:", std::string(kSignedVersionMissing)},
      {"version named twice", "version:1.2.0\tversion:1.1.9", std::string(kSignatureMalformed)},
      {"same release written otherwise", "version:v1.2.0",
       signed_version_differs_text("v1.2.0", "1.2.0")},
      {"comment edited to the offered version", "version:1.1.9", std::string(kSignatureInvalid),
       true},
  };
  for (const auto& c : cases) {
    UpdaterFixture fx;
    std::string sig = fx.key.signature(fx.package, true, c.comment);
    if (c.edit_after_signing) {
      auto file = common::base64_decode(sig);
      ASSERT_TRUE(file) << c.name;
      std::string text(file->begin(), file->end());
      // After this edit the comment agrees with the offer, so the version comparison alone would
      // let it through; the comment's signature has to stop it.
      text.replace(text.find("version:1.1.9"), 13, "version:1.2.0");
      sig = common::base64_encode(text);
    }
    fx.manifest("1.2.0", sig);
    auto offer = fx.updater->check();
    // The offer is made in each case, even with a wrong signed version; the refusal belongs to
    // download_and_install().
    ASSERT_TRUE(offer && offer->is_object()) << c.name;
    const uint64_t rid = (*offer)["rid"].get<uint64_t>();
    ProgressChannel channel([](json) {});
    auto r = fx.updater->download_and_install(rid, channel);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error();
      EXPECT_EQ(fx.installed, std::vector<std::string>{"1.2.0 https://svc.test/pkg/setup.exe 1002"})
          << c.name;
      continue;
    }
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
    // Tries the same offer again without downloading, to show that the refused package was not
    // kept for installing.
    auto again = fx.updater->install(rid);
    ASSERT_FALSE(again) << c.name;
    EXPECT_EQ(again.error(), "更新包尚未下载或未通过校验") << c.name;
    EXPECT_TRUE(fx.installed.empty()) << c.name;
  }
}

TEST(UpdaterSignedVersion, WantsTheManifestsVersionNewerThanTheRunningOne) {
  struct Case {
    const char* comment;
    const char* manifest;
    const char* running;
    std::string error;
  };
  // Agreement with the manifest is decided first: 1.1.9 against 1.2.0 reports a difference, though
  // it is also older than the running version. A running version that can't be parsed counts as
  // not newer, so the update is refused. Build metadata has no weight in ordering but still makes
  // the texts differ.
  const Case cases[] = {
      {"version:1.2.0", "1.2.0", "1.1.80", ""},
      {"version:1.2.0-beta.1", "1.2.0-beta.1", "1.1.80", ""},
      {"version:1.1.80", "1.1.80", "1.1.80", signed_version_not_newer_text("1.1.80", "1.1.80")},
      {"version:1.1.9", "1.1.9", "1.1.80", signed_version_not_newer_text("1.1.9", "1.1.80")},
      {"version:1.2.0-beta.1", "1.2.0-beta.1", "1.2.0",
       signed_version_not_newer_text("1.2.0-beta.1", "1.2.0")},
      {"version:1.2.0", "1.2.0", "not a version",
       signed_version_not_newer_text("1.2.0", "not a version")},
      {"version:1.2.0+build.7", "1.2.0", "1.1.80",
       signed_version_differs_text("1.2.0+build.7", "1.2.0")},
      {"version:1.1.9", "1.2.0", "1.1.80", signed_version_differs_text("1.1.9", "1.2.0")},
  };
  for (const auto& c : cases) {
    // Only the comment is filled in, as check_signed_version() judges the text and does not verify
    // signatures.
    PackageSignature sig;
    sig.trusted_comment = std::string("timestamp:1765000000\t") + c.comment;
    auto r = check_signed_version(sig, c.manifest, c.running);
    if (c.error.empty())
      EXPECT_TRUE(r) << c.comment << ": " << r.error();
    else {
      ASSERT_FALSE(r) << c.comment;
      EXPECT_EQ(r.error(), c.error) << c.comment;
    }
  }
}

// The file name is signed too: whoever serves the manifest must not get another genuine package
// of the same version (another product's or channel's) installed under this release's address.
TEST(UpdaterSignedFile, InstallsOnlyThePackageFileTheSignatureNames) {
  const std::string setup = "https://svc.test/pkg/setup.exe";
  struct Case {
    const char* name;
    // Brings its own leading tab, so the case without a file leaves no empty field in the comment.
    std::string file_fields;  // the comment's "file:" fields
    std::string url;
    std::string error;
  };
  // The name compared is the last part of the address's path, without query or fragment and with
  // escapes decoded, so "%20" matches a space. Letter case counts. An address ending in a slash,
  // or one with no path, yields an empty name, which matches no signed file; the folder or host
  // name is not used in its place.
  const Case cases[] = {
      {"the address's file", "\tfile:setup.exe", setup, ""},
      {"query and fragment are no part of the name", "\tfile:setup.exe",
       "https://svc.test/pkg/setup.exe?token=1#x", ""},
      {"escapes decoded", "\tfile:Brindlecove 1.2.0.exe",
       "https://svc.test/pkg/Brindlecove%201.2.0.exe", ""},
      {"another package of the version", "\tfile:Brindlecove_1.2.0_arm64-setup.exe", setup,
       signed_file_differs_text("Brindlecove_1.2.0_arm64-setup.exe", "setup.exe")},
      {"letter case", "\tfile:Setup.exe", setup, signed_file_differs_text("Setup.exe", "setup.exe")},
      {"a folder's name is no file", "\tfile:pkg", "https://svc.test/pkg/",
       signed_file_differs_text("pkg", "")},
      {"host alone", "\tfile:svc.test", "https://svc.test", signed_file_differs_text("svc.test", "")},
      {"no file signed", "", setup, std::string(kSignedFileMissing)},
      {"empty file", "\tfile:", setup, std::string(kSignedFileMissing)},
      {"file named twice", "\tfile:setup.exe\tfile:other.exe", setup,
       std::string(kSignatureMalformed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fx;
    // Served under the full address with query and fragment, since the fake matches the whole
    // string; the updater must ask for it unchanged.
    fx.fetcher->answers[c.url] = fx.package;
    fx.manifest("1.2.0",
                fx.key.signature(fx.package, true, "timestamp:1765000000" + c.file_fields + "\tversion:1.2.0"),
                c.url);
    auto offer = fx.updater->check();
    ASSERT_TRUE(offer && offer->is_object());
    const uint64_t rid = (*offer)["rid"].get<uint64_t>();
    ProgressChannel channel([](json) {});
    auto r = fx.updater->download_and_install(rid, channel);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
      EXPECT_EQ(fx.installed, std::vector<std::string>{"1.2.0 " + c.url + " 1002"});
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(fx.updater->install(rid).error(), "更新包尚未下载或未通过校验");
    EXPECT_TRUE(fx.installed.empty());
  }
}

TEST(UpdaterInstall, SavesThePackageUnderAPlainName) {
  struct Case { const char* url; const char* path; };
  // A plain .exe or .msi name is kept, without its query. A name with a backslash, one without an
  // extension, or a bare ".exe" is replaced by one built from product and version, so the address
  // cannot lead out of the update folder.
  const Case cases[] = {
      {"https://s/x/Brindlecove_1.2.0_x64-setup.exe", "C:\\T\\Brindlecove-update-1.2.0\\Brindlecove_1.2.0_x64-setup.exe"},
      {"https://s/x/setup.msi?token=1", "C:\\T\\Brindlecove-update-1.2.0\\setup.msi"},
      {"https://s/x/..\\evil.exe", "C:\\T\\Brindlecove-update-1.2.0\\Brindlecove_1.2.0_x64-setup.exe"},
      {"https://s/x/download", "C:\\T\\Brindlecove-update-1.2.0\\Brindlecove_1.2.0_x64-setup.exe"},
      {"https://s/x/.exe", "C:\\T\\Brindlecove-update-1.2.0\\Brindlecove_1.2.0_x64-setup.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(package_path("C:\\T", "Brindlecove", "1.2.0", c.url), c.path) << c.url;
  // The version goes into both folder and file name, so its slashes are dropped: "1.2.0/../x"
  // becomes "1.2.0..x", a single path component whose dots no longer climb.
  EXPECT_EQ(package_path("C:\\T", "Brindlecove", "1.2.0/../x", "https://s/a"),
            "C:\\T\\Brindlecove-update-1.2.0..x\\Brindlecove_1.2.0..x_x64-setup.exe");
}

}  // namespace
}  // namespace app_shell::updater
