// The Shell journal and its calls, and processes started from command lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "test_support.h"
#include "test_support/test_machine.h"

namespace platform {
namespace {

using nlohmann::json;

// Reads the whole journal anew on each call, so tests can poll it while threads or other processes
// are still recording. The copies keep the journal's order, which is why back() on a non-empty
// result is the latest record of that name.
std::vector<json> calls_named(std::string_view name) {
  std::vector<json> out;
  for (auto& j : shell_journal())
    if (j["call"] == name) out.push_back(j);
  return out;
}

// Joins the bytes two at a time, low byte first: 0x41 0x00 becomes U+0041. The casts to uint8_t
// matter where char is signed, since a byte such as 0xFE would otherwise widen to a negative
// number and fill the upper bits. An odd last byte is dropped, and a byte order mark has to be cut
// off by the caller.
std::u16string utf16(std::string_view bytes) {
  std::u16string s;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    s += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
  return s;
}

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : m_({{'D', {}, DriveType::Fixed, "Data", 0, {}, {}, "NTFS"}}) {}
  // A fatal failure in SetUp keeps gtest from running the test body, so no test here starts
  // without D:\Photos.
  void SetUp() override { ASSERT_TRUE(create_dir_all("D:\\Photos")); }
  TestMachine m_;
};

// Four threads with 25 records each and a child process with 25 more write to one journal at the
// same time, 125 records in all. The order between callers is left open; only the shared sequence
// and each caller's own order are fixed.
TEST_F(ShellTest, JournalKeepsOrderAcrossThreadsAndProcesses) {
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      // k counts up from 0 within each thread, which is what lets the loop over the records prove
      // that none was lost, doubled or swapped.
      for (int k = 0; k < kEach; ++k)
        record_shell_call("test", {{"who", "t" + std::to_string(t)}, {"k", k}});
    });
  // The threads are not joined until the child has ended, so that the child's writes can fall
  // between theirs.
  auto child = testing::run_child({"journal", "child", "25"});
  for (auto& t : ts) t.join();
  // Tested only after the joins: a fatal assertion returns from the test, and destroying a
  // std::thread that is still joinable ends the whole process.
  ASSERT_EQ(child.exit_code, 0);
  auto recs = calls_named("test");
  ASSERT_EQ(recs.size(), size_t(kThreads * kEach + 25));
  std::map<std::string, int> next;
  // Starting from 0 with a strict comparison means that the first number given out must be at
  // least 1.
  uint64_t last_seq = 0;
  for (auto& r : recs) {
    EXPECT_GT(r["seq"].get<uint64_t>(), last_seq);  // one global sequence
    last_seq = r["seq"];
    std::string who = r["who"];
    // A name seen for the first time gets 0 from the map, so each caller must begin at k = 0 and
    // then go up by one with every record.
    EXPECT_EQ(r["k"].get<int>(), next[who]++) << who;  // each caller's calls in call order
  }
  clear_shell_journal();
  EXPECT_TRUE(shell_journal().empty());
  sh_change_notify(kShcneUpdateItem, kShcnfPathW | kShcnfFlush, "D:\\Photos");
  auto after = shell_journal();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_GT(after[0]["seq"].get<uint64_t>(), last_seq);  // the sequence goes on after a clear
  EXPECT_EQ(after[0]["event"], kShcneUpdateItem);
  EXPECT_EQ(after[0]["path1"], "D:\\Photos");
}

