// Files, folders and attributes with Windows' rules.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/xattr.h>

#include <algorithm>
#include <csignal>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/file_io_extra.h"
#include "platform/fs.h"
#include "platform/fs_extra.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support.h"
#include "test_support/test_machine.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

Status opened(const Result<File>& f) {
  if (!f) return std::unexpected(f.error());
  return {};
}

class Files : public ::testing::Test {
 protected:
  Files() : m_({{'D', {}, DriveType::Fixed, "Data", 0, {}, {}, "NTFS"}}) {}
  void SetUp() override {
    ASSERT_TRUE(create_dir_all("D:\\w\\sub"));
    ASSERT_TRUE(write_file("D:\\w\\a.txt", "hello"));
  }
  TestMachine m_;
};

TEST_F(Files, DefaultAttributes) {
  EXPECT_EQ(*get_attributes("D:\\w\\a.txt"), kAttrArchive);
  EXPECT_EQ(*get_attributes("D:\\w\\sub"), kAttrDirectory);
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrNormal));
  EXPECT_EQ(*get_attributes("D:\\w\\a.txt"), kAttrNormal);
  ASSERT_TRUE(
      set_attributes("D:\\w\\a.txt", kAttrHidden | kAttrSystem | kAttrDirectory | kAttrNormal));
  EXPECT_EQ(*get_attributes("D:\\w\\a.txt"), kAttrHidden | kAttrSystem);  // directory bit ignored
  EXPECT_EQ(get_attributes("D:\\w\\none").error().code, kErrorFileNotFound);
  EXPECT_EQ(get_attributes("D:\\none\\x").error().code, kErrorPathNotFound);
}

// Tests fill a drive on demand through its set free bytes: no write of more than that is taken
// (nothing is counted), by any of the ways a file is written; other drives go on.
TEST_F(Files, ADriveWithItsFreeBytesSetTakesNoLargerWrite) {
  set_drive({'D', m_.host('D'), DriveType::Fixed, "Data", 0, 1ull << 30, 4, "NTFS"});
  EXPECT_TRUE(write_file("D:\\w\\small.txt", "four"));
  EXPECT_EQ(write_file("D:\\w\\b.txt", "fives").error().code, kErrorDiskFull);
  EXPECT_EQ(write_file_atomic("D:\\w\\a.txt", "fives").error().code, kErrorDiskFull);
  EXPECT_EQ(*read_file("D:\\w\\a.txt"), "hello");
  EXPECT_FALSE(exists("D:\\w\\a.txt.tmp"));
  auto f = File::open("D:\\w\\c.bin", OpenMode::Write);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->write_all(std::string_view("fives")).error().code, kErrorDiskFull);
  f->close();
  EXPECT_EQ(copy_file("D:\\w\\a.txt", "D:\\w\\d.txt", false).error().code, kErrorDiskFull);
  EXPECT_TRUE(write_file("C:\\Users\\tester\\x.txt", "fives"));
  set_drive({'D', m_.host('D'), DriveType::Fixed, "Data", 0, {}, {}, "NTFS"});
  EXPECT_TRUE(write_file("D:\\w\\b.txt", "fives"));
}

TEST_F(Files, AttributesAreStoredAsDosAttribXattr) {
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrReadonly | kAttrHidden | kAttrArchive));
  char buf[32] = {};
  ssize_t n = ::getxattr((m_.host('D') / "w" / "a.txt").c_str(), "user.DOSATTRIB", buf, sizeof buf);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, size_t(n)), "0x23");
}

TEST_F(Files, AttributesPersistAcrossProcesses) {
  auto set = testing::run_child({"set-attrs", "D:\\w\\sub", "7"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(*get_attributes("D:\\w\\sub"),
            kAttrDirectory | kAttrReadonly | kAttrHidden | kAttrSystem);
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrReadonly));
  auto get = testing::run_child({"get-attrs", "d:\\W\\A.TXT"});
  ASSERT_EQ(get.exit_code, 0);
  EXPECT_EQ(get.out, "0x1");
  auto rm = testing::run_child({"remove-file", "D:\\w\\a.txt"});
  EXPECT_EQ(rm.exit_code, int(kErrorAccessDenied));  // the child sees the bit too
}

