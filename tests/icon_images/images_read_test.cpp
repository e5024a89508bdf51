// Type sniffing, strict Base64, and reading a picture the user chose: refused names and
// extensions, the size limit, links and folders.
#include <filesystem>

#include "common/text.h"
#include "icon_images/base64_strict.h"
#include "icon_images/image_read.h"
#include "icon_images/image_sniff.h"
#include "images_fixture.h"

namespace {

using namespace images_test;
using icon_images::read_image_data_url;
using icon_images::sniff_image_mime;

// Takes int values so that bytes above 0x7F can be listed without narrowing errors, and appends
// them one at a time, so zero bytes stay in the string instead of ending it as they would in a C
// string.
std::string bin(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(SniffImageMime, Table) {
  struct Case {
    std::string bytes;
    std::string_view mime;
  };
  // Takes a row past 4 bytes, so the search for a text marker runs too and must find nothing in
  // the filler.
  const std::string pad(20, 'x');
  // Several rows sit on a boundary. 196 spaces plus the 4 bytes of "<svg" end exactly at byte 200
  // and match, while one more space pushes the "g" out of range. "RIFF", four size bytes and "WEB"
  // make 11 bytes, one short of the full WebP mark.
  const Case cases[] = {
      {"", "application/octet-stream"},
      {bin({0xFF, 0xD8, 0xFF}), "application/octet-stream"},  // too short for any row
      {bin({0, 0, 1, 0}), "image/x-icon"},
      {bin({0, 0, 2, 0}) + pad, "application/octet-stream"},  // a cursor is not an icon
      {bin({0x89, 'P', 'N', 'G'}), "image/png"},
      {bin({0xFF, 0xD8, 0xFF, 0xE0}), "image/jpeg"},
      {"BM" + pad, "image/bmp"},
      {"BMxx", "image/bmp"},
      {"GIF89a" + pad, "image/gif"},
      {"RIFF" + bin({0, 0, 0, 0}) + "WEBP", "image/webp"},
      {"RIFF" + bin({0, 0, 0, 0}) + "WAVE", "application/octet-stream"},
      {"RIFF" + bin({0, 0, 0, 0}) + "WEB", "application/octet-stream"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"<?xml version='1.0'?><root/>", "image/svg+xml"},
      {bin({0xEF, 0xBB, 0xBF}) + "  <svg>", "image/svg+xml"},
      {bin({0xC3, 0x28}) + "<svg", "image/svg+xml"},  // invalid UTF-8 before the marker
      {std::string(196, ' ') + "<svg", "image/svg+xml"},
      {std::string(197, ' ') + "<svg", "application/octet-stream"},  // past the first 200 bytes
      {"<SVG>", "application/octet-stream"},
      {"<svg", "application/octet-stream"},  // exactly 4 bytes skip the text test
      {"icns" + pad, "image/icns"},
      {"II*" + bin({0}) + pad, "application/octet-stream"},  // TIFF has no row
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_image_mime(bytes_of(c.bytes)), c.mime) << c.bytes;
}

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string text;
    bool ok;
    std::string decoded;
  };
  const Case cases[] = {
      {"", true, ""},
      {"QQ==", true, "A"},
      {"QUI=", true, "AB"},
      {"QUJD", true, "ABC"},
      {"QUJDRA==", true, "ABCD"},
      {"+/+/", true, bin({0xFB, 0xFF, 0xBF})},
      {"QQ", false, ""},  // padding required
      {"QQ=", false, ""},
      {"QQ===", false, ""},
      {"QR==", false, ""},  // bits left over must be zero
      {"QUJ=", false, ""},
      {"QU JD", false, ""},  // white space inside
      {"QU\nJD", false, ""},
      {" QUJD", false, ""},     // the plain decoder does not trim
      {"-_8=", false, ""},      // URL-safe letters
      {"QQ==QQ==", false, ""},  // padding in the middle
      {"=QUJ", false, ""},
      {"====", false, ""},
      {"QUJD\x80", false, ""},
  };
  for (const auto& c : cases) {
    auto r = common::base64_decode(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // Both conditions are needed: EXPECT_EQ above does not stop the test, so a row with the wrong
    // outcome still gets here, and its result must not be dereferenced or compared.
    if (r && c.ok) {
      EXPECT_EQ(text_of(*r), c.decoded) << c.text;
    }
    // The wording of the message is left open; a refusal just has to give one.
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

TEST(Base64, DataArgumentsAreTrimmedAtTheEndsOnly) {
  EXPECT_EQ(text_of(icon_images::decode_data_argument("  QUJD\r\n").value()), "ABC");
  // U+3000 and U+00A0 take more than one byte each in UTF-8, so trimming ASCII white space alone
  // would fail here.
  EXPECT_EQ(text_of(icon_images::decode_data_argument("\u3000QUJD\u00A0").value()), "ABC");
  EXPECT_FALSE(icon_images::decode_data_argument("QU\nJD").has_value());
}

TEST(Base64, EncodeRoundTrip) {
  const std::string all = [] {
    std::string s;
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
    return s;
  }();
  // 0 to 5 cover each remainder modulo 3 and so each padding form. 255 bytes fill whole groups,
  // and 256 leave one byte over, which ends in "==".
  for (size_t n : {0, 1, 2, 3, 4, 5, 255, 256}) {
    const std::string part = all.substr(0, n);
    const std::string enc = common::base64_encode(part);
    EXPECT_EQ(enc.size() % 4, 0u);
    EXPECT_EQ(text_of(common::base64_decode(enc).value()), part) << n;
  }
  // A fixed expected text is needed as well, because a round trip would still pass if encoder and
  // decoder shared the same wrong alphabet.
  EXPECT_EQ(common::base64_encode(std::string_view("ABCD")), "QUJDRA==");
}

class ReadImageDataUrl : public ImagesTest {
 protected:
  // The 8-byte PNG signature and three arbitrary bytes. It holds no image chunks, so the tests
  // that accept it rely on the reader judging the leading bytes without decoding the picture.
  const std::string png_ = bin({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3});
};

TEST_F(ReadImageDataUrl, PictureComesBackWhole) {
  const std::string path = write("D:\\Pictures\\Photo.PNG", png_);
  auto r = read_image_data_url(path);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "data:image/png;base64," + common::base64_encode(png_));

  const std::string bmp = write("D:\\Pictures\\any.bmp", "BM whatever follows");
  EXPECT_EQ(
      read_image_data_url(bmp).value(),
      "data:image/bmp;base64," + common::base64_encode(std::string_view("BM whatever follows")));
}

// Rows expecting not_usable carry good PNG bytes, so only the path can cause the refusal. Rows
// expecting not_picture have a harmless name, so only the content can. The SVG row shows that the
// reader is narrower than the sniffer, which does recognise SVG.
TEST_F(ReadImageDataUrl, RefusalTable) {
  const std::string not_usable = "该文件不是可用图片";
  const std::string not_picture = "该文件不是有效图片，已拒绝读取";
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg'></svg>";
  struct Case {
    std::string path;
    std::string content;   // written unless the path is a folder or missing
    std::string expected;  // "" = accepted
  };
  // Matching ignores case and looks beyond the last extension: "master.KEY.png" is refused
  // although it ends in .png. It is not a plain prefix match, since "x.envy" passes.
  const Case cases[] = {
      {"D:\\P\\a.json", png_, not_usable},
      {"D:\\P\\a.log", png_, not_usable},
      {"D:\\P\\a.DAT", png_, not_usable},
      {"D:\\P\\a.png.key", png_, not_usable},
      {"D:\\P\\a.Config", png_, not_usable},
      {"D:\\P\\.env", png_, ""},  // a leading dot alone is no extension
      {"D:\\P\\..env", png_, not_usable},
      {"D:\\P\\x.envy", png_, ""},
      {"D:\\Home\\NetRC-backup\\a.png", png_, not_usable},  // folder names count too
      {"D:\\Home\\keys\\ID_RSA.png", png_, not_usable},
      {"D:\\Home\\master.KEY.png", png_, not_usable},
      {"D:\\Home\\my_htpasswd\\a.png", png_, not_usable},
      {"D:\\P\\cursor.png", bin({0, 0, 2, 0, 1, 1, 1, 1}), not_picture},
      {"D:\\P\\vector.png", svg, not_picture},
      {"D:\\P\\scan.tif", "II*" + bin({0}) + "rest", not_picture},
      {"D:\\P\\three.jpg", bin({0xFF, 0xD8, 0xFF}), not_picture},
      {"D:\\P\\empty.png", "", not_picture},
  };
  for (const auto& c : cases) {
    write(c.path, c.content);
    auto r = read_image_data_url(c.path);
    // The streamed r.error() is evaluated only when the expectation fails, so it is not called on
    // a result that holds a value.
    if (c.expected.empty())
      EXPECT_TRUE(r.has_value()) << c.path << ": " << r.error();
    else
      EXPECT_EQ(r ? std::string("accepted") : r.error(), c.expected) << c.path;
  }
}

TEST_F(ReadImageDataUrl, PathRefusalsComeBeforeAnyRead) {
  ASSERT_TRUE(platform::create_dir_all("D:\\P\\folder.png"));
  write("D:\\P\\real.png", png_);
  write("D:\\P\\com1.png", png_);
  // Maps the share onto the folder holding real.png, so the \\srv\s row names an existing picture
  // and its refusal cannot be put down to a missing file.
  platform::set_share({"srv", "s", host("D:\\P")});
  ASSERT_TRUE(platform::create_symlink("D:\\P\\real.png", "D:\\P\\link.png", false));
  struct Case {
    std::string path, expected;
  };
  // The ".." row also leads back to real.png, and com1.png was really written above, so both are
  // refused for how the path is spelled.
  const Case cases[] = {
      {"", "图片路径非法"},
      {"  ", "图片路径非法"},
      {"D:\\P\\..\\P\\real.png", "图片路径包含路径穿越（..），已拒绝"},
      {"P\\real.png", "图片路径必须是绝对路径"},
      {"D:\\P\\missing.png", "图片不存在"},
      {"D:\\P\\link.png", "不支持通过符号链接读取图片"},
      {"D:\\P\\folder.png", "图片路径不是文件"},
      // By their text, before anything is asked: the device form names the same picture.
      {"\\\\.\\D:\\P\\real.png", "图片路径不能是网络路径或设备路径"},
      {"\\\\srv\\s\\real.png", "图片路径不能是网络路径或设备路径"},
      {"\\\\.\\pipe\\x.png", "图片路径不能是网络路径或设备路径"},
      {"D:\\P\\com1.png", "图片路径不能是网络路径或设备路径"},
  };
  for (const auto& c : cases) {
    auto r = read_image_data_url(c.path);
    // Folding success into the word "accepted", which no row expects, makes an unexpected success
    // fail with a readable message instead of reading an error that is not there.
    EXPECT_EQ(r ? std::string("accepted") : r.error(), c.expected) << c.path;
  }
}

TEST_F(ReadImageDataUrl, SizeLimitIsInclusive) {
  // Sparse files: the limit is judged from the metadata, so the larger one is never read.
  const std::string at_limit = write("D:\\P\\limit.png", png_);
  const std::string over = write("D:\\P\\over.png", png_);
  // Growing the file appends zero bytes and keeps the PNG signature in front, so the type check
  // still passes. resize_file works on the real file system, hence host().
  std::filesystem::resize_file(host(at_limit), icon_images::kMaxImageReadBytes);
  std::filesystem::resize_file(host(over), icon_images::kMaxImageReadBytes + 1);
  auto ok = read_image_data_url(at_limit);
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // 62,914,560 is 60 * 1024 * 1024 and divides by 3, so there is no padding: 20,971,520 groups
  // give 83,886,080 characters after the prefix. The literal also pins the limit, so changing the
  // constant alone breaks this line.
  EXPECT_EQ(ok->size(), std::string("data:image/png;base64,").size() + 62'914'560 / 3 * 4);
  EXPECT_EQ(read_image_data_url(over).error(), "图片过大（超过 60MB）");
}

}  // namespace
