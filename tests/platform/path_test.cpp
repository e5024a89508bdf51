// Lexical Windows path handling: parsing, joining, clean-up, comparison and name checks.
#include <gtest/gtest.h>

#include "platform/path.h"

namespace platform {
namespace {

struct ParseCase {
  const char* text;
  PathKind kind;
  char drive;
  const char* server;
  const char* share;
  bool has_root;
  std::vector<std::string> parts;
};

TEST(PathParse, Table) {
  const ParseCase cases[] = {
      {"C:\\Users\\a", PathKind::DriveAbsolute, 'C', "", "", true, {"Users", "a"}},
      {"c:/Users//a/", PathKind::DriveAbsolute, 'C', "", "", true, {"Users", "a"}},
      {"C:foo\\bar", PathKind::DriveRelative, 'C', "", "", false, {"foo", "bar"}},
      {"C:", PathKind::DriveRelative, 'C', "", "", false, {}},
      {"\\foo", PathKind::RootRelative, 0, "", "", true, {"foo"}},
      {"a\\b", PathKind::Relative, 0, "", "", false, {"a", "b"}},
      {"..\\x", PathKind::Relative, 0, "", "", false, {"..", "x"}},
      {"\\\\server\\share\\dir", PathKind::Unc, 0, "server", "share", true, {"dir"}},
      {"//server/share", PathKind::Unc, 0, "server", "share", false, {}},
      {"\\\\?\\C:\\a\\b", PathKind::VerbatimDrive, 'C', "", "", true, {"a", "b"}},
      {"\\\\?\\d:\\", PathKind::VerbatimDrive, 'D', "", "", true, {}},
      {"\\\\?\\UNC\\srv\\sh\\x", PathKind::VerbatimUnc, 0, "srv", "sh", true, {"x"}},
      {"\\\\?\\Volume{1234}\\x", PathKind::Verbatim, 0, "", "", true, {"x"}},
      {"\\\\.\\COM1", PathKind::Device, 0, "", "", false, {}},
      // verbatim paths do not treat '/' as a separator
      {"\\\\?\\C:\\a/b", PathKind::VerbatimDrive, 'C', "", "", true, {"a/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedPath p = parse_path(c.text);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.drive, c.drive);
    EXPECT_EQ(p.server, c.server);
    EXPECT_EQ(p.share, c.share);
    EXPECT_EQ(p.has_root, c.has_root);
    EXPECT_EQ(p.parts, c.parts);
  }
}

TEST(PathParse, AbsoluteMeansPrefixAndRoot) {
  EXPECT_TRUE(is_absolute("C:\\"));
  EXPECT_TRUE(is_absolute("C:/x"));
  EXPECT_TRUE(is_absolute("\\\\s\\h"));
  EXPECT_TRUE(is_absolute("\\\\?\\C:\\x"));
  EXPECT_FALSE(is_absolute("C:x"));
  EXPECT_FALSE(is_absolute("\\x"));
  EXPECT_FALSE(is_absolute("x"));
  EXPECT_FALSE(is_absolute(""));
}

TEST(PathJoin, Table) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"C:\\a", "b", "C:\\a\\b"},
      {"C:\\a\\", "b", "C:\\a\\b"},
      {"C:\\a", "D:\\x", "D:\\x"},  // absolute right side replaces
      {"C:\\a", "\\\\s\\h\\x", "\\\\s\\h\\x"},
      {"C:\\a\\b", "\\x", "C:\\x"},  // root-relative keeps only the drive
      {"\\\\?\\C:\\a", "\\x", "\\\\?\\C:\\x"},
      {"\\\\s\\h\\a", "\\x", "\\\\s\\h\\x"},
      {"C:\\a", "D:y", "D:y"},
      {"C:", "x", "C:x"},
      {"a", "b", "a\\b"},
      {"", "b", "b"},
      {"\\\\?\\C:\\a", "b/../c", "\\\\?\\C:\\a\\c"},  // verbatim: the pushed part is cleaned
  };
  for (auto& [base, rel, want] : cases) {
    SCOPED_TRACE(std::string(base) + " + " + rel);
    EXPECT_EQ(join(base, rel), want);
  }
  EXPECT_EQ(join("C:\\a", "b", "c.txt"), "C:\\a\\b\\c.txt");
}

TEST(PathNormalize, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:/a//b/./c/", "C:\\a\\b\\c"},
      {"C:\\a\\..\\..\\b", "C:\\b"},  // never above the root
      {"C:\\", "C:\\"},
      {"c:\\A\\.", "C:\\A"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\\\srv\\share\\x\\..", "\\\\srv\\share\\"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      // A device path's root is "\\.\" alone: ".." after the drive leaves it.
      {"\\\\.\\C:\\a\\..\\b", "\\\\.\\C:\\b"},
      {"\\\\.\\C:\\a\\..", "\\\\.\\C:\\"},
      {"\\\\.\\C:", "\\\\.\\C:"},  // the volume, not its root folder
      {"\\\\.\\C:\\..\\UNC\\host\\s\\x\\f", "\\\\.\\UNC\\host\\s\\x\\f"},
      {"//./C:/../PIPE/x", "\\\\.\\PIPE\\x"},
      {"\\\\.\\C:\\..\\..\\..", "\\\\.\\"},
  };
  for (auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(normalize(in), want);
    EXPECT_EQ(normalize(normalize(in)), normalize(in));
  }
}

// Normalising its own result changes nothing, and a relative path stays relative.
TEST(PathNormalize, IsStableAndKeepsTheKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"\\\\s\\\\", "\\\\s\\\\"},  // a share with an empty name
      {"\\\\s\\\\x\\..", "\\\\s\\\\"},
      {"\\\\s\\", "\\\\s"},
      {"\\\\\\\\", "\\\\\\\\"},  // neither server nor share
      {".\\t:x", ".\\t:x"},      // not the drive-relative "t:x"
      {"a\\..\\t:x\\y", ".\\t:x\\y"},
      {"./C:", ".\\C:"},
      {"\\t:x", "\\t:x"},
      {"C:t:x", "C:t:x"},
  };
  for (auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    std::string once = normalize(in);
    EXPECT_EQ(once, want);
    EXPECT_EQ(normalize(once), once);
    PathKind k = path_kind(in);
    EXPECT_EQ(path_kind(once), k);
  }
}