TEST_F(Files, ReadOnlyFileRefusesDeleteAndOverwrite) {
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrReadonly));
  const std::pair<const char*, Status> attempts[] = {
      {"remove_file", remove_file("D:\\w\\a.txt")},
      {"write_file", write_file("D:\\w\\a.txt", "x")},
      {"write_file_atomic", write_file_atomic("D:\\w\\a.txt", "x")},
      {"open Write", opened(File::open("D:\\w\\a.txt", OpenMode::Write))},
      {"open Append", opened(File::open("D:\\w\\a.txt", OpenMode::Append))},
      {"open ReadWrite", opened(File::open("D:\\w\\a.txt", OpenMode::ReadWrite))},
      {"rename over",
       [] {
         auto source = write_file("D:\\w\\b.txt", "b");
         return source ? rename("D:\\w\\b.txt", "D:\\w\\a.txt") : source;
       }()},
      {"copy over", copy_file("D:\\w\\b.txt", "D:\\w\\a.txt")},
      {"remove_dir_all", remove_dir_all("D:\\w")},
  };
  for (auto& [what, st] : attempts) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, kErrorAccessDenied);
  }
  EXPECT_EQ(*read_file("D:\\w\\a.txt"), "hello");
  // Reading and renaming the read-only file itself are allowed.
  EXPECT_TRUE(File::open("D:\\w\\a.txt", OpenMode::Read));
  ASSERT_TRUE(rename("D:\\w\\a.txt", "D:\\w\\c.txt"));
  EXPECT_EQ(*get_attributes("D:\\w\\c.txt"), kAttrReadonly);
  ASSERT_TRUE(set_attributes("D:\\w\\c.txt", kAttrNormal));
  EXPECT_TRUE(remove_file("D:\\w\\c.txt"));
}

// The calls answer from what resolving the path found (the entry, another letter case of it, or
// nothing there): the same codes as asking the host afresh.
TEST_F(Files, MissingNamesAndOtherLetterCasesGiveWindowsCodes) {
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrReadonly));
  struct Case {
    const char* path;
    uint32_t code;  // of stat_target, get_attributes, set_attributes and remove_file; 0: found
  } cases[] = {
      {"D:\\w\\missing.txt", kErrorFileNotFound},
      {"D:\\w\\nowhere\\missing.txt", kErrorPathNotFound},
      {"D:\\W\\A.TXT", 0},
      {"d:\\w\\SUB", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto code = [](const auto& r) { return r ? 0u : r.error().code; };
    EXPECT_EQ(code(stat_target(c.path)), c.code);
    EXPECT_EQ(code(get_attributes(c.path)), c.code);
    EXPECT_EQ(exists(c.path), c.code == 0);
    if (c.code) {
      EXPECT_EQ(code(set_attributes(c.path, kAttrHidden)), c.code);
      EXPECT_EQ(code(remove_file(c.path)), c.code);
    }
  }
  // A read-only file or a folder named in another letter case refuses writes; a name that is
  // there in another case is no new file.
  const std::tuple<const char*, Status, uint32_t> refused[] = {
      {"write read-only", write_file("D:\\W\\A.TXT", "x"), kErrorAccessDenied},
      {"write folder", write_file("D:\\W\\SUB", "x"), kErrorAccessDenied},
      {"remove read-only", remove_file("d:\\w\\a.TXT"), kErrorAccessDenied},
      // read-only comes before "exists", as the host check did
      {"create existing", opened(File::open("d:\\W\\a.TXT", OpenMode::CreateNew)),
       kErrorAccessDenied},
  };
  for (const auto& [what, st, want] : refused) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code, want);
  }
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrNormal));
  EXPECT_EQ(File::open("d:\\W\\a.TXT", OpenMode::CreateNew).error().code, kErrorFileExists);
  EXPECT_EQ(*read_file("D:\\w\\a.txt"), "hello");
  // A name made new keeps the letter case given, and is then found in any case.
  ASSERT_TRUE(write_file("D:\\w\\New.Txt", "n"));
  EXPECT_EQ(*canonicalize("d:\\w\\NEW.TXT"), "\\\\?\\D:\\w\\New.Txt");
}

TEST_F(Files, ReadOnlyFolderIsOnlyAFlag) {
  ASSERT_TRUE(set_attributes("D:\\w\\sub", kAttrReadonly));
  EXPECT_TRUE(write_file("D:\\w\\sub\\desktop.ini", "x"));
  EXPECT_TRUE(create_dir("D:\\w\\sub\\inner"));
  EXPECT_TRUE(remove_file("D:\\w\\sub\\desktop.ini"));
  EXPECT_TRUE(remove_dir("D:\\w\\sub\\inner"));
  EXPECT_EQ(*get_attributes("D:\\w\\sub"), kAttrDirectory | kAttrReadonly);
  EXPECT_EQ(fs::status(m_.host('D') / "w" / "sub").permissions() & fs::perms::owner_write,
            fs::perms::owner_write);
}

TEST_F(Files, LinksAreNameSurrogateReparsePoints) {
  ASSERT_TRUE(create_symlink("D:\\w\\sub", "D:\\w\\dirlink", true));
  ASSERT_TRUE(create_symlink("a.txt", "D:\\w\\filelink", false));
  auto d = stat_entry("D:\\w\\dirlink");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->attributes, kAttrDirectory | kAttrReparsePoint);
  EXPECT_EQ(d->reparse_tag, kReparseTagSymlink);
  EXPECT_TRUE(d->reparse_tag & kReparseTagNameSurrogateBit);
  auto f = stat_entry("D:\\w\\filelink");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->is_link());
  EXPECT_FALSE(f->is_dir());
  auto t = stat_target("D:\\w\\filelink");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->size, 5u);
  EXPECT_FALSE(t->is_link());
  EXPECT_TRUE(is_directory("D:\\w\\dirlink"));
  // Attributes of the link itself live in the sidecar (links carry no user xattrs).
  ASSERT_TRUE(set_attributes("D:\\w\\dirlink", kAttrHidden));
  EXPECT_EQ(*get_attributes("D:\\w\\dirlink"), kAttrDirectory | kAttrReparsePoint | kAttrHidden);
  EXPECT_EQ(*get_attributes("D:\\w\\sub"), kAttrDirectory);
  // Removing a tree removes links without following them.
  ASSERT_TRUE(create_dir("D:\\keep"));
  ASSERT_TRUE(write_file("D:\\keep\\k.txt", "k"));
  ASSERT_TRUE(create_symlink("D:\\keep", "D:\\w\\sub\\outlink", true));
  ASSERT_TRUE(remove_dir_all("D:\\w"));
  EXPECT_TRUE(exists("D:\\keep\\k.txt"));
  EXPECT_FALSE(exists("D:\\w"));
}