// A process keeps the journal's files open between records; another process that removes or
// replaces them must still see every later record, in one sequence.
TEST_F(ShellTest, JournalFollowsFilesReplacedByAnotherProcess) {
  namespace fs = std::filesystem;
  // The test works on the journal's own files on the host: journal.jsonl holds the records and
  // journal.seq the last number given out, written as decimal text.
  const fs::path dir = machine_root() / "shell";
  // Writing a second file and renaming it over the first puts a different file at the same path,
  // while a descriptor opened earlier still refers to the old one. Writing into the existing file
  // would not bring that about. The stream is a temporary, so it is closed before the rename.
  auto write_seq = [&](std::string_view text) {
    std::ofstream(dir / "journal.seq.new", std::ios::binary) << text;
    fs::rename(dir / "journal.seq.new", dir / "journal.seq");
  };
  struct Case {
    const char* what;
    // Returns void so that the ASSERT_ macros compile inside it. A failed one leaves only this
    // function, and the rest of the case still runs.
    std::function<void()> change;
    uint64_t next_seq;  // 0: above every record before it
  };
  // Each case removes or replaces a different part. With only the log gone, the numbering goes on
  // from the sequence file; with 41 put into that file the next record is 42; with the whole
  // folder gone, numbering starts again at 1.
  const Case cases[] = {
      {"log removed", [&] { fs::remove(dir / "journal.jsonl"); }, 0},
      {"sequence replaced", [&] { write_seq("00000000000000000041"); }, 42},
      {"folder removed", [&] { fs::remove_all(dir); }, 1},
      {"folder removed, then a child records",
       [&] {
         // The case above restarted the numbering, so "before" has a low number here, 2 if nothing
         // else records. The child's three records take 1 to 3 in the new folder, and "after" must
         // continue from them: a process still using the removed sequence file would not see the
         // child's numbers.
         fs::remove_all(dir);
         ASSERT_EQ(testing::run_child({"journal", "child", "3"}).exit_code, 0);
       },
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record_shell_call("before", {});  // the files are open now
    // Taken before the change, because the change may delete the log this record is in.
    const uint64_t before = calls_named("before").back()["seq"];
    c.change();
    record_shell_call("after", {});
    auto after = calls_named("after");
    // Exactly one also shows that the clear at the end of the previous round worked, since every
    // round records under the same two names.
    ASSERT_EQ(after.size(), 1u);
    if (c.next_seq) {
      EXPECT_EQ(after[0]["seq"].get<uint64_t>(), c.next_seq);
    } else {
      EXPECT_GT(after[0]["seq"].get<uint64_t>(), before);
      for (auto& r : shell_journal()) {
        // Whatever else is still in the log must have a lower number. After "log removed" the
        // earlier records are gone and there may be nothing to compare; after the child's run its
        // records are compared here.
        if (r["call"] != "after") {
          EXPECT_LT(r["seq"], after[0]["seq"]) << r.dump();
        }
      }
    }
    EXPECT_EQ(shell_journal().back()["call"], "after");  // in the file the others read
    clear_shell_journal();
  }
}

// A batch keeps its thread's records and appends them together, in call order: another thread
// sees them once kMaxPending are kept, at a flush or at the batch's end; the thread itself sees
// them at once. A batch inside another leaves them to the outer one.
TEST_F(ShellTest, JournalBatchAppendsItsRecordsTogether) {
  // Counts from a new thread because the recording thread also sees its own waiting records, which
  // would hide whether they have been appended. The join comes before n is read, so there is no
  // race on it.
  auto seen_elsewhere = [] {
    size_t n = 0;
    std::thread([&] { n = calls_named("kept").size(); }).join();
    return n;
  };
  constexpr size_t kMax = ShellJournalBatch::kMaxPending;
  {
    ShellJournalBatch outer;
    record_shell_call("kept", {{"k", 0}});
    record_shell_call("other", {});
    {
      // Ends before the first count, with the outer batch still open. If the inner one appended
      // its records when it ended, the count after it would be 2 instead of 0.
      ShellJournalBatch inner;
      record_shell_call("kept", {{"k", 1}});
    }
    EXPECT_EQ(seen_elsewhere(), 0u);
    outer.flush();
    // Three records were waiting, but only the two named "kept" are counted; "other" lies between
    // them.
    EXPECT_EQ(seen_elsewhere(), 2u);
    // Makes kMax + 1 records, k = 2 to kMax + 2. The first kMax fill the batch and are appended
    // together with the two flushed before, which gives kMax + 2 seen elsewhere; the last one
    // stays waiting.
    for (size_t k = 2; k < kMax + 3; ++k) record_shell_call("kept", {{"k", k}});
    EXPECT_EQ(seen_elsewhere(), kMax + 2);  // the first kMax after the flush as well
    record_shell_call("kept", {{"k", kMax + 3}});
    EXPECT_EQ(calls_named("kept").size(), kMax + 4);  // the thread's own read
    // Recorded after the thread's own read, so that at least one record is left for the end of the
    // batch to append, whatever that read did with those waiting.
    record_shell_call("kept", {{"k", kMax + 4}});
  }
  EXPECT_EQ(seen_elsewhere(), kMax + 5);
  record_shell_call("kept", {{"k", kMax + 5}});  // no batch: at once
  EXPECT_EQ(seen_elsewhere(), kMax + 6);
  auto recs = shell_journal();
  // kMax + 6 records named "kept", k = 0 to kMax + 5, and the single "other".
  ASSERT_EQ(recs.size(), kMax + 7);
  // "other" was recorded between k = 0 and k = 1, the second of them inside the inner batch, so
  // its place shows that nesting does not change the call order.
  EXPECT_EQ(recs[1]["call"], "other");
  uint64_t seq = 0;
  size_t k = 0;
  for (auto& r : recs) {
    // Stricter than in the threads test: on a new machine with one recording thread the numbers
    // must run 1, 2, 3 without a gap, so keeping records back may not use up or skip any.
    EXPECT_EQ(r["seq"].get<uint64_t>(), ++seq);
    EXPECT_TRUE(r.contains("pid") && r.contains("thread")) << r.dump();
    if (r["call"] == "kept") {
      EXPECT_EQ(r["k"].get<size_t>(), k++);
    }
  }
}

// Follows one desktop.ini through a write, a read, a clearing write, another read and a call that
// must not touch it. The file starts with a key and a section of the user's, which the first write
// has to carry over.
TEST_F(ShellTest, FolderCustomSettingsWriteDesktopIni) {
  ASSERT_TRUE(write_file("D:\\Photos\\desktop.ini",
                         "[.ShellClassInfo]\r\nInfoTip=Mine\r\n[Other]\r\nX=1\r\n"));
  FolderCustomSettings s;
  s.icon_file = "D:\\icons\\图标.ico";
  s.icon_index = 0;
  EXPECT_EQ(sh_get_set_folder_custom_settings(s, "\\\\?\\D:\\Photos", kFcsForceWrite), 0);
  auto bytes = read_file("D:\\Photos\\desktop.ini");
  ASSERT_TRUE(bytes);
  ASSERT_GE(bytes->size(), 2u);
  // The file was plain bytes before the call and is UTF-16 afterwards: FF FE is the little-endian
  // byte order mark, cut off below before the text is compared.
  EXPECT_EQ(uint8_t((*bytes)[0]), 0xFF);
  EXPECT_EQ(uint8_t((*bytes)[1]), 0xFE);
  std::u16string text = utf16(std::string_view(*bytes).substr(2));
  // Compares the whole text, so a lost key, a changed order or another line ending fails as well.
  // The new line goes directly under its section header, ahead of the InfoTip that was there, with
  // the index after a comma.
  EXPECT_EQ(text,
            u"[.ShellClassInfo]\r\nIconResource=D:\\icons\\图标.ico,0\r\nInfoTip=Mine\r\n[Other]"
            u"\r\nX=1\r\n");
  EXPECT_EQ(*get_attributes("D:\\Photos\\desktop.ini"), kAttrHidden | kAttrSystem);
  // The read-only mark on the folder is what makes Explorer take notice of desktop.ini, so the
  // settings would have no visible effect without it.
  EXPECT_EQ(*get_attributes("D:\\Photos"), kAttrDirectory | kAttrReadonly);

  FolderCustomSettings r;
  EXPECT_EQ(sh_get_set_folder_custom_settings(r, "D:\\Photos", kFcsRead), 0);
  // The read splits the "path,index" value again at its comma, so a caller gets back the two
  // fields it wrote.
  EXPECT_EQ(r.icon_file, "D:\\icons\\图标.ico");
  EXPECT_EQ(r.icon_index, 0);

  FolderCustomSettings clear;
  clear.icon_file = "";
  EXPECT_EQ(sh_get_set_folder_custom_settings(clear, "D:\\Photos", kFcsForceWrite), 0);
  FolderCustomSettings r2;
  EXPECT_EQ(sh_get_set_folder_custom_settings(r2, "D:\\Photos", kFcsRead), 0);
  EXPECT_EQ(r2.icon_file, "");

  // FCSM_LOGO with nothing set only asks the Shell to re-read: recorded, no file change.
  ASSERT_TRUE(set_attributes("D:\\Photos\\desktop.ini", kAttrNormal));
  // Text that is not in ini form makes any rewrite visible: the call below must leave exactly
  // these four bytes.
  ASSERT_TRUE(write_file("D:\\Photos\\desktop.ini", "mine"));
  FolderCustomSettings logo;
  logo.mask = kFcsmLogo;
  EXPECT_EQ(sh_get_set_folder_custom_settings(logo, "D:\\Photos", kFcsForceWrite), 0);
  EXPECT_EQ(*read_file("D:\\Photos\\desktop.ini"), "mine");
  auto recs = calls_named("SHGetSetFolderCustomSettings");
  // Reads are recorded as well as writes: write, read, clearing write, read, logo. That puts the
  // logo call at index 4. The folder is recorded as the caller spelled it, prefix included.
  ASSERT_EQ(recs.size(), 5u);
  EXPECT_EQ(recs[0]["folder"], "\\\\?\\D:\\Photos");
  EXPECT_EQ(recs[4]["mask"], kFcsmLogo);
  // Comes after the records are counted, so whether a failed call is recorded has no bearing on
  // the five.
  EXPECT_LT(sh_get_set_folder_custom_settings(logo, "D:\\Missing", kFcsForceWrite), 0);
}

TEST_F(ShellTest, ExplorerWindowsIconsAndBroadcasts) {
  set_explorer_windows({"D:\\Photos", "C:\\Users"});
  EXPECT_EQ(refresh_explorer_windows(), 2);
  // A window counts as showing the folder despite the different letter case and the trailing
  // backslash. Without an argument every window is refreshed, hence 2 above.
  EXPECT_EQ(refresh_explorer_windows("d:\\photos\\"), 1);
  EXPECT_EQ(refresh_explorer_windows("D:\\Other"), 0);
  EXPECT_TRUE(broadcast_message(kWmSettingChange, 0, "Environment", kSmtoAbortIfHung, 2000));
  auto b = calls_named("SendMessageTimeout");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0]["lparam"], "Environment");
  EXPECT_EQ(b[0]["timeout_ms"], 2000);
  auto folder = stock_icon(3);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->path, "C:\\Windows\\System32\\imageres.dll");
  // In Windows icon locations a negative index names an icon by its resource id, while zero and up
  // count positions in the file.
  EXPECT_EQ(folder->index, -3);
  EXPECT_FALSE(stock_icon(9999));
  auto plain = file_icon("D:\\Photos");
  ASSERT_TRUE(plain);
  // A folder without settings of its own gets the same index as the stock folder icon above.
  EXPECT_EQ(plain->index, -3);
  FolderCustomSettings s;
  // A bare name is taken relative to the folder that holds the desktop.ini, so it comes back as
  // D:\Photos\a.ico. That file is never created: the answer is a location, given without a look at
  // the file.
  s.icon_file = "a.ico";
  s.icon_index = 2;
  ASSERT_EQ(sh_get_set_folder_custom_settings(s, "D:\\Photos", kFcsForceWrite), 0);
  auto custom = file_icon("D:\\Photos");
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->path, "D:\\Photos\\a.ico");
  EXPECT_EQ(custom->index, 2);
  EXPECT_FALSE(file_icon("D:\\Missing"));
}