TEST(PathParts, ParentNameStemExtension) {
  EXPECT_EQ(parent("C:\\a\\b.txt"), "C:\\a");
  EXPECT_EQ(parent("C:\\a"), "C:\\");
  EXPECT_EQ(parent("C:\\"), "");
  EXPECT_EQ(parent("\\\\?\\C:\\a"), "\\\\?\\C:\\");
  EXPECT_EQ(file_name("C:\\a\\b.tar.gz"), "b.tar.gz");
  EXPECT_EQ(file_name("C:\\"), "");
  EXPECT_EQ(file_stem("C:\\a\\b.tar.gz"), "b.tar");
  EXPECT_EQ(extension("C:\\a\\b.tar.GZ"), "GZ");
  EXPECT_EQ(extension("C:\\a\\.hidden"), "");
  EXPECT_EQ(file_stem("C:\\a\\.hidden"), ".hidden");
  EXPECT_EQ(extension("C:\\a\\noext"), "");
}

TEST(PathCompare, CaseInsensitiveAndComponentWise) {
  EXPECT_TRUE(path_equals("C:\\Photos", "c:\\photos\\"));
  EXPECT_TRUE(path_equals("\\\\?\\C:\\Photos", "C:/PHOTOS"));
  EXPECT_TRUE(path_equals("C:\\Ärger", "c:\\ärger"));
  EXPECT_TRUE(path_equals("C:\\ДОК", "c:\\док"));
  EXPECT_FALSE(path_equals("C:\\a", "D:\\a"));
  EXPECT_TRUE(path_starts_with("C:\\Windows\\System32", "c:\\windows"));
  EXPECT_TRUE(path_starts_with("C:\\Windows", "C:\\Windows\\"));
  EXPECT_FALSE(path_starts_with("C:\\WindowsApps\\x", "C:\\Windows"));  // not a text prefix
  EXPECT_TRUE(path_starts_with("\\\\?\\UNC\\srv\\sh\\x", "\\\\SRV\\sh"));
  EXPECT_FALSE(path_starts_with("\\\\.\\C:\\..\\UNC\\srv\\sh\\x", "\\\\.\\C:\\"));
  EXPECT_TRUE(path_starts_with("\\\\.\\C:\\a\\..\\b", "\\\\.\\c:\\"));
  EXPECT_EQ(to_lower("ABC Äß Ω"), "abc äß ω");
  EXPECT_EQ(to_upper("abc äö ω"), "ABC ÄÖ Ω");
}