// A new file is made only where its name is in no letter case, whatever the host did to the
// folder since it was last asked about: every answer is the one asking afresh gives.
TEST_F(Files, CreateNewSeesNamesMadeBehindIt) {
  const fs::path many = m_.host('D') / "w" / "many";
  ASSERT_TRUE(create_dir("D:\\w\\many"));
  ASSERT_TRUE(create_symlink("D:\\w\\many", "D:\\w\\link", true));
  auto code = [](std::string_view path) {
    auto f = File::open(path, OpenMode::CreateNew);
    return f ? 0u : f.error().code;
  };
  for (int i = 0; i < 3; ++i)  // asked about more than once: its names are kept
    ASSERT_EQ(code("D:\\w\\many\\made " + std::to_string(i) + ".ico"), 0u);
  struct Case {
    const char* what;
    std::function<void()> behind;
    const char* asked;
    uint32_t code;
  } cases[] = {
      {"made in another case", [&] { std::ofstream(many / "Behind.TXT") << "x"; },
       "D:\\w\\many\\behind.txt", kErrorFileExists},
      {"made as written", [&] { std::ofstream(many / "exact.txt") << "x"; },
       "D:\\w\\many\\exact.txt", kErrorFileExists},
      {"a folder", [&] { fs::create_directory(many / "Dir"); }, "D:\\w\\many\\DIR",
       kErrorAccessDenied},
      {"removed", [&] { fs::remove(many / "Behind.TXT"); }, "D:\\w\\many\\BEHIND.txt", 0},
      {"renamed away", [&] { fs::rename(many / "exact.txt", many / "moved.txt"); },
       "D:\\w\\many\\Exact.txt", 0},
      {"made earlier here", [] {}, "D:\\w\\many\\MADE 1.ICO", kErrorFileExists},
      {"through a link", [] {}, "D:\\w\\link\\Linked.ico", 0},
      {"in another case through a link", [] {}, "D:\\w\\link\\LINKED.ICO", kErrorFileExists},
      {"in a missing folder", [] {}, "D:\\w\\none\\x.ico", kErrorPathNotFound},
      {"in a folder named in another case", [] {}, "D:\\W\\MANY\\other.ico", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.behind();
    EXPECT_EQ(code(c.asked), c.code);
  }
  for (const char* name : {"BEHIND.txt", "Exact.txt", "Linked.ico", "other.ico"})
    EXPECT_TRUE(fs::exists(many / name)) << name;
  EXPECT_FALSE(fs::exists(many / "behind.txt"));
}

TEST_F(Files, FolderOperationsGiveWindowsCodes) {
  EXPECT_EQ(create_dir("D:\\w\\sub").error().code, kErrorAlreadyExists);
  EXPECT_EQ(create_dir("D:\\nope\\x").error().code, kErrorPathNotFound);
  EXPECT_EQ(remove_dir("D:\\w").error().code, kErrorDirNotEmpty);
  EXPECT_EQ(remove_dir("D:\\w\\a.txt").error().code, kErrorDirectory);
  EXPECT_EQ(remove_file("D:\\w\\sub").error().code, kErrorAccessDenied);
  EXPECT_EQ(list_dir("D:\\nope").error().code, kErrorPathNotFound);
  EXPECT_EQ(list_dir("D:\\w\\a.txt").error().code, kErrorDirectory);
  EXPECT_EQ(read_file("D:\\w\\sub").error().code, kErrorAccessDenied);
  EXPECT_EQ(write_file("D:\\w\\sub", "x").error().code, kErrorAccessDenied);
  EXPECT_EQ(File::open("D:\\w\\a.txt", OpenMode::CreateNew).error().code, kErrorFileExists);
  EXPECT_EQ(File::open("D:\\w\\none", OpenMode::ReadWrite).error().code, kErrorFileNotFound);
  EXPECT_TRUE(copy_file("D:\\w\\a.txt", "D:\\w\\a2.txt", true));
  EXPECT_EQ(copy_file("D:\\w\\a.txt", "D:\\w\\a2.txt", true).error().code, kErrorFileExists);
}

TEST_F(Files, RenameRules) {
  ASSERT_TRUE(write_file("D:\\w\\b.txt", "b"));
  EXPECT_EQ(rename("D:\\w\\b.txt", "D:\\w\\a.txt", false).error().code, kErrorAlreadyExists);
  EXPECT_EQ(rename("D:\\w\\b.txt", "D:\\w\\sub").error().code, kErrorAccessDenied);
  ASSERT_TRUE(rename("D:\\w\\b.txt", "D:\\w\\a.txt"));
  EXPECT_EQ(*read_file("D:\\w\\a.txt"), "b");
  // A change of letter case only renames the entry.
  ASSERT_TRUE(rename("D:\\w\\a.txt", "D:\\w\\A.TXT"));
  auto list = list_dir("D:\\w");
  ASSERT_TRUE(list);
  bool found = false;
  for (auto& e : *list) found = found || e.name == "A.TXT";
  EXPECT_TRUE(found);
  EXPECT_EQ(rename("D:\\w\\missing", "D:\\w\\x").error().code, kErrorFileNotFound);
}

TEST_F(Files, CopyKeepsDataAndAttributes) {
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrHidden | kAttrReadonly));
  ASSERT_TRUE(set_modified("D:\\w\\a.txt", 1'600'000'000'000));
  ASSERT_TRUE(copy_file("D:\\w\\a.txt", "D:\\w\\sub\\copy.txt"));
  EXPECT_EQ(*read_file("D:\\w\\sub\\copy.txt"), "hello");
  EXPECT_EQ(*get_attributes("D:\\w\\sub\\copy.txt"), kAttrHidden | kAttrReadonly | kAttrArchive);
  EXPECT_EQ(stat_entry("D:\\w\\sub\\copy.txt")->modified_unix_ms, 1'600'000'000'000);
}