TEST_F(ShellTest, ShellExecuteRecordsFoldersAndNeverLaunchesThem) {
  // ShellExecute reports success as a value above 32 and an error as one up to 32, where 2 means
  // file not found. The failed call is recorded too, which makes three records.
  EXPECT_GT(shell_execute("open", "D:\\Photos"), 32);
  EXPECT_GT(shell_execute("explore", "D:\\Photos"), 32);
  EXPECT_EQ(shell_execute("open", "C:\\nowhere\\unknown.exe"), 2);
  auto recs = calls_named("ShellExecute");
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0]["action"], "open_folder");
  EXPECT_EQ(recs[1]["verb"], "explore");
  EXPECT_EQ(recs[2]["action"], "not_found");
}

// Explorer's rules for the icon it draws: a folder's desktop.ini counts only on a read-only or
// system folder; a file shows its own picture, its type's DefaultIcon, or the stock document.
TEST_F(ShellTest, IconLocationsFollowExplorersRules) {
  struct Case {
    const char* folder;
    uint32_t attributes;
    const char* ini;  // nullptr: none
    const char* file;
    int index;
  };
  // "no marks" has the same ini text as "read-only", so only the attributes decide between them.
  // In "both" IconResource wins over the IconFile pair even though it stands after it. In
  // "expanded" the quotes are removed and %SystemRoot% becomes C:\Windows before the index is
  // split off.
  const Case cases[] = {
      {"plain", kAttrReadonly, nullptr, "C:\\Windows\\System32\\imageres.dll", -3},
      {"read-only", kAttrReadonly, "[.ShellClassInfo]\r\nIconResource=C:\\Icons\\a.ico,2\r\n",
       "C:\\Icons\\a.ico", 2},
      {"no marks", kAttrNormal, "[.ShellClassInfo]\r\nIconResource=C:\\Icons\\a.ico,2\r\n",
       "C:\\Windows\\System32\\imageres.dll", -3},
      {"system", kAttrSystem, "[.ShellClassInfo]\r\nIconResource=C:\\Icons\\a.ico,2\r\n",
       "C:\\Icons\\a.ico", 2},
      {"icon file", kAttrReadonly, "[.ShellClassInfo]\r\nIconFile=b.ico\r\nIconIndex=4\r\n",
       "D:\\Photos\\icon file\\b.ico", 4},
      {"both", kAttrReadonly,
       "[.ShellClassInfo]\r\nIconFile=b.ico\r\nIconIndex=1\r\nIconResource=c.ico,3\r\n",
       "D:\\Photos\\both\\c.ico", 3},
      {"expanded", kAttrReadonly,
       "[.ShellClassInfo]\r\nIconResource=\"%SystemRoot%\\x.ico\",-7\r\n", "C:\\Windows\\x.ico",
       -7},
      {"other section", kAttrReadonly, "[ViewState]\r\nIconResource=z.ico,0\r\n",
       "C:\\Windows\\System32\\imageres.dll", -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string folder = join("D:\\Photos", c.folder);
    ASSERT_TRUE(create_dir_all(folder));
    if (c.ini) {
      ASSERT_TRUE(write_file(join(folder, "desktop.ini"), std::string_view(c.ini)));
    }
    ASSERT_TRUE(set_attributes(folder, c.attributes));
    auto at = shell_icon_location(folder);
    ASSERT_TRUE(at);
    // Relative names such as b.ico are expected below the case's own folder, which is why the
    // table spells out D:\Photos\icon file\b.ico.
    EXPECT_EQ(at->path, c.file);
    EXPECT_EQ(at->index, c.index);
  }

  // A lock file's type shows the file's own picture; another type names its icon.
  ASSERT_TRUE(
      reg_set(Hive::LocalMachine, "Software\\Classes\\.zqlock", "", RegValue::sz("T.Lock")));
  // "%1" stands for the file being shown, so the answer is the document's own path with index 0.
  ASSERT_TRUE(reg_set(Hive::LocalMachine, "Software\\Classes\\T.Lock\\DefaultIcon", "",
                      RegValue::sz("%1")));
  // This type is registered for the current user and the one above for the machine; the look-up
  // has to find both. The value is an expandable string, so %SystemRoot%\y.dll,-5 must come back
  // as C:\Windows\y.dll with index -5.
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "Software\\Classes\\.oth", "", RegValue::sz("T.Other")));
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "Software\\Classes\\T.Other\\DefaultIcon", "",
                      RegValue::expand_sz("%SystemRoot%\\y.dll,-5")));
  const std::pair<const char*, IconLocation> files[] = {
      {"D:\\Photos\\f.ico", {"D:\\Photos\\f.ico", 0}},
      {"D:\\Photos\\p.cur", {"D:\\Photos\\p.cur", 0}},
      {"D:\\Photos\\n.txt", {"C:\\Windows\\System32\\imageres.dll", -2}},
      {"D:\\Photos\\Plans.zqlock", {"D:\\Photos\\Plans.zqlock", 0}},
      {"D:\\Photos\\a.oth", {"C:\\Windows\\y.dll", -5}},
  };
  for (const auto& [file, want] : files) {
    SCOPED_TRACE(file);
    // One letter is no picture, yet the .ico and .cur files must still name themselves: the choice
    // goes by extension and registry, not by content.
    ASSERT_TRUE(write_file(file, std::string_view("x")));
    auto at = shell_icon_location(file);
    ASSERT_TRUE(at);
    EXPECT_EQ(at->path, want.path);
    EXPECT_EQ(at->index, want.index);
  }
  EXPECT_FALSE(shell_icon_location("D:\\Photos\\missing.txt"));
  EXPECT_TRUE(calls_named("SHGetFileInfo").empty()) << "Explorer's own look-ups are not recorded";
}

