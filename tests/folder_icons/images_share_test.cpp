// Stored uploads read back as previews, share pictures saved through the save dialog, and the
// commands' binding.
#include "common/text.h"
#include "core/dispatcher.h"
#include "folder_icons/image_commands.h"
#include "folder_icons/share_image.h"
#include "icon_images/base64_strict.h"
#include "images_fixture.h"
#include "test_support/commands.h"
#include "test_support/huge_pictures.h"

namespace {

using namespace images_test;
namespace fi = folder_icons;

// Puts files straight into the uploads folder and reads them back by key, so a test can store
// bytes that the upload command itself might not accept.
class ReadUploadTest : public ImagesTest {
 protected:
  std::string store(const std::string& key, const std::string& bytes) {
    return write(platform::join(core::app_data_dir_or_cwd(), "uploads", key), bytes);
  }
  // The PNG inside a "data:image/png;base64," answer.
  static std::vector<uint8_t> png_of(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url.substr(0, 40);
    // The min keeps substr in range, which would throw for an answer shorter than the prefix. The
    // failed expectation above does not stop the helper, and undecodable text gives an empty
    // vector.
    return common::base64_decode(url.substr(std::min(url.size(), prefix.size())))
        .value_or(std::vector<uint8_t>{});
  }
};

// Previews fit a box of 256 on the longer side. 1024x512 is scaled by 1/4 to 256x128, and 10000x10
// would give a height of 0.256, which is raised to 1.
TEST_F(ReadUploadTest, PicturesComeBackAsPngPreviews) {
  struct Case {
    int w, h;
    const char* suffix;
    uint32_t pw, ph;
    int colour_type;
  };
  const Case cases[] = {
      {1024, 512, ".jpg", 256, 128, 2},  // RGB stays RGB
      {256, 256, ".png", 256, 256, 2},   // not resampled
      {257, 10, ".png", 256, 10, 2},
      {10000, 10, ".png", 256, 1, 2},  // the short side never drops to 0
      {40, 30, ".webp", 40, 30, 2},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The key ends in .dat whatever the picture's format, so the reader has to tell the format
    // from the bytes.
    const std::string key = "k" + std::to_string(n++) + ".dat";
    store(key, gradient(c.w, c.h, c.suffix));
    auto r = fi::read_upload_file(key);
    ASSERT_TRUE(r.has_value()) << r.error();
    const auto png = png_of(*r);
    const PngInfo info = png_info(png);
    EXPECT_EQ(info.width, c.pw) << c.w << "x" << c.h << c.suffix;
    EXPECT_EQ(info.height, c.ph) << c.w << "x" << c.h << c.suffix;
    EXPECT_EQ(info.colour_type, c.colour_type);
    EXPECT_EQ(info.depth, 8);
  }
  // Grey with alpha at 16 bits keeps its format.
  store("grey.dat",
        make_picture(
            300, 20, 2, ".png", [](int x, int, int b) { return unsigned(b ? 65535 : x * 200); },
            VIPS_FORMAT_USHORT));
  // Colour type 4 is grey with alpha in a PNG. The grey values reach 299 * 200 = 59800, which
  // needs the full 16 bits, so a reduction to 8 would show in the depth.
  const PngInfo grey = png_info(png_of(fi::read_upload_file("grey.dat").value()));
  EXPECT_EQ(grey.colour_type, 4);
  EXPECT_EQ(grey.depth, 16);
  EXPECT_EQ(grey.width, 256u);
}

TEST_F(ReadUploadTest, FormatsKnownByTheirFirstBytesArePreviewedToo) {
  // Most significant byte first, the order in which both headers below store width and height.
  auto be32 = [](uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // QOI, 300 x 2 RGB of one colour: a first pixel and runs.
  std::string qoi = "qoif" + be32(300) + be32(2) + std::string{3, 0} + "\xFE\x10\x80\xF0";
  // The first pixel is written out, which leaves 599 of the 600. A run byte holds its length minus
  // one in the low six bits and covers at most 62 pixels, because 0xFE and 0xFF mean other things.
  // So nine runs of 62 and one of 41 follow: nine bytes 0xFD, then 0xE8.
  for (int left = 599; left > 0; left -= 62) qoi += char(0xC0 | (std::min(left, 62) - 1));
  // QOI data ends with seven zero bytes and a one.
  qoi += std::string(7, '\0') + "\1";
  // farbfeld, 2 x 1 RGBA at 16 bits.
  const std::string ff =
      "farbfeld" + be32(2) + be32(1) + std::string(8, '\x7F') + std::string(8, '\xFF');
  // The QOI picture is shrunk from 300 to 256 wide, and its height of 2 scales to about 1.7 and
  // rounds back to 2. The farbfeld one is small enough to keep its size, its alpha and its 16
  // bits.
  const struct {
    const char* key;
    std::string bytes;
    uint32_t w, h;
    int colour_type, depth;
  } cases[] = {{"q.dat", qoi, 256, 2, 2, 8}, {"f.dat", ff, 2, 1, 6, 16}};
  for (const auto& c : cases) {
    store(c.key, c.bytes);
    auto r = fi::read_upload_file(c.key);
    ASSERT_TRUE(r.has_value()) << r.error();
    const PngInfo info = png_info(png_of(*r));
    EXPECT_EQ(info.width, c.w) << c.key;
    EXPECT_EQ(info.height, c.h) << c.key;
    EXPECT_EQ(info.colour_type, c.colour_type) << c.key;
    EXPECT_EQ(info.depth, c.depth) << c.key;
  }
}

// What cannot be turned into a preview is answered with its stored bytes unchanged, and only the
// media type is judged from the content.
TEST_F(ReadUploadTest, OtherFilesComeBackRaw) {
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'/>";
  store("v.dat", svg);
  EXPECT_EQ(fi::read_upload_file("v.dat").value(),
            "data:image/svg+xml;base64," + common::base64_encode(svg));
  store("junk.dat", "just text");
  EXPECT_EQ(fi::read_upload_file("junk.dat").value(),
            "data:application/octet-stream;base64," +
                common::base64_encode(std::string_view("just text")));
  const std::string png = gradient(20, 20);
  // Losing 40 bytes removes the 12-byte end chunk and some of what precedes it. The signature at
  // the start survives, so the type is still image/png.
  store("cut.dat", png.substr(0, png.size() - 40));  // damaged: answered as stored
  EXPECT_EQ(fi::read_upload_file("cut.dat").value(),
            "data:image/png;base64," + common::base64_encode(png.substr(0, png.size() - 40)));
}

TEST_F(ReadUploadTest, KeysStayInsideTheUploadsFolder) {
  // Makes sure the uploads folder is there, so never.dat is missing as a file and not for want of
  // its folder.
  store("present.dat", "x");
  write(platform::join(core::app_data_dir_or_cwd(), "outside.dat"), "secret");
  write("D:\\elsewhere\\x.png", "secret");
  ASSERT_TRUE(platform::create_symlink(
      "D:\\elsewhere\\x.png", platform::join(core::app_data_dir_or_cwd(), "uploads", "link.dat"),
      false));
  struct Case {
    std::string key, expected;
  };
  const Case cases[] = {
      {"..\\outside.dat", "非法文件路径"},
      {"../outside.dat", "非法文件路径"},
      {"D:\\elsewhere\\x.png", "非法文件路径"},
      {"D:\\elsewhere\\none.png", "非法文件路径"},
      {"link.dat", "非法文件路径"},  // a link leading out is judged by its target
      {"never.dat", "文件不存在"},
  };
  for (const auto& c : cases) EXPECT_EQ(fi::read_upload_file(c.key).error(), c.expected) << c.key;
}

// The tool pages' previews of originals: fitted by the program, judged from the header first, and
// read only where the page may read.
TEST_F(ReadUploadTest, PicturePreviewsAreFittedAndJudgedBeforeDecoding) {
  app_shell::PickedPaths picked;
  const std::string wide = write("D:\\pics\\wide.png", gradient(2000, 500));
  const std::string small = write("D:\\pics\\small.jpg", gradient(40, 30, ".jpg"));
  const auto huge = test_support::zero_png(12000, 12000, 1);  // 144 megapixels in a small file
  const std::string big = write("D:\\pics\\huge.png", std::string(huge.begin(), huge.end()));
  // Exists but is left out of the picks below, so its refusal is about permission and not about a
  // missing file.
  write("D:\\pics\\never.png", gradient(20, 20));
  for (const auto& p : {wide, small, big}) picked.record(app_shell::Choice::OpenFile, p);

  struct Case {
    std::string path;
    uint32_t w, h;  // 0: refused with `error`
    std::string error;
  };
  // Here the box is 512: 2000x500 is scaled by 0.256 to 512x128. gone.png was not picked either
  // but is reported as missing, so existence is checked before the pick.
  const Case cases[] = {
      {wide, 512, 128, ""},
      {small, 40, 30, ""},  // never enlarged
      {big, 0, 0, "图片加载失败: 图片像素过多（144000000 像素），超过 50000000 像素的上限"},
      {"D:\\pics\\never.png", 0, 0, "需在本次运行中重新选择这张图片: D:\\pics\\never.png"},
      {"D:\\pics\\gone.png", 0, 0, "源文件不存在: D:\\pics\\gone.png"},
      {"\\\\srv\\share\\a.png", 0, 0, "图片路径不能是网络路径或设备路径"},
  };
  for (const auto& c : cases) {
    auto r = fi::read_picture_preview(c.path, picked);
    // A width of 0 marks a refused row. It has no picture to measure, so the loop moves on after
    // comparing the message.
    if (c.w == 0) {
      ASSERT_FALSE(r.has_value()) << c.path;
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.path << ": " << r.error();
    const PngInfo info = png_info(png_of(*r));
    EXPECT_EQ(info.width, c.w) << c.path;
    EXPECT_EQ(info.height, c.h) << c.path;
  }
}

class ShareImageTest : public ImagesTest {
 protected:
  fi::SaveDialog pick(std::optional<std::expected<std::string, std::string>> answer) {
    return [this, answer](const fi::SaveDialogRequest& r) {
      requests.push_back(r);
      return answer;
    };
  }
  // One entry for each time the dialog was opened, so an empty list proves it was not.
  std::vector<fi::SaveDialogRequest> requests;
};

TEST_F(ShareImageTest, SavesTheDecodedBytesWhereTheUserChose) {
  ASSERT_TRUE(platform::create_dir_all("D:\\Out"));  // the dialog only names places that exist
  const std::string png = gradient(8, 8);
  const std::string url = "data:image/png;base64," + common::base64_encode(png);
  auto r = fi::save_share_image("share.png", url,
                                pick(std::expected<std::string, std::string>("D:\\Out\\s.png")));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "D:\\Out\\s.png");
  // The file must equal the original bytes: the payload is decoded, not encoded again.
  EXPECT_EQ(read("D:\\Out\\s.png"), png);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].suggested_name, "share.png");
  EXPECT_EQ(requests[0].filter_name, "PNG 图片");
  EXPECT_EQ(requests[0].extensions, std::vector<std::string>{"png"});