TEST(PathVerbatim, StripAndDriveRoot) {
  EXPECT_EQ(strip_verbatim("\\\\?\\C:\\a"), "C:\\a");
  EXPECT_EQ(strip_verbatim("\\\\?\\UNC\\s\\h\\x"), "\\\\s\\h\\x");
  EXPECT_EQ(strip_verbatim("C:\\a"), "C:\\a");
  EXPECT_EQ(strip_verbatim("\\\\?\\Volume{x}\\a"), "\\\\?\\Volume{x}\\a");
  // The short form of a server named "?" or "." would read as a verbatim or device path.
  EXPECT_EQ(strip_verbatim("\\\\?\\UNC\\?\\h\\x"), "\\\\?\\UNC\\?\\h\\x");
  EXPECT_EQ(strip_verbatim("\\\\?\\UNC\\.\\h"), "\\\\?\\UNC\\.\\h");
  EXPECT_TRUE(path_starts_with("\\\\?\\UNC\\?\\UNC\\a\\b", "\\\\?\\UNC\\?\\UNC\\a"));
  EXPECT_EQ(drive_root("d:\\x\\y"), "D:\\");
  EXPECT_EQ(drive_root("\\\\?\\e:\\x"), "E:\\");
  EXPECT_EQ(drive_root("\\\\s\\h\\x"), "");
}

TEST(PathNames, Validity) {
  const std::pair<const char*, bool> cases[] = {
      {"photo.png", true},  {"中文 名字.ico", true}, {"a<b", false},    {"a:b", false},
      {"a|b", false},       {"a?", false},           {"a*", false},     {"tab\t", false},
      {"trailing.", false}, {"trailing ", false},    {"CON", false},    {"con.txt", false},
      {"COM1", false},      {"LPT9.log", false},     {"CONSOLE", true}, {"COM10", true},
      {"", false},          {"..", false},
  };
  for (auto& [name, ok] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_valid_file_name(name), ok);
  }
  // Windows takes the superscript digits one to three for port numbers too.
  for (const char* name : {"COM\u00B9", "com\u00B2.ico", "Lpt\u00B3 .txt", "LPT\u00B9"})
    EXPECT_FALSE(is_valid_file_name(name)) << name;
  for (const char* name : {"COM\u2074", "COM\u00B9\u00B9"})
    EXPECT_TRUE(is_valid_file_name(name)) << name;
  EXPECT_TRUE(is_valid_file_name(std::string(255, 'a')));
  EXPECT_FALSE(is_valid_file_name(std::string(256, 'a')));
}