// Opening a document of a registered type runs its type's command with the document.
TEST_F(ShellTest, ShellExecuteStartsARegisteredTypesCommand) {
  // readlink adds no terminating zero, so the text is built from the returned length n and one
  // byte of the buffer is left spare.
  char self[4096];
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  // Any program of this file name now runs as this test binary. No file has to exist at C:\Tools,
  // the place the registered command names.
  map_program("platform-child.exe", std::string(self, size_t(n)));
  ASSERT_TRUE(
      reg_set(Hive::LocalMachine, "Software\\Classes\\.zqlock", "", RegValue::sz("T.Lock")));
  // The quotes around %1 keep a document whose name has a space together as one argument. The
  // child's journal action takes the name to record and how often, here once.
  ASSERT_TRUE(reg_set(Hive::LocalMachine, "Software\\Classes\\T.Lock\\shell\\open\\command", "",
                      RegValue::sz("\"C:\\Tools\\platform-child.exe\" --platform-child journal "
                                   "\"%1\" 1")));
  const std::string doc = "D:\\Photos\\机密 资料.zqlock";
  ASSERT_TRUE(write_file(doc, std::string_view("lock")));
  // Only builds the command line with the document filled in; the launch itself comes further
  // down.
  EXPECT_EQ(association_command(doc),
            "\"C:\\Tools\\platform-child.exe\" --platform-child journal \"" + doc + "\" 1");
  EXPECT_FALSE(association_command("D:\\Photos\\a.txt"));

  EXPECT_GT(shell_execute("open", doc), 32);
  auto recs = calls_named("ShellExecute");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0]["action"], "start");
  // The started command records the document it was given.
  std::vector<json> heard;
  // shell_execute does not wait for the program, so the journal is polled every 20 ms up to 500
  // times, about ten seconds at the most.
  for (int i = 0; i < 500 && heard.empty();
       ++i, std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    heard = calls_named("test");
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["who"], doc);
}