  // Bare base64 without the data URL prefix is accepted too. "raw" is no picture, so the content
  // is not checked.
  ASSERT_TRUE(fi::save_share_image("b.png", common::base64_encode(std::string_view("raw")),
                                   pick(std::expected<std::string, std::string>("D:\\Out\\b.png")))
                  .has_value());
  EXPECT_EQ(read("D:\\Out\\b.png"), "raw");
  // A prefix with nothing after it is a valid payload of zero bytes and produces an empty file.
  ASSERT_TRUE(fi::save_share_image("e.png", "data:image/png;base64,",
                                   pick(std::expected<std::string, std::string>("D:\\Out\\e.png")))
                  .has_value());
  EXPECT_TRUE(platform::exists("D:\\Out\\e.png"));
  EXPECT_EQ(read("D:\\Out\\e.png"), "");
}

TEST_F(ShareImageTest, CancelInvalidAndUnwritable) {
  // The space makes the base64 invalid. Decoding comes before the dialog, so the user is not asked
  // for a place to save something that cannot be saved.
  EXPECT_TRUE(fi::save_share_image("a.png", "data:,QU JD", pick(std::nullopt))
                  .error()
                  .starts_with("解码失败: "));
  EXPECT_TRUE(requests.empty()) << "a bad payload never opens the dialog";
  // A cancel is a success without a path, not an error.
  EXPECT_EQ(fi::save_share_image("a.png", "QUJD", pick(std::nullopt)).value(), std::nullopt);
  EXPECT_EQ(
      fi::save_share_image("a.png", "QUJD", pick(std::unexpected(std::string("not a file path"))))
          .error(),
      "路径无效: not a file path");
  // A folder occupying the chosen name makes the write itself fail.
  ASSERT_TRUE(platform::create_dir_all("D:\\Out\\dir.png"));
  EXPECT_TRUE(
      fi::save_share_image("a.png", "QUJD",
                           pick(std::expected<std::string, std::string>("D:\\Out\\dir.png")))
          .error()
          .starts_with("写入失败: "));
}