TEST_F(Files, ListWalkAndTimes) {
  ASSERT_TRUE(write_file("D:\\w\\sub\\deep.bin", std::string(1000, 'x')));
  ASSERT_TRUE(set_times("D:\\w\\a.txt", 1'500'000'000'000, std::nullopt, 1'500'000'100'000));
  auto a = stat_entry("D:\\w\\a.txt");
  EXPECT_EQ(a->created_unix_ms, 1'500'000'000'000);
  EXPECT_EQ(a->modified_unix_ms, 1'500'000'100'000);
  EXPECT_EQ(a->size, 5u);
  std::vector<std::string> seen;
  ASSERT_TRUE(walk("D:\\w", [&](const std::string& rel, const FileInfo&) {
    seen.push_back(rel);
    return true;
  }));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"a.txt", "sub", "sub\\deep.bin"}));
  int visits = 0;
  ASSERT_TRUE(walk("D:\\w", [&](const std::string&, const FileInfo&) { return ++visits < 1; }));
  EXPECT_EQ(visits, 1);
}

TEST_F(Files, OpenFileReadsWritesAndSeeks) {
  auto f = File::open("D:\\w\\new.bin", OpenMode::CreateNew);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write_all(std::string_view("0123456789")));
  ASSERT_TRUE(f->flush());
  EXPECT_EQ(*f->size(), 10u);
  uint8_t buf[4];
  ASSERT_EQ(*f->read_at(3, buf), 4u);
  EXPECT_EQ(std::string(buf, buf + 4), "3456");
  ASSERT_TRUE(f->set_len(5));
  ASSERT_TRUE(f->seek(0));
  uint8_t big[8];
  EXPECT_EQ(f->read_exact(big).error().code, kErrorHandleEof);
  EXPECT_EQ(f->info()->attributes, kAttrArchive);
  f->close();
  EXPECT_EQ(*read_file("D:\\w\\new.bin"), "01234");
  ASSERT_TRUE(write_file_atomic("D:\\w\\new.bin", "atomic"));
  EXPECT_EQ(*read_file("D:\\w\\new.bin"), "atomic");
  EXPECT_FALSE(exists("D:\\w\\new.bin.tmp"));
}

// Attributes set through an open file are those set_attributes gives on its path: settable
// bits only, and a creation time set before is kept.
TEST_F(Files, AttributesThroughAnOpenFile) {
  ASSERT_TRUE(set_times("D:\\w\\a.txt", 1'000'000, std::nullopt, std::nullopt));
  const std::pair<uint32_t, uint32_t> cases[] = {
      {kAttrHidden | kAttrSystem | kAttrDirectory, kAttrHidden | kAttrSystem},
      {kAttrReadonly, kAttrReadonly},
      {kAttrNormal, kAttrNormal},
  };
  for (auto [set, want] : cases) {
    SCOPED_TRACE(set);
    auto f = File::open("D:\\W\\A.TXT", OpenMode::Read);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->set_attributes(set));
    f->close();
    EXPECT_EQ(*get_attributes("D:\\w\\a.txt"), want);
    EXPECT_EQ(stat_entry("D:\\w\\a.txt")->created_unix_ms, 1'000'000);
  }
  auto made = File::open("D:\\w\\new.ico", OpenMode::CreateNew);
  ASSERT_TRUE(made);
  ASSERT_TRUE(made->set_attributes(kAttrHidden));
  made->close();
  EXPECT_EQ(*get_attributes("D:\\w\\new.ico"), kAttrHidden);

  // A file just made whose creation time was set by its path meanwhile keeps that time.
  made = File::open("D:\\w\\timed.ico", OpenMode::CreateNew);
  ASSERT_TRUE(made);
  ASSERT_TRUE(set_times("D:\\w\\timed.ico", 2'000'000, std::nullopt, std::nullopt));
  ASSERT_TRUE(made->set_attributes(kAttrHidden | kAttrSystem));
  made->close();
  EXPECT_EQ(*get_attributes("D:\\w\\timed.ico"), kAttrHidden | kAttrSystem);
  EXPECT_EQ(stat_entry("D:\\w\\timed.ico")->created_unix_ms, 2'000'000);
}