// A machine that loses its change notifications still records them, marked.
TEST_F(ShellTest, LostNotificationsAreMarkedDropped) {
  const auto drop = machine_root() / "shell" / std::string(kDropNotificationsFile);
  sh_change_notify(kShcneUpdateItem, kShcnfPathW, "D:\\Photos");
  // The file's mere presence switches the loss on. The temporary stream is closed at the end of
  // the statement, so the file exists before the next call.
  std::ofstream(drop).put('\n');
  sh_change_notify(kShcneUpdateDir, kShcnfPathW, "D:\\");
  EXPECT_EQ(refresh_explorer_windows(), 0);
  EXPECT_TRUE(broadcast_message(kWmSettingChange, 0, "Environment", kSmtoAbortIfHung, 2000));
  std::filesystem::remove(drop);
  sh_change_notify(kShcneAssocChanged, kShcnfIdList);
  std::vector<bool> dropped;
  // A missing "dropped" member counts as false, so ordinary records need not carry it. Icon
  // look-ups are left out, which keeps the list to the five calls made above: one before the loss,
  // three during it and one after.
  for (auto& r : shell_journal())
    if (r["call"] != "SHGetFileInfo") dropped.push_back(r.value("dropped", false));
  EXPECT_EQ(dropped, (std::vector<bool>{false, true, true, true, false}));
}

