// Temporary icons, dropped photos, de-duplicated uploads, copies of stored uploads and the web
// icon cache.
#include <chrono>
#include <regex>

#include "common/digest.h"
#include "common/text.h"
#include "core/database.h"
#include "folder_icons/icon_cache.h"
#include "icon_images/base64_strict.h"
#include "icon_images/uploads.h"
#include "images_fixture.h"

namespace {

using namespace images_test;
namespace fi = folder_icons;

// Tests mask a file's attributes with these three bits and compare with the whole value, so one
// missing bit fails and unrelated attributes are ignored.
constexpr uint32_t kStored =
    platform::kAttrReadonly | platform::kAttrHidden | platform::kAttrSystem;

std::string b64(std::string_view s) {
  return common::base64_encode(s);
}
// The explicit length keeps the zero bytes; built from the bare literal, the string would end at
// its first character.
const std::string kIco = std::string("\0\0\1\0", 4) + "icon body";
// Just the eight signature bytes are genuine, so tests using this depend on the leading bytes
// being recognised, not on a picture that decodes.
const std::string kPng = "\x89PNG\r\n\x1a\n rest";

class UploadsTest : public ImagesTest {
 protected:
  std::string data_dir() const { return core::app_data_dir(); }
  std::string uploads() const { return platform::join(data_dir(), "uploads"); }
};

TEST_F(UploadsTest, SanitizedFileNames) {
  // The fallback names hold the current millisecond, so the expected text matches only while the
  // fixture's clock stands still during the loop.
  const std::string ms = std::to_string(now());
  struct Case {
    std::string in, out;
  };
  // Unwanted characters are dropped and a run of dots shrinks to one: "../a b.ico" loses the slash
  // and the space, and "..ab.ico" becomes ".ab.ico". A name with nothing usable left, or one that
  // Windows reserves for a device even with an extension, is replaced by "icon_", the milliseconds
  // and ".ico".
  const Case cases[] = {
      {"../a b.ico", ".ab.ico"},
      {"...", "icon_" + ms + ".ico"},
      {"?", "icon_" + ms + ".ico"},
      {".", "icon_" + ms + ".ico"},
      {"C:\\x\\y:z.ico", "Cxyz.ico"},
      {"猫咪_图标-1.ico", "猫咪_图标-1.ico"},
      {"a....b", "a.b"},
      {"Ⅻ².png", "Ⅻ².png"},  // letter and other numbers are kept
      // Only names Windows keeps as written.
      {"a.ico.", "a.ico"},
      {"con.ico", "icon_" + ms + ".ico"},
      {"Nul", "icon_" + ms + ".ico"},
      {"COM¹.ico", "icon_" + ms + ".ico"},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_images::sanitize_file_name(c.in), c.out) << c.in;
}

TEST_F(UploadsTest, RandomNamesHaveTheirShape) {
  EXPECT_TRUE(std::regex_match(icon_images::random_id12(), std::regex("[a-z0-9]{12}")));
  // With 36 choices for each of 12 places, two equal draws are too unlikely to make this check
  // flaky.
  EXPECT_NE(icon_images::random_id12(), icon_images::random_id12());
  // Hex of the milliseconds, then hex of a random 32-bit number.
  const std::string stamp = icon_images::upload_stamp();
  EXPECT_TRUE(stamp.starts_with("18bcfe5687b")) << stamp;  // 1700000000123
  // The time takes 11 digits and the unpadded random number 1 to 8, hence 12 to 19 in all.
  EXPECT_TRUE(std::regex_match(stamp, std::regex("[0-9a-f]{12,19}")));
  // The published SHA-256 example pins the digest itself. Uploads are looked up by this hash, so a
  // changed algorithm or letter case would stop matching the rows already stored.
  EXPECT_EQ(common::sha256_hex(bytes_of("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(UploadsTest, TempIconIsStoredProtectedAndReplaceable) {
  auto first = icon_images::save_temp_icon(b64(kIco), "../a b.ico");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, platform::join(data_dir(), "icon_cache", ".ab.ico"));
  EXPECT_EQ(read(*first), kIco);
  EXPECT_EQ(attrs(*first) & kStored, kStored);
  // The second save overwrites the read-only first one.
  auto second = icon_images::save_temp_icon(" \n" + b64("new") + "\r\n", "../a b.ico");
  // Whitespace around the Base64 text is accepted here, while a line break inside it is refused in
  // the decoding test below.
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(read(*second), "new");

  // An empty name takes the same fallback as one that sanitizing leaves empty.
  auto unnamed = icon_images::save_temp_icon(b64(kIco), "");
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(platform::file_name(*unnamed), "icon_" + std::to_string(now()) + ".ico");
}

// The page saves each icon under one name at every start, while the Explorer menu or an apply may
// be reading it: the same bytes are not written again. Only the file's time moves on, since the
// start-up maintenance counts a temporary icon's age from it.
TEST_F(UploadsTest, TheSameIconSavedAgainIsLeftAsItIsWithItsTimeRenewed) {
  auto first = icon_images::save_temp_icon(b64(kIco), "icon_7.ico");
  ASSERT_TRUE(first.has_value()) << first.error();
  // The three days separate the first save's time from the expected one, so a file whose time was
  // never renewed can't pass.
  clock_.advance(std::chrono::hours(24 * 3));
  auto again = icon_images::save_temp_icon(b64(kIco), "icon_7.ico");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(read(*again), kIco);
  EXPECT_EQ(attrs(*again) & kStored, kStored);
  auto info = platform::stat_target(*again);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->modified_unix_ms, now()) << "renewed by the program's clock, not by a write";
}

TEST_F(UploadsTest, SizeLimitsAndDecodingMessages) {
  // Base64 makes the text a third longer than the data, so accepting exactly this many bytes shows
  // that the limit applies to the decoded size.
  const std::string limit(icon_images::kMaxStoredIconBytes, 'x');
  EXPECT_TRUE(icon_images::save_temp_icon(b64(limit), "big.ico").has_value());
  // One byte over still reads as 10MB in the message, the same figure as the limit.
  EXPECT_EQ(icon_images::save_temp_icon(b64(limit + "x"), "big.ico").error(),
            "文件过大（10MB），最大允许 10MB");

  // "QUJD" alone would decode to "ABC"; the line break in the middle makes it invalid.
  auto bad = icon_images::save_temp_icon("QU\nJD", "a.ico");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Base64解码失败: ")) << bad.error();
  // "QQ" stands for one byte but lacks its "==" padding, which the strict decoder requires. The
  // photo path words the same kind of failure differently.
  auto bad_photo = icon_images::save_dropped_photo("QQ", "a.png");
  ASSERT_FALSE(bad_photo.has_value());
  EXPECT_TRUE(bad_photo.error().starts_with("图片数据解码失败: ")) << bad_photo.error();
}

TEST_F(UploadsTest, DroppedPhotoNames) {
  const std::string ms = std::to_string(now());
  // A name of blanks counts as no name; value() throws if the save failed, which also fails the
  // test.
  EXPECT_EQ(platform::file_name(icon_images::save_dropped_photo(b64(kPng), "  ").value()),
            "dropped_" + ms + ".png");
  // The blanks around the name go, but the capitals of its extension stay. The leading
  // milliseconds keep photos of one name dropped at different times apart.
  auto cat = icon_images::save_dropped_photo(b64(kPng), " 猫.JPG ");
  ASSERT_TRUE(cat.has_value());
  EXPECT_EQ(*cat, platform::join(data_dir(), "drop_cache", ms + "_猫.JPG"));
  EXPECT_EQ(read(*cat), kPng);
  // Unlike temporary icons, dropped photos get none of the three protective attributes.
  EXPECT_EQ(attrs(*cat) & kStored, 0u);
}

// Adds an application state with a real database, which saving an upload needs for its table of
// content hashes.
class UploadFileTest : public UploadsTest {
 protected:
  // The folder must exist before the database file is opened inside it. A fatal failure here makes
  // GoogleTest skip the test body, so app() never dereferences an empty pointer there.
  void SetUp() override {
    UploadsTest::SetUp();
    ASSERT_TRUE(platform::create_dir_all(data_dir()));
    auto conn = core::open_database(platform::join(data_dir(), "brindlecove.db"));
    ASSERT_TRUE(conn.has_value());
    state_ = std::make_shared<core::AppState>(std::move(*conn));
  }
  core::AppState& app() { return *state_; }
  // A failed query gives -1, which can't be mistaken for a count. The lock is a temporary and
  // lasts only for this expression, so tests can call this between uploads.
  int64_t rows() {
    return core::lock_db(app())->query_int64("SELECT COUNT(*) FROM file_hashes").value_or(-1);
  }
  std::shared_ptr<core::AppState> state_;
};

TEST_F(UploadFileTest, NameAndContentChecks) {
  struct Case {
    std::string name, content, expected;  // expected "" = stored
  };
  // The suffixes "2" and "3" keep the three accepted contents distinct; equal ones would be
  // answered as duplicates and leave fewer rows. The long name is 252 + 4 = 256 characters. Bad
  // names come with content already stored by the first case, so a known hash does not get a bad
  // name through.
  const Case cases[] = {
      {"Logo.ICO", kIco, ""},
      {"ico", kIco + "2", ""},
      {"  spaced.ico ", kIco + "3", ""},
      {"icon", kIco, "不支持的文件格式: .icon，仅支持 .ico"},
      {"x.png", kIco, "不支持的文件格式: .png，仅支持 .ico"},
      {".ico", kIco, "文件名无效"},
      {"   ", kIco, "文件名无效"},
      {std::string(252, 'a') + ".ico", kIco, "文件名无效"},
      {"a/b.ico", kIco, "文件名包含非法字符（路径穿越防护）"},
      {"a\\b.ico", kIco, "文件名包含非法字符（路径穿越防护）"},
      {"a..b.ico", kIco, "文件名包含非法字符（路径穿越防护）"},
      {"x.ico", kPng, "文件内容与扩展名不匹配，检测到类型: image/png"},
      {"x.ico", "", "文件内容与扩展名不匹配，检测到类型: application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto r = icon_images::save_upload_file(b64(c.content), c.name, app());
    if (c.expected.empty()) {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
      const std::string key = (*r)["key"];
      EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]+_[a-z0-9]{12}\\.dat"))) << key;
      // The original name is returned untrimmed, as "  spaced.ico " shows. ordered_json also
      // compares the order of members, so the reply's sequence is pinned too.
      EXPECT_EQ(*r, (nlohmann::ordered_json{{"success", true},
                                            {"key", key},
                                            {"url", "/api/files/" + key},
                                            {"size", c.content.size()},
                                            {"originalName", c.name}}));
      const std::string stored = platform::join(uploads(), key);
      EXPECT_EQ(read(stored), c.content);
      EXPECT_EQ(attrs(stored) & kStored, kStored);
    } else {
      // error() may be read only when there is no value, so an unexpected success is turned into a
      // text that matches no expected message.
      EXPECT_EQ(r ? std::string("stored") : r.error(), c.expected) << c.name;
    }
  }
  // One row for each accepted case: the refused ones leave nothing in the table.
  EXPECT_EQ(rows(), 3);
}

TEST_F(UploadFileTest, TooLargeOrUndecodable) {
  EXPECT_EQ(icon_images::save_upload_file(
                b64(std::string(icon_images::kMaxStoredIconBytes + 1, 'x')), "big.ico", app())
                .error(),
            "文件过大（10MB），最大允许 10MB");
  EXPECT_TRUE(
      icon_images::save_upload_file("QQ", "a.ico", app()).error().starts_with("Base64解码失败: "));
  EXPECT_EQ(rows(), 0);
}

TEST_F(UploadFileTest, SameContentIsStoredOnce) {
  auto first = icon_images::save_upload_file(b64(kIco), "first.ico", app());
  ASSERT_TRUE(first.has_value());
  auto again = icon_images::save_upload_file(b64(kIco), "second.ico", app());
  ASSERT_TRUE(again.has_value());
  // The reply describes the earlier upload, so the name is "first.ico" although "second.ico" was
  // sent.
  EXPECT_EQ(*again, (nlohmann::ordered_json{{"success", true},
                                            {"key", (*first)["key"]},
                                            {"url", (*first)["url"]},
                                            {"size", kIco.size()},
                                            {"originalName", "first.ico"},
                                            {"deduplicated", true}}));
  EXPECT_EQ(rows(), 1);

  // The stored file removed by hand: the same content gets a new key and the row is replaced.
  const std::string stored = platform::join(uploads(), std::string((*first)["key"]));
  // Windows refuses to delete a read-only file, so the attributes have to go first.
  icon_images::clear_file_attributes(stored);
  ASSERT_TRUE(platform::remove_file(stored));
  // Five milliseconds move the time part of a stamp from 18bcfe5687b to 18bcfe56880, so the new
  // key doesn't rely on its random parts alone to differ.
  clock_.advance(std::chrono::milliseconds(5));
  auto fresh = icon_images::save_upload_file(b64(kIco), "third.ico", app());
  ASSERT_TRUE(fresh.has_value());
  EXPECT_FALSE(fresh->contains("deduplicated"));
  EXPECT_NE((*fresh)["key"], (*first)["key"]);
  EXPECT_EQ(rows(), 1);
  auto row = icon_images::find_upload_by_hash(core::lock_db(app()).conn(),
                                              common::sha256_hex(bytes_of(kIco)));
  // The outer value is missing when the query fails, the inner one when no row has this hash; both
  // must be there before the row is read.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->file_key, (*fresh)["key"]);
  EXPECT_EQ((*row)->original_name, "third.ico");
}

TEST_F(UploadFileTest, StoredUploadIsCopiedWithAPictureExtension) {
  const std::string key = "18c2a5f03b19e2a7d4_k3v9q0x1m2n7.dat";
  // The file is written directly and has no database row: the lookup takes no application state
  // and works from the folder alone.
  write(platform::join(uploads(), key), kPng);
  auto copy = icon_images::get_uploaded_icon_path(key);
  ASSERT_TRUE(copy.has_value()) << copy.error();
  // The key's own dot becomes an underscore, and the new extension follows the content: PNG bytes
  // give ".png".
  EXPECT_EQ(*copy, platform::join(platform::temp_dir(),
                                  "qov_icon_18c2a5f03b19e2a7d4_k3v9q0x1m2n7_dat.png"));
  EXPECT_EQ(read(*copy), kPng);

  write(platform::join(uploads(), "other.dat"), "not a picture");
  // Content that isn't recognised as a picture falls back to ".ico" instead of failing.
  EXPECT_EQ(platform::extension(icon_images::get_uploaded_icon_path("other.dat").value()), "ico");

  // This file really exists, just outside the uploads folder, so the refusals below can't come
  // from a missing file.
  write(platform::join(data_dir(), "secret.dat"), kPng);
  EXPECT_EQ(icon_images::get_uploaded_icon_path("never-stored.dat").error(), "文件不存在");
  EXPECT_EQ(icon_images::get_uploaded_icon_path("..\\secret.dat").error(), "非法文件路径");
  // Leading out is refused whether or not the target exists: ".." is resolved on the folder.
  EXPECT_EQ(icon_images::get_uploaded_icon_path("..\\missing.dat").error(), "非法文件路径");
  EXPECT_EQ(icon_images::get_uploaded_icon_path(platform::join(data_dir(), "secret.dat")).error(),
            "非法文件路径");
}

TEST(CacheKey, Table) {
  struct Case {
    std::string key;
    bool ok;
  };
  // Cache keys are stricter than sanitized file names: non-ASCII letters are refused here but kept
  // there, and a bad key is rejected, not repaired. The length limit includes the extension: 124 +
  // 4 = 128 bytes pass, one more does not.
  const Case cases[] = {
      {"abc.png", true},
      {"A-b_c.9.webp", true},
      {std::string(124, 'k') + ".png", true},   // 128 bytes
      {std::string(125, 'k') + ".png", false},  // 129 bytes
      {"", false},
      {"abc", false},  // no dot
      {"a..b.png", false},
      {"base:12.png", false},
      {"a b.png", false},
      {"a/b.png", false},
      {"a\\b.png", false},
      {"图标.png", false},
  };
  for (const auto& c : cases) {
    auto r = fi::validate_cache_key(c.key);
    EXPECT_EQ(r.has_value(), c.ok) << c.key;
    if (!r) {
      EXPECT_EQ(r.error(), "非法缓存键");
    }
  }
}

TEST(CacheKey, MimeForExtension) {
  // Only the part after the last dot counts, in either case, so "x.tar.gz" is judged as "gz". A
  // name without a dot is taken as the extension itself.
  const std::pair<std::string, std::string> cases[] = {
      {"a.png", "image/png"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.ico", "image/x-icon"},
      {"a.bmp", "image/bmp"},
      {"a.gif", "image/gif"},
      {"a.svg", "image/svg+xml"},
      {"a.tiff", "application/octet-stream"},
      {"png", "image/png"},
      {"x.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(fi::mime_for_extension(name), mime) << name;
}

TEST_F(UploadsTest, WebIconCacheRoundTrip) {
  // A missing entry is a success holding nullopt, distinct from an error, on which value() would
  // throw.
  EXPECT_EQ(fi::icon_cache_read("k1.png").value(), std::nullopt);
  ASSERT_TRUE(fi::icon_cache_write("k1.png", b64(kPng)).has_value());
  EXPECT_EQ(fi::icon_cache_read("k1.png").value(), "data:image/png;base64," + b64(kPng));
  // The type in the data URL comes from the key's extension; the content is not checked against
  // it.
  ASSERT_TRUE(fi::icon_cache_write("k1.svg", b64("not really svg")).has_value());
  EXPECT_TRUE(fi::icon_cache_read("k1.svg").value()->starts_with("data:image/svg+xml;base64,"));

  ASSERT_TRUE(fi::icon_cache_delete("k1.png").has_value());
  EXPECT_EQ(fi::icon_cache_read("k1.png").value(), std::nullopt);
  EXPECT_TRUE(fi::icon_cache_delete("k1.png").has_value()) << "a missing entry is no failure";

  // An empty entry reads as none and is removed.
  const std::string empty =
      write(platform::join(core::app_data_dir_or_cwd(), "icon_webcache", "e.png"), "");
  EXPECT_EQ(fi::icon_cache_read("e.png").value(), std::nullopt);
  // The read itself deletes the empty file, so reading can change the cache folder.
  EXPECT_FALSE(platform::exists(empty));
}

TEST_F(UploadsTest, WebIconCacheRefusals) {
  // Reading, writing and deleting each check the key themselves, so no entry point relies on
  // another having done it.
  EXPECT_EQ(fi::icon_cache_write("abc", b64(kPng)).error(), "非法缓存键");
  EXPECT_EQ(fi::icon_cache_read("a..b.png").error(), "非法缓存键");
  EXPECT_EQ(fi::icon_cache_delete("base:12.png").error(), "非法缓存键");
  // Empty data is refused at writing, in line with an empty entry counting as none at reading.
  EXPECT_EQ(fi::icon_cache_write("k.png", "").error(), "缓存数据为空");
  EXPECT_EQ(
      fi::icon_cache_write("k.png", b64(std::string(icon_images::kMaxStoredIconBytes + 1, 'x')))
          .error(),
      "缓存数据过大");
  EXPECT_TRUE(fi::icon_cache_write("k.png", "%%%").error().starts_with("Base64解码失败: "));
  // A link planted in the cache that leads out of it is refused, not followed.
  write("D:\\elsewhere\\x.png", kPng);
  const std::string cache = platform::join(core::app_data_dir_or_cwd(), "icon_webcache");
  // No write has succeeded in this test, so the folder is made here for the link to go into.
  ASSERT_TRUE(platform::create_dir_all(cache));
  ASSERT_TRUE(
      platform::create_symlink("D:\\elsewhere\\x.png", platform::join(cache, "out.png"), false));
  // "out.png" is a valid key, so this different message comes from checking where the path leads.
  // Deleting applies the same check.
  EXPECT_EQ(fi::icon_cache_read("out.png").error(), "非法缓存路径");
  EXPECT_EQ(fi::icon_cache_delete("out.png").error(), "非法缓存路径");
}

TEST_F(UploadsTest, ClearAndFormatHelpers) {
  const std::string f = write("D:\\x\\ro.txt", "x");
  ASSERT_TRUE(platform::set_attributes(f, kStored));
  icon_images::clear_file_attributes(f);
  EXPECT_EQ(attrs(f) & kStored, 0u);
  icon_images::clear_file_attributes("D:\\x\\missing.txt");  // nothing to do, no failure

  // A success passes through unchanged, while a failure gets a prefix naming the step; the two
  // helpers differ in that prefix.
  EXPECT_TRUE(icon_images::format_optional_value_a(platform::Status{}).has_value());
  EXPECT_TRUE(icon_images::format_optional_value_a(platform::os_error(5))
                  .error()
                  .starts_with("创建指针目录失败: "));
  EXPECT_TRUE(icon_images::format_optional_value_b(platform::os_error(5))
                  .error()
                  .starts_with("写入指针文件失败: "));
}

}  // namespace