// add_attributes gives what get_attributes gave and leaves what set_attributes with the bits
// added would: the other bits and a stored creation time kept, links through the sidecar.
TEST_F(Files, AddAttributesReturnsTheOldOnes) {
  ASSERT_TRUE(write_file("D:\\w\\hidden.txt", "x"));
  ASSERT_TRUE(set_attributes("D:\\w\\hidden.txt", kAttrHidden));
  ASSERT_TRUE(set_times("D:\\w\\hidden.txt", 3'000'000, std::nullopt, std::nullopt));
  ASSERT_TRUE(create_dir("D:\\w\\ro"));
  ASSERT_TRUE(set_attributes("D:\\w\\ro", kAttrReadonly | kAttrSystem));
  ASSERT_TRUE(create_symlink("D:\\w\\sub", "D:\\w\\link", true));
  struct Case {
    const char* path;
    uint32_t add, before, after;
  } cases[] = {
      {"D:\\w\\SUB", kAttrReadonly, kAttrDirectory, kAttrDirectory | kAttrReadonly},
      {"D:\\w\\hidden.txt", kAttrSystem | kAttrDirectory, kAttrHidden, kAttrHidden | kAttrSystem},
      {"D:\\w\\ro", kAttrReadonly, kAttrDirectory | kAttrReadonly | kAttrSystem,
       kAttrDirectory | kAttrReadonly | kAttrSystem},
      {"D:\\w\\a.txt", kAttrNormal, kAttrArchive, kAttrArchive},
      {"D:\\w\\link", kAttrHidden, kAttrDirectory | kAttrReparsePoint,
       kAttrDirectory | kAttrReparsePoint | kAttrHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto before = add_attributes(c.path, c.add);
    ASSERT_TRUE(before) << before.error().display();
    EXPECT_EQ(*before, c.before);
    EXPECT_EQ(*get_attributes(c.path), c.after);
  }
  EXPECT_EQ(stat_entry("D:\\w\\hidden.txt")->created_unix_ms, 3'000'000);
  EXPECT_EQ(add_attributes("D:\\w\\none", kAttrReadonly).error().code, kErrorFileNotFound);
  EXPECT_EQ(add_attributes("D:\\none\\x", kAttrReadonly).error().code, kErrorPathNotFound);
}

// An open folder answers as its path does: the canonical text, links followed; a file or a
// missing path refused with the codes the path gives.
TEST_F(Files, OpenFolderIsFoundAsItsPath) {
  ASSERT_TRUE(create_symlink("D:\\w\\sub", "D:\\w\\link", true));
  for (const char* p : {"D:\\w\\sub", "d:\\W\\SUB\\", "D:\\w\\link", "\\\\?\\D:\\w\\sub"}) {
    SCOPED_TRACE(p);
    auto f = Folder::open(p);
    ASSERT_TRUE(f) << f.error().display();
    EXPECT_TRUE(f->is_open());
    EXPECT_EQ(f->canonical(), *canonicalize(p));
  }
  EXPECT_EQ(Folder::open("D:\\w\\A.TXT").error().code, kErrorDirectory);
  for (const char* p : {"D:\\w\\none", "D:\\none\\x", "D:\\w\\a.txt\\x", "", "Q:\\x"}) {
    SCOPED_TRACE(p);
    auto f = Folder::open(p);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().code, canonicalize(p).error().code);
  }
}

// Attributes through an open folder: what add_attributes on its path gives and leaves, except
// that a link is followed to its folder.
TEST_F(Files, OpenFolderAddsAttributes) {
  ASSERT_TRUE(create_dir("D:\\w\\ro"));
  ASSERT_TRUE(set_attributes("D:\\w\\ro", kAttrReadonly | kAttrSystem));
  ASSERT_TRUE(set_times("D:\\w\\ro", 4'000'000, std::nullopt, std::nullopt));
  ASSERT_TRUE(create_symlink("D:\\w\\sub", "D:\\w\\link", true));
  struct Case {
    const char* open;
    const char* target;
    uint32_t add, before, after;
  } cases[] = {
      {"D:\\w\\SUB", "D:\\w\\sub", kAttrReadonly, kAttrDirectory, kAttrDirectory | kAttrReadonly},
      {"D:\\w\\ro", "D:\\w\\ro", kAttrReadonly, kAttrDirectory | kAttrReadonly | kAttrSystem,
       kAttrDirectory | kAttrReadonly | kAttrSystem},
      {"D:\\w\\link", "D:\\w\\sub", kAttrHidden | kAttrDirectory, kAttrDirectory | kAttrReadonly,
       kAttrDirectory | kAttrReadonly | kAttrHidden},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.open);
    auto f = Folder::open(c.open);
    ASSERT_TRUE(f);
    auto before = f->add_attributes(c.add);
    ASSERT_TRUE(before) << before.error().display();
    EXPECT_EQ(*before, c.before);
    EXPECT_EQ(*get_attributes(c.target), c.after);
  }
  EXPECT_EQ(*get_attributes("D:\\w\\link"), kAttrDirectory | kAttrReparsePoint);
  EXPECT_EQ(stat_entry("D:\\w\\ro")->created_unix_ms, 4'000'000);
  Folder closed;
  EXPECT_EQ(closed.add_attributes(kAttrHidden).error().code, kErrorInvalidHandle);
}