// The commands read their arguments in the documented order and answer the documented shapes.
class ImageCommandsTest : public ImagesTest {
 protected:
  void SetUp() override {
    ImagesTest::SetUp();
    // Binds into the fixture's own table, so each test starts from the same set of commands.
    fi::bind_image_commands(table_);
  }
  // Looks the command up by name and passes JSON, so the tests cover the reading of arguments as
  // well as the work behind it.
  core::CommandResult call(const std::string& name, nlohmann::json args) {
    return test_support::call_command(table_, name, std::move(args));
  }
  core::CommandTable table_;
};

TEST_F(ImageCommandsTest, SeventeenAreBoundAsSynchronousAndThePreviewAsLong) {
  for (const char* name :
       {"create_ico", "read_upload_file", "save_share_image", "read_image_data_url",
        "get_output_dir", "reveal_path", "copy_file", "list_sticker_presets",
        "save_sticker_preset_meta", "delete_sticker_presets", "save_temp_icon",
        "save_dropped_photo", "save_upload_file", "get_uploaded_icon_path", "icon_cache_read",
        "icon_cache_write", "icon_cache_delete"}) {
    const auto* e = table_.find(name);
    // Stops here on a missing command, because the next line dereferences the pointer.
    ASSERT_NE(e, nullptr) << name;
    EXPECT_FALSE(e->is_long) << name;
  }
  // Decoding a large picture for its preview runs off the window's thread.
  ASSERT_NE(table_.find("read_picture_preview"), nullptr);
  EXPECT_TRUE(table_.find("read_picture_preview")->is_long);
  // The 17 names above and the preview make 18. A newly bound command fails this until it is given
  // its place in the test.
  EXPECT_EQ(table_.names().size(), 18u);
}

