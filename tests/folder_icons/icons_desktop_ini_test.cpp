/*
 * Checks how desktop.ini is written and read back. The writer tests compare exact bytes and
 * attributes for a new file, a file with other entries to keep and a write that fails midway. The
 * reader tests run tables of raw bytes and small files through read_text_auto, which picks the
 * encoding, and read_icon_resource, which takes the icon path out of the text. Expected UTF-16 is
 * built by a local helper, so an error in the program's encoder cannot hide itself.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "folder_icons/desktop_ini.h"
#include "icons_fixture.h"

namespace icons_test {
namespace {

using namespace folder_icons;

// ASCII text as UTF-16LE, spelled out independently of the writer's encoder.
std::string ascii16(std::string_view s) {
  std::string out;
  for (char c : s) {
    // Low byte first, then a zero high byte: 'a' becomes 61 00. This holds for ASCII only.
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class DesktopIni : public IconsTest {};

TEST_F(DesktopIni, WrittenBytesAreExactlyTheProgramsLayout) {
  mkdir("D:\\Photos");
  ASSERT_TRUE(write_folder_desktop_ini("\\\\?\\D:\\Photos", "D:\\icons\\a.ico"));
  const std::string bytes = read("D:\\Photos\\desktop.ini");
  const std::string expected =
      "\xFF\xFE" + ascii16("[.ShellClassInfo]\r\nIconResource=\"D:\\icons\\a.ico\",0\r\n");
  // 2 bytes of byte order mark plus 52 characters of 2 bytes each: 19 for the section line and 33
  // for the icon line, line ends included.
  EXPECT_EQ(bytes.size(), 106u);
  EXPECT_EQ(bytes, expected);
  // Exact equality, so no attribute other than System and Hidden may remain on the file.
  EXPECT_EQ(attrs("D:\\Photos\\desktop.ini"), kExpectedHidden);
  EXPECT_FALSE(platform::exists("D:\\Photos\\desktop.ini.tmp"));
}

TEST_F(DesktopIni, NonAsciiPathsBecomeUtf16WithSurrogatePairs) {
  const std::string text = desktop_ini_text("D:\\图\\\U0001F600.ico");
  const std::string bytes = encode_ini_utf16(text);
  // 图 is U+56FE; the emoji is the pair D83D DE00.
  EXPECT_NE(bytes.find(std::string("\xFE\x56", 2)), std::string::npos);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits give D83D and its lower ten DE00, stored
  // low byte first. The length 4 is passed because the text holds a zero byte, at which a plain
  // literal would end.
  EXPECT_NE(bytes.find(std::string("\x3D\xD8\x00\xDE", 4)), std::string::npos);
  mkdir("D:\\图");
  ASSERT_TRUE(write_folder_desktop_ini("D:\\图", "D:\\图\\\U0001F600.ico"));
  EXPECT_EQ(read_icon_resource("D:\\图"), "D:\\图\\\U0001F600.ico");
}

TEST_F(DesktopIni, ReadOnlyHiddenSystemFileIsReplaced) {
  mkdir("D:\\A");
  write("D:\\A\\desktop.ini", "[.ShellClassInfo]\r\nIconResource=C:\\old.ico,0\r\n");
  ASSERT_TRUE(
      platform::set_attributes("D:\\A\\desktop.ini", platform::kAttrReadonly | kExpectedHidden));
  ASSERT_TRUE(write_folder_desktop_ini("D:\\A", "D:\\new.ico"));
  EXPECT_EQ(read("D:\\A\\desktop.ini"),
            "\xFF\xFE" + ascii16("[.ShellClassInfo]\r\nIconResource=\"D:\\new.ico\",0\r\n"));
  // The read-only bit of the old file is not carried over to the new one.
  EXPECT_EQ(attrs("D:\\A\\desktop.ini"), kExpectedHidden);
}

TEST_F(DesktopIni, OtherEntriesOfAnExistingFileAreKept) {
  mkdir("D:\\Docs");
  write("D:\\Docs\\desktop.ini",
        encode_ini_utf16("; comment\r\n[.ShellClassInfo]\r\nLocalizedResourceName=@x.dll,-2\r\n"
                         "IconResource=C:\\old.ico,3\r\nIconFile=C:\\old.ico\r\nIconIndex=3\r\n"
                         "InfoTip=Tip\r\n[ViewState]\r\nMode=4\r\n"));
  ASSERT_TRUE(write_folder_desktop_ini("D:\\Docs", "D:\\n.ico"));
  // The new icon line goes first in its section and replaces the old IconResource, IconFile and
  // IconIndex, so icon index 3 gives way to 0. The other entries keep their order, the comment
  // line is dropped and a blank line separates the sections.
  EXPECT_EQ(read_text_auto("D:\\Docs\\desktop.ini"),
            "[.ShellClassInfo]\r\nIconResource=\"D:\\n.ico\",0\r\nLocalizedResourceName=@x.dll,-2"
            "\r\nInfoTip=Tip\r\n\r\n[ViewState]\r\nMode=4\r\n");
  // A file without the section gains it in front.
  mkdir("D:\\V");
  // Plain text with bare line feeds goes in; the rewritten file has CRLF line ends throughout.
  write("D:\\V\\desktop.ini", "[ViewState]\nMode=4\n");
  ASSERT_TRUE(write_folder_desktop_ini("D:\\V", "D:\\n.ico"));
  EXPECT_EQ(read_text_auto("D:\\V\\desktop.ini"),
            "[.ShellClassInfo]\r\nIconResource=\"D:\\n.ico\",0\r\n\r\n[ViewState]\r\nMode=4\r\n");
}

TEST_F(DesktopIni, FailedWriteLeavesTheOldFileAsItWas) {
  mkdir("D:\\A");
  const std::string old = encode_ini_utf16("[.ShellClassInfo]\r\nInfoTip=keep me\r\n");
  write("D:\\A\\desktop.ini", old);
  ASSERT_TRUE(platform::set_attributes("D:\\A\\desktop.ini", kExpectedHidden));
  // No write may grow a file past 8 bytes while the limit holds.
  std::signal(SIGXFSZ, SIG_IGN);
  // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the process.
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // Only the soft limit is lowered, since a process may raise that again up to its hard limit.
  // Eight bytes hold the mark and three characters, so the write fails partway.
  small.rlim_cur = 8;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit is restored before any check, because it applies to the whole process, including a
  // test log written to a file.
  auto r = write_folder_desktop_ini("D:\\A", "D:\\new.ico");
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("写入 desktop.ini 失败: ")) << r.error();
  EXPECT_EQ(read("D:\\A\\desktop.ini"), old);
  EXPECT_EQ(attrs("D:\\A\\desktop.ini"), kExpectedHidden);
  EXPECT_FALSE(platform::exists("D:\\A\\desktop.ini.tmp"));
}

TEST_F(DesktopIni, AttributeSteps) {
  mkdir("D:\\A");
  ASSERT_TRUE(platform::set_attributes("D:\\A", platform::kAttrHidden));
  ASSERT_TRUE(set_folder_readonly("D:\\A"));
  // The mask keeps the low eight attribute bits. Hidden must survive, so read-only is added to the
  // existing attributes and does not replace them.
  EXPECT_EQ(attrs("D:\\A") & 0xFF,
            platform::kAttrDirectory | platform::kAttrHidden | platform::kAttrReadonly);
  EXPECT_EQ(set_folder_readonly("D:\\none").error(), "获取文件属性失败");
  write("D:\\A\\desktop.ini", "x");
  EXPECT_TRUE(hide_desktop_ini("D:\\A\\desktop.ini"));
  EXPECT_EQ(attrs("D:\\A\\desktop.ini"), kExpectedHidden);
  EXPECT_FALSE(hide_desktop_ini("D:\\A\\none.ini"));
}

TEST_F(DesktopIni, ReadTextAutoDecodesEveryEncoding) {
  // A byte order mark makes decoding strict: bad UTF-16 or UTF-8 after it gives no text at all.
  // Without a mark, UTF-16 is recognised unless it would contain a NUL; other bytes are read as
  // UTF-8, with each invalid byte becoming U+FFFD. A big-endian mark is not recognised, so its two
  // bytes end up as two such characters.
  struct Case {
    const char* name;
    // Some literals are split after a hex escape, because a following letter such as 'a' would be
    // taken as another hex digit.
    std::string bytes;
    // No value means the file gives no text, which differs from an empty text: a file with only
    // the UTF-16 mark reads as "".
    std::optional<std::string> text;
  } cases[] = {
      {"one byte", "a", std::nullopt},
      {"bare mark", "\xFF\xFE", ""},
      {"utf16 with mark", "\xFF\xFE" + ascii16("ab") + std::string("\x3D\xD8\x00\xDE", 4),
       "ab\U0001F600"},
      {"odd last byte ignored", "\xFF\xFE" + ascii16("ab") + "x", "ab"},
      {"unpaired surrogate", "\xFF\xFE" + std::string("\x00\xD8", 2), std::nullopt},
      {"utf8 with mark",
       "\xEF\xBB\xBF"
       "abc",
       "abc"},
      {"bad utf8 after mark",
       "\xEF\xBB\xBF"
       "a\xFF",
       std::nullopt},
      {"utf16 without mark", ascii16("[x]\r\n"), "[x]\r\n"},
      {"utf8 of even length", "abcd", "abcd"},
      {"utf16 holding NUL", ascii16("a") + std::string("\0\0", 2) + ascii16("bc"),
       std::string("a\0\0\0b\0c\0", 8)},
      {"legacy code page", "D:\\\xB9\xFA.ico", "D:\\\uFFFD\uFFFD.ico"},
      {"big-endian mark",
       std::string("\xFE\xFF\x00"
                   "a\x00"
                   "b",
                   6),
       "\uFFFD\uFFFD" + std::string("\0a\0b", 4)},
  };
  for (const auto& c : cases) {
    write("D:\\t.ini", c.bytes);
    EXPECT_EQ(read_text_auto("D:\\t.ini"), c.text) << c.name;
  }
  EXPECT_EQ(read_text_auto("D:\\missing.ini"), std::nullopt);
}

TEST_F(DesktopIni, ReadIconResourceTakesThePathOutOfTheFirstIconLine) {
  // The first IconResource line counts, whatever section it is in, and the key must match in case.
  // Quotes go, and so does a final comma with a plain number: D:\a,b\c.ico,5 gives D:\a,b\c.ico,
  // while ",-3" stays part of the result. IconFile is not consulted, and an empty value gives an
  // empty path, not a missing one.
  struct Case {
    std::string file;
    std::optional<std::string> icon;
  } cases[] = {
      {"[.ShellClassInfo]\r\nIconResource=\"D:\\x\\a.ico\",0\r\n", "D:\\x\\a.ico"},
      {"[.ShellClassInfo]\nIconResource=D:\\x\\a.ico,0\n", "D:\\x\\a.ico"},
      {"[.ShellClassInfo]\nIconResource=D:\\x\\a.ico", "D:\\x\\a.ico"},
      {"[.ShellClassInfo]\n  IconResource= \"D:\\x\\a.ico\" \n", "D:\\x\\a.ico"},
      {"[.ShellClassInfo]\nIconResource=%SystemRoot%\\system32\\imageres.dll,-3\n",
       "%SystemRoot%\\system32\\imageres.dll,-3"},
      {"[.ShellClassInfo]\nIconResource=D:\\a,b\\c.ico,5\n", "D:\\a,b\\c.ico"},
      {"IconResource=D:\\out.ico\n[Other]\nIconResource=D:\\second.ico\n", "D:\\out.ico"},
      {"[.ShellClassInfo]\niconresource=D:\\x.ico\n", std::nullopt},
      {"[.ShellClassInfo]\nIconFile=D:\\x.ico\n", std::nullopt},
      {"[.ShellClassInfo]\nIconResource=\n", ""},
  };
  mkdir("D:\\F");
  for (const auto& c : cases) {
    write("D:\\F\\desktop.ini", c.file);
    EXPECT_EQ(read_icon_resource("D:\\F"), c.icon) << c.file;
  }
  EXPECT_EQ(read_icon_resource("D:\\nowhere"), std::nullopt);
}

}  // namespace
}  // namespace icons_test