// gtest builds a new fixture for each test, so the registry, the files and the journal of one
// test's machine do not reach the next.
class Processes : public ::testing::Test {
 protected:
  TestMachine m_;
};

TEST_F(Processes, ArgumentsReachTheChildAfterSplitting) {
  // Each argument strains the quoting in its own way: a space needs quotes, an inner quote needs
  // escaping, a trailing backslash would escape the closing quote, an empty argument vanishes
  // unless quoted, and the last one is not ASCII.
  const std::vector<std::string> args = {"plain",   "two words", "quote\"inside",
                                         "trail\\", "",          "中文 路径"};
  std::vector<std::string> with = {"echo-args"};
  with.insert(with.end(), args.begin(), args.end());
  auto r = testing::run_child(with);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(json::parse(r.out).get<std::vector<std::string>>(), args);
}

TEST_F(Processes, UnknownProgramFailsWith2) {
  // With an empty first argument the program is taken from the command line: up to the first
  // space, or up to the closing quote as in the second call.
  auto r = create_process("", "notepad.exe C:\\x.txt", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kErrorFileNotFound);
  EXPECT_EQ(create_process("", "\"C:\\Program Files\\Nope\\nope.exe\"", {}).error().code,
            kErrorFileNotFound);
}

// A copy of one of our binaries installed on the machine runs itself from where it lies; a file
// there that is no host program does not run.
TEST_F(Processes, AnInstalledBinaryRunsFromItsPath) {
  ASSERT_TRUE(create_dir_all("C:\\Program Files\\Tool"));
  std::filesystem::copy_file("/proc/self/exe", *to_host("C:\\Program Files\\Tool\\copied.exe"));
  ProcessOptions o;
  o.wait = true;
  o.capture_output = true;
  auto r = create_process(
      "", "\"C:\\Program Files\\Tool\\copied.exe\" --platform-child echo-args a \"b c\"", o);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->exit_code, 0) << r->err;
  EXPECT_EQ(json::parse(r->out), json({"a", "b c"}));

  const auto script = *to_host("C:\\Program Files\\Tool\\script.exe");
  // A valid script with its execute permission set, which the host would run. It must still be
  // refused, and with the same error as a file that is not there.
  std::ofstream(script) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto refused = create_process("", "\"C:\\Program Files\\Tool\\script.exe\"", o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kErrorFileNotFound);
}