// Walks through the binding layer: how arguments are refused, how null and absent values are
// treated, and what shape the answers take.
TEST_F(ImageCommandsTest, ArgumentsAndAnswers) {
  // Bad arguments are refused before anything runs, naming the first bad one.
  auto bad_size =
      call("create_ico",
           {{"inputPath", "D:\\a.png"}, {"outputPath", "D:\\o\\a.ico"}, {"sizes", {16, -1}}});
  ASSERT_FALSE(bad_size.has_value());
  EXPECT_TRUE(bad_size.error().starts_with("invalid args `sizes` for command `create_ico`: "))
      << bad_size.error();
  auto missing = call("copy_file", {{"to", "D:\\x"}});
  EXPECT_EQ(
      missing.error(),
      "invalid args `from` for command `copy_file`: command copy_file missing required key from");

  // Null and absent optional arguments, null answers, optional text answers.
  EXPECT_EQ(call("get_output_dir", {{"kind", nullptr}}).value(),
            platform::join(profile(), "Documents", "Brindlecove", "输出"));
  // A cache miss is a null answer, not an error. The next calls write, read and delete one key in
  // that order.
  EXPECT_EQ(call("icon_cache_read", {{"key", "none.png"}}).value(), nullptr);
  EXPECT_EQ(call("icon_cache_write", {{"key", "k.png"}, {"data", "QUJD"}}).value(), nullptr);
  EXPECT_EQ(call("icon_cache_read", {{"key", "k.png"}}).value(), "data:image/png;base64,QUJD");
  EXPECT_EQ(call("icon_cache_delete", {{"key", "k.png"}}).value(), nullptr);
  // No save dialog was bound in this table, so a valid payload ends in an error that says so.
  EXPECT_EQ(call("save_share_image", {{"fileName", "a.png"}, {"base64Data", "QUJD"}}).error(),
            "路径无效: 没有可用的保存对话框");

  // The upload command needs the managed state.
  auto no_state = call("save_upload_file", {{"data", "AAABAA=="}, {"filename", "a.ico"}});
  EXPECT_TRUE(no_state.error().starts_with("state not managed")) << no_state.error();

  // An icon end to end through the table.
  const std::string in = write("D:\\P\\a.png", gradient(32, 32));
  // Inside the tools' own ICO folder, one of the places where results may be written.
  const std::string out = platform::join(profile(), "Documents\\Brindlecove\\ICO\\a.ico");
  // A null `sizes` is accepted, in contrast to the list holding -1 above.
  auto made = call("create_ico", {{"inputPath", in}, {"outputPath", out}, {"sizes", nullptr}});
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(*made, out);
}

}  // namespace