// The form a path's text gives, judged before anything touches it: shares connect, devices and
// pipes answer.
TEST(PathForms, Table) {
  const std::pair<const char*, PathForm> cases[] = {
      {"C:\\Users\\a\\x.ico", PathForm::Local},
      {"c:/Users/a", PathForm::Local},
      {"\\\\?\\C:\\Users\\a", PathForm::Local},
      {"\\\\?\\C:\\a\\NUL", PathForm::Local},  // verbatim: a plain name
      {"\\\\srv\\s\\x.ico", PathForm::Network},
      {"//srv/s/x.ico", PathForm::Network},
      {"\\\\srv\\pipe\\x", PathForm::Network},
      {"\\\\?\\UNC\\srv\\s\\x.ico", PathForm::Network},
      {"\\\\.\\pipe\\x", PathForm::Device},
      {"\\\\.\\C:", PathForm::Device},
      {"\\\\.\\C:\\Users\\a\\x.ico", PathForm::Device},
      {"//./pipe/x", PathForm::Device},
      {"//?/C:/x", PathForm::Device},
      {"\\\\?\\pipe\\x", PathForm::Device},
      {"\\\\?\\Volume{1234}\\x", PathForm::Device},
      {"\\\\?\\GLOBALROOT\\Device\\x", PathForm::Device},
      {"C:\\Users\\a\\nul", PathForm::Device},
      {"C:\\Users\\a\\COM1.txt", PathForm::Device},
      {"C:\\Users\\a\\conout$", PathForm::Device},
      {"C:\\Users\\a\\Nul .png", PathForm::Device},
      {"C:\\con\\x.ico", PathForm::Local},  // only the last name is taken for a device
      {"C:\\Users\\a\\console.ico", PathForm::Local},
      {"C:x.ico", PathForm::Relative},
      {"\\x.ico", PathForm::Relative},
      {"x.ico", PathForm::Relative},
      {"prn", PathForm::Device},
      {"C:\\Users\\a\\COM\u00B9.ico", PathForm::Device},
      // Object-manager paths reach shares and devices whatever the rest reads like.
      {"\\??\\UNC\\srv\\s\\x.ico", PathForm::Device},
      {"\\??\\C:\\Users\\a", PathForm::Device},
      {"/?\?/UNC/srv/s/x.ico", PathForm::Device},
      // Verbatim: passed on as written, so "." and ".." are no names on a drive, and '/' no
      // separator.
      {"\\\\?\\C:\\..\\x", PathForm::Device},
      {"\\\\?\\C:\\a\\.\\b", PathForm::Device},
      {"\\\\?\\C:\\a\\. .\\b", PathForm::Device},
      {"\\\\?\\C:\\a/../../x", PathForm::Device},
      {"\\\\?\\C:\\a\\x..y\\...b", PathForm::Local},
  };
  for (auto& [text, form] : cases) EXPECT_EQ(path_form(text), form) << text;
}

// A drive's device spelling counts as the drive only while it reaches nothing else: Windows
// normalises it with "\\.\" alone as the root (a ".." leaves the drive for a share or a pipe),
// and a device name in the last place is the device.
TEST(PathForms, DriveDeviceSpellings) {
  const std::pair<const char*, bool> cases[] = {
      {"\\\\.\\C:\\Users\\a", true},
      {"//./c:/Users/a", true},
      {"//?/C:/Users/a", true},
      {"\\\\.\\D:\\", true},
      {"\\\\.\\C:\\a\\x..y\\...b", true},  // dots inside names climb nowhere
      {"\\\\.\\C:\\Users\\console.ico", true},
      {"\\\\.\\C:\\con\\x.ico", true},  // only the last name is taken for a device
      // A device in the last place.
      {"\\\\.\\C:\\dir\\CON", false},
      {"\\\\.\\C:\\dir\\COM1", false},
      {"\\\\.\\C:\\dir\\nul.txt", false},
      {"\\\\.\\C:\\dir\\Lpt9 .log", false},
      {"\\\\.\\C:\\dir\\CONOUT$", false},
      {"//./C:/dir/com\u00B9.ico", false},
      // Out of the drive.
      {"\\\\.\\C:\\..\\UNC\\host\\s\\x\\f", false},
      {"//./C:/../UNC/host/s/x/f", false},
      {"\\\\.\\C:\\..\\PIPE\\x", false},
      {"\\\\.\\C:\\a\\..\\..\\D:\\x", false},
      {"//?/C:/../UNC/host/s/x", false},
      {"\\\\.\\C:\\a\\.\\b", false},
      {"\\\\.\\C:\\. .\\..\\x", false},  // trims to "." and ".."
      {"\\\\.\\C:\\...\\x", false},
      // Not a drive at all.
      {"\\\\.\\C:", false},  // the volume itself
      {"\\\\.\\pipe\\x", false},
      {"\\\\.\\UNC\\srv\\s\\x", false},
      {"\\\\.\\PhysicalDrive0", false},
      {"\\\\.\\GLOBALROOT\\Device\\x", false},
      {"\\\\.\\C:x\\y", false},
      {"\\\\.\\1:\\x", false},
      {"\\??\\C:\\x", false},
  };
  for (auto& [text, drive] : cases) {
    EXPECT_EQ(is_drive_device_path(text), drive) << text;
    EXPECT_EQ(path_form(text), PathForm::Device) << text;
  }
  // Drive paths by their own form.
  EXPECT_FALSE(is_drive_device_path("\\\\?\\C:\\x"));
  EXPECT_FALSE(is_drive_device_path("C:\\x"));
}

}  // namespace
}  // namespace platform