// New files through an open folder: made with the name as given, or refused as File::open
// refuses the path, a name there in another letter case included.
TEST_F(Files, OpenFolderCreatesOnlyNewNames) {
  ASSERT_TRUE(write_file("D:\\w\\Desktop.ini", "mine"));
  ASSERT_TRUE(write_file("D:\\w\\ro.txt", "x"));
  ASSERT_TRUE(set_attributes("D:\\w\\ro.txt", kAttrReadonly));
  auto f = Folder::open("D:\\W");
  ASSERT_TRUE(f);
  const char* refused[] = {"desktop.ini", "A.TXT",    "a.txt", "SUB",
                           "RO.TXT",      "bad:name", "x\\y",  ""};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    auto made = f->create_new(name);
    ASSERT_FALSE(made);
    auto by_path = File::open(join("D:\\w", name), OpenMode::CreateNew);
    ASSERT_FALSE(by_path);
    EXPECT_EQ(made.error().code, by_path.error().code);
  }
  EXPECT_EQ(f->create_new("desktop.ini").error().code, kErrorFileExists);
  EXPECT_EQ(*read_file("D:\\w\\Desktop.ini"), "mine");

  for (const char* name : {"New.ini", "second.ico"}) {  // the second lists the folder again
    SCOPED_TRACE(name);
    auto made = f->create_new(name);
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_TRUE(made->write_all(std::string_view("data")));
    ASSERT_TRUE(made->set_attributes(kAttrHidden | kAttrSystem));
    made->close();
    EXPECT_EQ(*read_file(join("D:\\w", name)), "data");
    EXPECT_EQ(*get_attributes(join("D:\\w", name)), kAttrHidden | kAttrSystem);
    EXPECT_EQ(*canonicalize(join("d:\\w", name)), join("\\\\?\\D:\\w", name));
  }
  EXPECT_EQ(f->create_new("NEW.INI").error().code, kErrorFileExists);
  f->close();
  EXPECT_FALSE(f->is_open());
  ASSERT_TRUE(f->create_new("closed.txt"));  // a closed handle takes the path's way
  EXPECT_TRUE(exists("D:\\w\\closed.txt"));
}

// A write the page asked for goes through the folder it judged: the name's place there is what
// was checked, and a link found in it leads nowhere, whether it dangles or not.
TEST_F(Files, ReplaceThroughAnOpenFolderNeverFollowsAFinalLink) {
  ASSERT_TRUE(create_dir_all("D:\\elsewhere"));
  ASSERT_TRUE(write_file("D:\\elsewhere\\kept.txt", "kept"));
  ASSERT_TRUE(create_symlink("D:\\elsewhere\\made.txt", "D:\\w\\dangling.txt", false));
  ASSERT_TRUE(create_symlink("D:\\elsewhere\\kept.txt", "D:\\w\\linked.txt", false));
  ASSERT_TRUE(write_file("D:\\w\\ro.txt", "ro"));
  ASSERT_TRUE(set_attributes("D:\\w\\ro.txt", kAttrReadonly));
  auto f = Folder::open("d:\\W");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->entry_path("A.TXT"), "\\\\?\\D:\\w\\a.txt") << "the name as stored";
  EXPECT_EQ(f->entry_path("new.ico. "), "\\\\?\\D:\\w\\new.ico");
  EXPECT_EQ(f->entry_path("bad:name"), "");

  const std::pair<const char*, uint32_t> refused[] = {
      {"dangling.txt", kErrorCantResolveFilename},
      {"linked.txt", kErrorCantResolveFilename},
      {"sub", kErrorAccessDenied},
      {"RO.TXT", kErrorAccessDenied},
      {"bad:name", kErrorInvalidName},
      {"nul", kErrorInvalidName},
  };
  for (auto& [name, code] : refused) {
    auto r = f->replace(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code, code) << name;
  }
  EXPECT_FALSE(exists("D:\\elsewhere\\made.txt")) << "a dangling link is not written through";
  EXPECT_EQ(*read_file("D:\\elsewhere\\kept.txt"), "kept");
  EXPECT_EQ(*read_file("D:\\w\\ro.txt"), "ro");

  // An existing file in another letter case is the one replaced, emptied first.
  auto a = f->replace("A.TXT");
  ASSERT_TRUE(a) << a.error().display();
  ASSERT_TRUE(a->write_all(std::string_view("hi")));
  a->close();
  EXPECT_EQ(*read_file("D:\\w\\a.txt"), "hi");
  EXPECT_EQ(list_dir("D:\\w")->size(), 5u);

  // CopyFileW's work between the open ends: data, attributes with ARCHIVE, nothing left over.
  ASSERT_TRUE(write_file("D:\\w\\long.txt", "a much longer old text"));
  ASSERT_TRUE(set_attributes("D:\\w\\a.txt", kAttrHidden));
  auto from = File::open("D:\\w\\a.txt", OpenMode::Read);
  auto to = f->replace("long.txt");
  ASSERT_TRUE(from && to);
  ASSERT_TRUE(copy_open_file(*from, *to));
  to->close();
  EXPECT_EQ(*read_file("D:\\w\\long.txt"), "hi");
  EXPECT_EQ(*get_attributes("D:\\w\\long.txt"), kAttrHidden | kAttrArchive);
}