TEST_F(Processes, RegDeleteChangesTheStandInRegistry) {
  ASSERT_TRUE(reg_set(Hive::CurrentUser, "Software\\Classes\\Directory\\shell\\Old", "",
                      RegValue::sz("x")));
  ProcessOptions o;
  o.wait = true;
  o.capture_output = true;
  auto ok =
      create_process("", "reg delete \"HKCU\\Software\\Classes\\Directory\\shell\\Old\" /f", o);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->exit_code, 0);
  EXPECT_FALSE(reg_key_exists(Hive::CurrentUser, "Software\\Classes\\Directory\\shell\\Old"));
  auto again = create_process(
      "", "reg delete \"HKEY_CURRENT_USER\\Software\\Classes\\Directory\\shell\\Old\" /f", o);
  // The command itself was started, so create_process succeeds; that the key is already gone shows
  // only in the exit code and the error text.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->exit_code, 1);
  EXPECT_EQ(again->err, "错误: 系统找不到指定的注册表项或值。\r\n");
  // This time the program is written with its extension and the key without quotes. "/d 7" has to
  // be stored as a number, not as the text "7".
  auto add = create_process("", "reg.exe add HKCU\\Software\\T /v N /t REG_DWORD /d 7 /f", o);
  ASSERT_TRUE(add);
  EXPECT_EQ(add->exit_code, 0);
  EXPECT_EQ(*reg_get(Hive::CurrentUser, "Software\\T", "N"), RegValue::dword(7));
}

TEST_F(Processes, TaskkillAndExplorerAreRecordedOnly) {
  ProcessOptions o;
  o.wait = true;
  auto kill = create_process("", "taskkill /F /IM explorer.exe", o);
  ASSERT_TRUE(kill);
  EXPECT_EQ(kill->exit_code, 0);
  // Fails for want of such a process but is still recorded, so two taskkill records are expected
  // below.
  auto other = create_process("", "taskkill /F /IM nothing.exe", o);
  EXPECT_NE(other->exit_code, 0);
  ASSERT_TRUE(create_process("", "explorer.exe \"/select,D:\\a b.txt\"", {}));
  ASSERT_TRUE(create_process("C:\\Windows\\explorer.exe", "explorer.exe", {}));
  // The cmd /c in front is seen through: the record is filed under ie4uinit.
  ASSERT_TRUE(create_process("", "cmd /c ie4uinit.exe -show", o));
  auto k = calls_named("taskkill");
  ASSERT_EQ(k.size(), 2u);
  // The recorded arguments leave out the program's name. In the explorer record below the quotes
  // are gone and the path with its space is still one argument.
  EXPECT_EQ(k[0]["args"], json({"/F", "/IM", "explorer.exe"}));
  auto e = calls_named("explorer");
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0]["args"], json({"/select,D:\\a b.txt"}));
  EXPECT_EQ(calls_named("ie4uinit").size(), 1u);
}