// The form of a path the page names is judged before anything opens it: a share the caller does
// not know the user handed over, a device, a pipe or a host-verbatim path is refused without the
// open file ever being asked about.
TEST_F(Files, AdmittedReadsJudgeTheFormBeforeOpening) {
  const fs::path host = m_.host('D') / "w";
  set_share({"srv", "s", host});
  std::string verbatim_host = "\\\\?\\HOST" + host.string() + "\\a.txt";
  std::replace(verbatim_host.begin(), verbatim_host.end(), '/', '\\');
  ASSERT_TRUE(write_file("D:\\w\\nul", "a file a device name hides"));
  int asked = 0;
  const AdmitCanonical admit = [&](std::string_view) {
    ++asked;
    return true;
  };
  const std::string refused[] = {
      "\\\\srv\\s\\a.txt",   "\\\\?\\UNC\\srv\\s\\a.txt",
      "\\\\.\\D:\\w\\a.txt", "\\\\.\\pipe\\x",
      verbatim_host,         "D:\\w\\nul",
  };
  for (const auto& path : refused) {
    auto r = read_admitted_file(path, 100, admit);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, ReadRefusal::NotAdmitted) << path;
    auto o = open_admitted_file(path, admit);
    ASSERT_FALSE(o) << path;
    EXPECT_EQ(o.error().kind, ReadRefusal::NotAdmitted) << path;
  }
  EXPECT_EQ(asked, 0) << "nothing refused by its form was opened";
  EXPECT_EQ(shares_reached(), std::vector<std::string>{}) << "no server was contacted";

  EXPECT_EQ(read_admitted_file("\\\\srv\\s\\a.txt", 100, admit, NetworkPaths::Admitted).value(),
            "hello");
  EXPECT_EQ(read_admitted_file("D:\\w\\a.txt", 100, admit).value(), "hello");
  EXPECT_EQ(asked, 2);
  // A share is reached by any look, whether it is there or not; each is named once.
  EXPECT_FALSE(is_directory("\\\\?\\UNC\\Away\\Gone\\x"));
  EXPECT_TRUE(is_file("\\\\SRV\\s\\a.txt"));
  EXPECT_EQ(shares_reached(), (std::vector<std::string>{"\\\\srv\\s", "\\\\away\\gone"}));

  // The open file itself: a final link is refused, a folder is no file, a file reads whole.
  ASSERT_TRUE(create_symlink("D:\\w\\a.txt", "D:\\w\\link.txt", false));
  EXPECT_EQ(open_admitted_file("D:\\w\\link.txt", admit).error().kind, ReadRefusal::Link);
  EXPECT_EQ(open_admitted_file("D:\\w\\sub", admit).error().kind, ReadRefusal::NotFile);
  auto opened = open_admitted_file("D:\\W\\A.txt", admit);
  ASSERT_TRUE(opened);
  char buf[8] = {};
  EXPECT_EQ(opened->read({reinterpret_cast<uint8_t*>(buf), sizeof buf}).value(), 5u);
  EXPECT_EQ(std::string_view(buf, 5), "hello");
}

TEST_F(Files, SidecarWhenXattrsAreMissing) {
  // Links cannot carry user xattrs; their bits survive a cache reset and a rename.
  ASSERT_TRUE(create_symlink("D:\\w\\sub", "D:\\w\\l1", true));
  ASSERT_TRUE(set_attributes("D:\\w\\l1", kAttrSystem));
  reload_machine();
  EXPECT_EQ(*get_attributes("D:\\w\\l1") & kAttrSystem, kAttrSystem);
  ASSERT_TRUE(rename("D:\\w\\l1", "D:\\w\\l2"));
  EXPECT_EQ(*get_attributes("D:\\w\\l2") & kAttrSystem, kAttrSystem);
  EXPECT_TRUE(fs::exists(m_.root() / "attributes.json"));
}

TEST_F(Files, AtomicWriteKeepsTheOldFileOnEveryFailedStep) {
  ASSERT_TRUE(write_file("D:\\w\\keep.txt", std::string_view("old")));
  rlimit no_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &no_limit), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    AtomicWriteStep step;
    bool folder_at_temp;  // the arranged folder stays; a temporary file of ours never does
    std::string text;     // the step's text in kTexts
  };
  static constexpr AtomicWriteTexts kTexts{.create = "create {0}: {1}",
                                           .write = "write {0}: {1}",
                                           .flush = "flush {0}: {1}",
                                           .replace = "replace {0}: {1}"};
  const std::vector<Case> cases = {
      {"temporary name taken by a folder", [] { ASSERT_TRUE(create_dir("D:\\w\\keep.txt.tmp")); },
       AtomicWriteStep::Create, true, "create"},
      {"read-only target", [] { ASSERT_TRUE(set_attributes("D:\\w\\keep.txt", kAttrReadonly)); },
       AtomicWriteStep::Replace, false, "replace"},
      // The temporary file is made and half written when the file size limit cuts it short.
      {"write cut short",
       [&] {
         rlimit cut = no_limit;
         cut.rlim_cur = 2;
         ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
       },
       AtomicWriteStep::Write, false, "write"},
  };
  for (const auto& c : cases) {
    c.arrange();
    // Each writer in turn, whether it left the temporary name taken after it.
    std::vector<bool> temp_left;
    auto r = write_file_atomic_steps("D:\\w\\keep.txt", "new");
    temp_left.push_back(exists("D:\\w\\keep.txt.tmp"));
    auto plain = write_file_atomic("D:\\w\\keep.txt", "new");
    temp_left.push_back(exists("D:\\w\\keep.txt.tmp"));
    // In the caller's words: the step's text, with the target and the system's error put in.
    auto told = write_file_atomic("D:\\w\\keep.txt", "new", kTexts);
    temp_left.push_back(exists("D:\\w\\keep.txt.tmp"));
    ::setrlimit(RLIMIT_FSIZE, &no_limit);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().step, c.step) << c.name;
    EXPECT_FALSE(plain) << c.name;
    ASSERT_FALSE(told) << c.name;
    EXPECT_EQ(told.error(), c.text + " D:\\w\\keep.txt: " + r.error().error.display()) << c.name;
    EXPECT_EQ(*read_file("D:\\w\\keep.txt"), "old") << c.name;
    EXPECT_EQ(temp_left, std::vector<bool>(3, c.folder_at_temp)) << c.name;
    (void)remove_dir("D:\\w\\keep.txt.tmp");
    (void)set_attributes("D:\\w\\keep.txt", kAttrNormal);
  }
  std::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(write_file_atomic_steps("D:\\w\\keep.txt", "new"));
  EXPECT_EQ(*read_file("D:\\w\\keep.txt"), "new");
  EXPECT_FALSE(exists("D:\\w\\keep.txt.tmp"));
}

// Parts written one after another in as few calls as the system takes: empty parts, more parts
// than one call takes, and a write cut short by the file size limit, which continues in the
// middle of a part and then reports the limit.
TEST_F(Files, PartsAreWrittenOneAfterAnother) {
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    uint64_t offset;
  };
  const std::vector<Case> cases = {
      {"a few, some empty", {5, 0, 4096, 0, 1, 70000}, 0},
      {"more parts than one call takes", std::vector<size_t>(2500, 3), 0},
      {"after bytes already there", {10, 20}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string want(c.offset, 'x'), data;
    for (size_t k = 0; k < c.sizes.size(); ++k) data += std::string(c.sizes[k], char('a' + k % 26));
    want += data;
    ASSERT_TRUE(write_file("D:\\w\\parts.bin", std::string(c.offset, 'x')));
    auto f = File::open("D:\\w\\parts.bin", OpenMode::ReadWrite);
    ASSERT_TRUE(f);
    std::vector<std::span<const uint8_t>> parts;
    size_t at = 0;
    for (size_t n : c.sizes) {
      parts.emplace_back(reinterpret_cast<const uint8_t*>(data.data()) + at, n);
      at += n;
    }
    ASSERT_TRUE(write_all_at(*f, c.offset, parts));
    f->close();
    EXPECT_EQ(*read_file("D:\\w\\parts.bin"), want);
  }
}

TEST_F(Files, PartsCutShortByTheSizeLimitReportIt) {
  const std::string data = std::string(6000, 'a') + std::string(6000, 'b');
  const std::vector<std::span<const uint8_t>> parts = {
      {reinterpret_cast<const uint8_t*>(data.data()), 6000},
      {reinterpret_cast<const uint8_t*>(data.data()) + 6000, 6000}};
  auto f = File::open("D:\\w\\cut.bin", OpenMode::Write);
  ASSERT_TRUE(f);
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit cut = old;
  cut.rlim_cur = 9000;  // the first call stops inside the second part
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  auto w = write_all_at(*f, 0, parts);
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  f->close();
  EXPECT_FALSE(w);
  EXPECT_EQ(*read_file("D:\\w\\cut.bin"), data.substr(0, 9000));
}

}  // namespace
}  // namespace platform