// Explorer started on a folder, or a folder opened through the Shell, shows in the machine's
// folder window: the registered window program is started on it when no window holds the claim,
// and a window that holds it (and follows the journal) is left to go there itself. A machine
// with no window program only records the open.
TEST_F(Processes, FolderOpensReachTheMachinesFolderWindow) {
  ASSERT_TRUE(create_dir_all("C:\\Data\\Sub"));
  const std::filesystem::path out = m_.root() / "window-args.txt";
  const std::filesystem::path window = m_.root() / "folder-window.sh";
  {
    // The inner block closes the stream, so the whole script is on disk before anything runs it.
    std::ofstream script(window);
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << ".tmp' && mv '"
           << out.string() << ".tmp' '" << out.string() << "'\n";
  }
  std::filesystem::permissions(window, std::filesystem::perms::owner_all);
  // Waits up to about ten seconds for the window's file, reads it and removes it, so that the next
  // case does not find an old answer. If no window starts, the text is empty and the comparison
  // fails.
  auto started_with = [&]() -> std::string {
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    std::filesystem::remove(out);
    return text;
  };

  ASSERT_TRUE(create_process("", "explorer.exe C:\\Data", {}));
  EXPECT_EQ(calls_named("explorer").back()["shown"], false);

  register_folder_window_program(window);
  struct Case {
    std::string command_line;
    std::string folder, select;  // recorded; empty folder: no folder named
    std::string window_args;
  };
  // "/select," names an item: C:\Data\a b.txt is split into the folder C:\Data and the name "a
  // b.txt", and the window receives --select and the name as separate arguments. The "/e," switch
  // is dropped. A missing folder, or none at all, is recorded without a folder and starts no
  // window.
  const std::vector<Case> cases = {
      {"explorer C:\\Data", "C:\\Data", "", "C:\\Data\n"},
      {"explorer.exe \"/select,C:\\Data\\a b.txt\"", "C:\\Data", "a b.txt",
       "C:\\Data\n--select\na b.txt\n"},
      {"explorer /e,C:\\Data\\Sub", "C:\\Data\\Sub", "", "C:\\Data\\Sub\n"},
      {"explorer C:\\Missing", "", "", ""},
      {"explorer", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command_line);
    ASSERT_TRUE(create_process("", c.command_line, {}));
    const json rec = calls_named("explorer").back();
    EXPECT_EQ(rec.value("folder", ""), c.folder);
    EXPECT_EQ(rec.value("select", ""), c.select);
    if (!c.window_args.empty()) {
      EXPECT_EQ(started_with(), c.window_args);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
  }

  // A window that holds the claim goes there itself: nothing new is started.
  {
    auto claim = FolderWindowClaim::take();
    ASSERT_TRUE(claim);
    // Only one claim can be held at a time, even within one process.
    EXPECT_FALSE(FolderWindowClaim::take());
    EXPECT_GT(shell_execute("open", "C:\\Data\\Sub"), 32);
    const json rec = calls_named("ShellExecute").back();
    EXPECT_EQ(rec["action"], "open_folder");
    // The open counts as shown although nothing was started, because the holder of the claim is
    // expected to follow the journal to the folder.
    EXPECT_EQ(rec["shown"], true);
    // Gives a wrongly started window time to write its file before its absence is tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // The claim was released at the end of the block above, so the same open has to start the window
  // program again.
  EXPECT_GT(shell_execute("open", "C:\\Data\\Sub"), 32);
  EXPECT_EQ(started_with(), "C:\\Data\\Sub\n");
}

}  // namespace
}  // namespace platform
