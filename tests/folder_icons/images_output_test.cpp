// The tools' output folders, reveal in Explorer, copying results, and the sticker presets.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "folder_icons/output_folder.h"
#include "folder_icons/stickers.h"
#include "icon_images/uploads.h"
#include "images_fixture.h"
#include "platform/shell.h"

namespace {

using namespace images_test;
namespace fi = folder_icons;

// Files that begin as the tools' results do.
const std::string kPngHead("\x89PNG\r\n\x1a\n", 8);
// The explicit length of 6 is what keeps the zero bytes: built from the bare literal, the string
// would end at the first \0 and come out empty.
const std::string kIcoHead("\0\0\1\0\1\0", 6);

// Shares one set of user picks between the tests' copies. GoogleTest builds a new fixture for each
// test, so a pick recorded in one cannot permit a copy in another.
class OutputFolderTest : public ImagesTest {
 protected:
  void SetUp() override {
    // The base set-up goes first and the journal is cleared after it, so that explorer_calls()
    // sees only what the test body launches.
    ImagesTest::SetUp();
    platform::clear_shell_journal();
  }
  // What the user picked during the run. copy_file consults it for both ends of a copy; while it
  // is empty, no path counts as chosen.
  app_shell::PickedPaths picked_;
  // Spells out the expected folder by hand instead of asking get_output_dir, so the two can be
  // compared. It creates nothing on disk.
  std::string docs(std::string_view kind) const {
    return platform::join(profile(), "Documents", "Brindlecove", kind);
  }
  // Keeps the journal's order, so the first element is the first Explorer launch. Entries without
  // a "call" field are skipped, because value() falls back to "".
  std::vector<nlohmann::json> explorer_calls() {
    std::vector<nlohmann::json> out;
    for (auto& r : platform::shell_journal())
      if (r.value("call", "") == "explorer") out.push_back(r);
    return out;
  }
};

// One `expected` column serves both outcomes: the folder when the kind is accepted, the refusal
// text when it is not.
TEST_F(OutputFolderTest, KindsAndRefusals) {
  struct Case {
    std::optional<std::string> kind;
    std::string expected;  // the folder, or the refusal
  };
  // An absent kind falls back to 输出, while a blank one is refused. A leading space is kept as part
  // of the name, so " lead" is a folder of its own. The string with a zero byte needs its length
  // given, or it would shrink to "a" and be accepted.
  const Case cases[] = {
      {std::nullopt, docs("输出")}, {"ICO", docs("ICO")},
      {"抠图", docs("抠图")},       {" lead", docs(" lead")},
      {"a/b", "输出目录名称非法"},  {"a\\b", "输出目录名称非法"},
      {"a:b", "输出目录名称非法"},  {".", "输出目录名称非法"},
      {"..", "输出目录名称非法"},   {"   ", "输出目录名称非法"},
      {"", "输出目录名称非法"},     {std::string("a\0b", 3), "输出目录名称非法"},
  };
  for (const auto& c : cases) {
    auto r = fi::get_output_dir(c.kind);
    EXPECT_EQ(r ? *r : r.error(), c.expected) << c.kind.value_or("(none)");
    // An accepted kind must also exist afterwards: the call creates the folder and does not merely
    // name it.
    if (r) {
      EXPECT_TRUE(platform::is_directory(*r));
    }
  }
  EXPECT_EQ(fi::get_output_dir("ICO").value(), docs("ICO")) << "a second call answers the same";
  // Comes last because it takes away the user folder that the earlier calls build on. From here
  // the call has to report an error, even for a kind that worked a moment ago.
  platform::unset_env("USERPROFILE");
  EXPECT_TRUE(fi::get_output_dir("ICO").error().starts_with("取不到用户目录: "));
}

// Checks both the answer and what Explorer was started with, since a refusal that still launched
// it would look right from the return value alone.
TEST_F(OutputFolderTest, RevealOpensFoldersAndSelectsFiles) {
  // The spaces in the folder and file names are deliberate: they show below that a path reaches
  // Explorer as one argument.
  const std::string file = write("D:\\My Results\\a b.png", "x");
  ASSERT_TRUE(fi::reveal_path("D:\\My Results").has_value());
  ASSERT_TRUE(fi::reveal_path(file).has_value());
  EXPECT_EQ(fi::reveal_path("D:\\nothing").error(), "路径不存在: D:\\nothing");
  // A share or a device is refused by its text: Explorer never gets to connect to it.
  platform::set_share({"srv", "s", host("D:\\My Results")});
  // The first path leads to the real file through the share set up above, so its refusal cannot be
  // explained by a failed lookup.
  for (const char* path : {"\\\\srv\\s\\a b.png", "\\\\.\\D:\\My Results", "\\\\.\\pipe\\x"})
    EXPECT_EQ(fi::reveal_path(path).error(), "路径不能是网络路径或设备路径") << path;
  // Read after the refused calls as well: six paths were tried and two were accepted, so a count
  // of two shows that none of the four refusals launched anything.
  const auto calls = explorer_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["args"], nlohmann::json::array({"D:\\My Results"}));
  // The switch and the path form a single argument joined by the comma, with no quotes added
  // around the spaces.
  EXPECT_EQ(calls[1]["args"], nlohmann::json::array({"/select,D:\\My Results\\a b.png"}));
}

// Several rows are wrong in more than one way, and the message shows which check runs first.
// `picked_` stays empty, so none of these paths is permitted by a choice of the user.
TEST_F(OutputFolderTest, CopyRefusalsComeInOrder) {
  const std::string src = write(docs("ICO") + "\\r.png", "result");
  struct Case {
    std::string from, to, expected;
  };
  // With D:\missing.png as the source, a target holding ".." is reported before the missing file,
  // so both texts are judged before the disk is asked. The missing file is in turn reported for an
  // unpicked target, so existence comes before the check of where the copy may write.
  const Case cases[] = {
      {"", "D:\\x.png", "源路径非法"},
      {src, " ", "目标路径非法"},
      {"D:\\missing\\..\\r.png", "D:\\Out\\r.png", "源路径包含路径穿越（..），已拒绝"},
      {"D:\\missing.png", "D:\\Out\\..\\r.png", "目标路径包含路径穿越（..），已拒绝"},
      {"D:\\missing.png", "D:\\Out\\r.png", "源文件不存在: D:\\missing.png"},
      {src, "Out\\r.png", "目标路径必须是绝对路径"},
      {src, "D:\\", "目标路径无效"},
      {src, "D:\\r.png", "不允许写入盘符根目录"},
      {src, "C:\\Windows\\r.png", "目标路径位于系统目录，已拒绝"},
      // A folder passes the first steps, not the copy.
      {docs("ICO"), docs("Saved") + "\\folder.png", ""},
  };
  for (const auto& c : cases) {
    auto r = fi::copy_file(c.from, c.to, picked_);
    ASSERT_FALSE(r.has_value()) << c.from << " -> " << c.to;
    // An empty `expected` stands for a failure of the copy itself. Only the prefix is compared,
    // because the rest of the message is the cause.
    if (c.expected.empty()) {
      EXPECT_TRUE(r.error().starts_with("复制失败: ")) << r.error();
    } else {
      EXPECT_EQ(r.error(), c.expected) << c.from << " -> " << c.to;
    }
  }
  // The drive root row must be refused before anything is created there.
  EXPECT_FALSE(platform::exists("D:\\r.png"));
}

// One recorded save target covers repeated copies to the same path: the pick is not used up by the
// first.
TEST_F(OutputFolderTest, CopyCreatesFoldersAndReplaces) {
  const std::string src = write(docs("ICO") + "\\r.png", "first");
  // D:\Saved\New does not exist yet, so the first copy has to create the folders on the way.
  const std::string to = "D:\\Saved\\New\\r.png";
  picked_.record(app_shell::Choice::SaveTarget, to);
  EXPECT_EQ(fi::copy_file(src, to, picked_).value(), to);
  EXPECT_EQ(read(to), "first");
  // Changes the source between the copies, so that reading "second" back proves a replacement and
  // not a leftover of the first copy.
  write(src, "second");
  EXPECT_EQ(fi::copy_file(src, to, picked_).value(), to);
  EXPECT_EQ(read(to), "second");
  // Replacing stops at a read-only target: the attribute is respected, not cleared, and the
  // failure is reported as one of the copy.
  ASSERT_TRUE(platform::set_attributes(to, platform::kAttrReadonly));
  EXPECT_TRUE(fi::copy_file(src, to, picked_).error().starts_with("复制失败: "));
}

// A copy reads only what the program made or keeps, or what the user handed over this run, and
// writes only where the user chose to save or among the tools' results.
TEST_F(OutputFolderTest, CopyKeepsToWhatTheUserChoseAndWhatTheProgramMade) {
  // Starts with the PNG signature because this file is later saved into a picked folder, which
  // takes only files that look like the tools' results.
  const std::string result = write(docs("抠图") + "\\p_透明.png", kPngHead + "cut");
  const std::string dropped = write(icon_images::drop_cache_dir() + "\\1_d.png", "drop");
  const std::string upload = write(icon_images::uploads_dir() + "\\u.dat", "up");
  const std::string chosen = write("D:\\Pictures\\chosen.png", "pick");
  const std::string key = write(profile() + "\\.ssh\\id_rsa", "KEY");
  const std::string menu = write(
      platform::get_env("APPDATA").value() + "\\com.brindlecove.app\\shell_menu_config.json", "{}");
  const std::string unpicked = write("D:\\Pictures\\other.png", "other");
  // Writing a file inside is what makes D:\Chosen exist before it is recorded as picked.
  write("D:\\Chosen\\keep.txt", "k");
  // The three choices grant different things. An opened file may be read but not written, a picked
  // folder takes results directly inside it, and a save target permits that one path and not its
  // neighbours.
  picked_.record(app_shell::Choice::OpenFile, chosen);
  picked_.record(app_shell::Choice::Folder, "D:\\Chosen");
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\one.png");
  const std::string temp = platform::temp_dir();
  const std::string no_source = "源文件不在允许复制的范围内: ";
  const std::string no_target = "目标路径不在允许写入的范围内: ";
  // The rows share one disk and run in order. The first fills D:\Saved\one.png, and the later rows
  // aiming `key` and `unpicked` at it must leave that content alone. In the rows for `temp`,
  // `menu` and two.png the source is a valid result, so the target alone decides.
  struct Case {
    std::string from, to, refusal;  // "" when copied
  } cases[] = {
      {result, "D:\\Saved\\one.png", ""},
      {dropped, "D:\\Chosen\\d.png", no_target + "D:\\Chosen\\d.png"},
      // A folder picked to save a batch of results takes each under its own name, nothing else.
      {result, "D:\\Chosen\\p_透明.png", ""},
      {result, "D:\\Chosen\\desktop.ini", no_target + "D:\\Chosen\\desktop.ini"},
      {result, "D:\\Chosen\\run.bat", no_target + "D:\\Chosen\\run.bat"},
      {upload, docs("输出") + "\\u.png", ""},
      {chosen, docs("ICO") + "\\sub\\c.png", ""},
      {key, temp + "\\k", no_source + key},
      {key, "D:\\Saved\\one.png", no_source + key},
      {unpicked, "D:\\Saved\\one.png", no_source + unpicked},
      {result, temp + "\\p.png", no_target + temp + "\\p.png"},
      {result, menu, no_target + menu},
      {result, "D:\\Saved\\two.png", no_target + "D:\\Saved\\two.png"},
      {result, "D:\\Chosen\\deeper\\p.png", no_target + "D:\\Chosen\\deeper\\p.png"},
      {result, chosen, no_target + chosen},  // opened, never chosen to be written
  };
  for (const auto& c : cases) {
    auto r = fi::copy_file(c.from, c.to, picked_);
    // Turns a success into "", so one comparison covers copied and refused rows and a failure
    // prints the unexpected message.
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.from << " -> " << c.to;
  }
  // The refused targets that already existed must keep their content, which a copy that opened the
  // target before judging it would have lost.
  EXPECT_EQ(read(menu), "{}");
  EXPECT_EQ(read(chosen), "pick");
  // Still the cut-out from the first row, although two refused sources were aimed at the same path
  // afterwards.
  EXPECT_EQ(read("D:\\Saved\\one.png"), kPngHead + "cut");
  EXPECT_EQ(read(docs("ICO") + "\\sub\\c.png"), "pick");
  EXPECT_EQ(read("D:\\Chosen\\p_透明.png"), kPngHead + "cut");
  // A refusal must not leave an empty or partial file behind either.
  EXPECT_FALSE(platform::exists(temp + "\\k"));
  EXPECT_FALSE(platform::exists("D:\\Chosen\\desktop.ini"));
  EXPECT_FALSE(platform::exists("D:\\Chosen\\d.png"));
}

// The target by its form and by where it leads: shares, verbatim and device forms are refused by
// their text, before anything connects; a place outside the results and the user's save choices
// is refused whatever its name; a link in the target's place is never written through.
TEST_F(OutputFolderTest, CopyTargetsByFormAndPlace) {
  // The icon signature lets this file be saved into the picked folder as r.ico below. Without it
  // that row would be refused for its content and say nothing about the target.
  const std::string result = write(docs("ICO") + "\\r.ico", kIcoHead + "icon");
  const std::filesystem::path share = machine_.root() / "share";
  // The share is backed by a real folder, so a copy that got through to it would leave a file
  // there for the emptiness check at the end.
  std::filesystem::create_directories(share);
  platform::set_share({"srv", "s", share});
  // Three existing files near the permitted places: a document next to the program's folder, a
  // file under a folder whose name begins with Brindlecove, and the program's own settings. Each
  // has known content, so an overwrite would show.
  const std::string thesis = write(profile() + "\\Documents\\thesis.docx", "thesis");
  const std::string header = write("D:\\BrindlecoveVaults\\0123456789abcdef\\header.json", "keys");
  const std::string menu = write(
      platform::get_env("APPDATA").value() + "\\com.brindlecove.app\\shell_menu_config.json", "{}");
  // Exists so that writing through one of the links below would succeed and leave a file. If the
  // folder were missing, the links would fail by themselves and prove nothing.
  ASSERT_TRUE(platform::create_dir_all("D:\\Elsewhere"));
  // The link `away` is created inside this folder, so the folder has to be there first. The ICO
  // folder already exists through the result written above.
  ASSERT_TRUE(platform::create_dir_all(docs("输出")));
  ASSERT_TRUE(
      platform::create_symlink("D:\\Elsewhere\\made.ico", docs("ICO") + "\\dangling.ico", false));
  // The last argument is true because this link stands for a folder. The links in the place of a
  // file pass false.
  ASSERT_TRUE(platform::create_symlink("D:\\Elsewhere", docs("输出") + "\\away", true));
  ASSERT_TRUE(platform::create_dir_all("D:\\Chosen"));
  ASSERT_TRUE(platform::create_dir_all("D:\\Saved"));
  picked_.record(app_shell::Choice::Folder, "D:\\Chosen");
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\pick.ico");
  // Recorded as a genuine save choice, so the refusal of planted.ico can come only from the link
  // found there.
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\planted.ico");
  // Planted after the save dialog answered: the link is found in the chosen name's place.
  ASSERT_TRUE(
      platform::create_symlink("D:\\Elsewhere\\planted.ico", "D:\\Saved\\planted.ico", false));

  const std::string form = "目标路径不能是网络路径或设备路径";
  const std::string outside = "目标路径不在允许写入的范围内: ";
  // Built from the platform's own error text, so the test pins which error is reported without
  // repeating its wording.
  const std::string link =
      "复制失败: " + platform::OsError{platform::kErrorCantResolveFilename}.display();
  // A link among the parent folders is judged by where it leads, so away\x.ico is refused as
  // outside. A link in the last place is met only when the copy opens the target, so it ends in
  // the system's error. A reserved name such as nul.ico counts as a device form even inside the
  // ICO folder.
  struct Case {
    std::string to, refusal;  // "" when copied
  } cases[] = {
      {"\\\\srv\\s\\x.ico", form},
      {"\\\\?\\" + docs("ICO") + "\\x.ico", form},
      {"\\\\?\\UNC\\srv\\s\\x.ico", form},
      {"\\\\.\\pipe\\x", form},
      {"\\\\.\\C:", form},
      {"\\\\.\\" + docs("ICO") + "\\x.ico", form},
      {docs("ICO") + "\\nul.ico", form},
      {thesis, outside + thesis},
      {header, outside + header},
      {menu, outside + menu},
      {"D:\\Chosen\\desktop.ini", outside + "D:\\Chosen\\desktop.ini"},
      {"D:\\Chosen\\run.bat", outside + "D:\\Chosen\\run.bat"},
      {docs("输出") + "\\away\\x.ico", outside + docs("输出") + "\\away\\x.ico"},
      {docs("ICO") + "\\dangling.ico", link},
      {"D:\\Saved\\planted.ico", link},
      {"D:\\Chosen\\r.ico", ""},
      {"D:\\Saved\\pick.ico", ""},
      {docs("ICO") + "\\copy.ico", ""},
  };
  // The source is the same valid result in every row, so each difference in the answers is due to
  // the target.
  for (const auto& c : cases) {
    auto r = fi::copy_file(result, c.to, picked_);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.to;
  }
  EXPECT_TRUE(std::filesystem::is_empty(share)) << "nothing reached the share";
  EXPECT_EQ(read(thesis), "thesis");
  EXPECT_EQ(read(header), "keys");
  EXPECT_EQ(read(menu), "{}");
  // Both links dangled from the start, so a file at either name could only have come from a write
  // through the link.
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\made.ico"));
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\planted.ico"));
  EXPECT_FALSE(platform::exists("D:\\Elsewhere\\x.ico"));
  // The permitted rows must deliver the whole content, not just report success.
  for (const char* saved : {"D:\\Chosen\\r.ico", "D:\\Saved\\pick.ico"})
    EXPECT_EQ(read(saved), kIcoHead + "icon");
}

// The source is the file opened, judged where it really is: a link in the program's own folders
// leads nowhere, and neither does a share or a device form naming one of its own results.
TEST_F(OutputFolderTest, CopySourceIsJudgedAsOpened) {
  const std::string result = write(docs("ICO") + "\\r.ico", "icon");
  const std::string key = write(profile() + "\\.ssh\\id_rsa", "KEY");
  // A link with an ordinary name in a folder the program may read from. Judged by its name it
  // would pass; judged by the file it opens, it is the key.
  const std::string link = icon_images::uploads_dir() + "\\key.dat";
  ASSERT_TRUE(platform::create_dir_all(icon_images::uploads_dir()));
  ASSERT_TRUE(platform::create_symlink(key, link, false));
  const std::filesystem::path share = machine_.root() / "share";
  std::filesystem::create_directories(share);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // copies run.
  std::ofstream(share / "pic.png") << "shared";
  std::ofstream(share / "other.png") << "other";
  platform::set_share({"srv", "s", share});
  // The pick covers this one file on the share. other.png lies beside it and stays refused.
  picked_.record(app_shell::Choice::OpenFile, "\\\\srv\\s\\pic.png");
  // Spells the picked picture by its place on the host instead of through the share. The pick does
  // not carry over to this spelling, and the form is refused.
  std::string host_form = "\\\\?\\HOST" + (share / "pic.png").string();
  std::replace(host_form.begin(), host_form.end(), '/', '\\');
  const std::string to = docs("输出") + "\\copy.png";
  struct Case {
    std::string from, refusal;
  } cases[] = {
      {link, "源文件不在允许复制的范围内: " + link},
      {"\\\\.\\" + result, "源路径不能是网络路径或设备路径"},
      {host_form, "源路径不能是网络路径或设备路径"},
      {"\\\\srv\\s\\other.png", "源路径不能是网络路径或设备路径"},
      {"\\\\srv\\s\\pic.png", ""},  // a picture the user picked on a share
      {result, ""},
  };
  for (const auto& c : cases) {
    auto r = fi::copy_file(c.from, to, picked_);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.from;
    // Checked after each row, including the permitted ones, so the key's content cannot slip
    // through at any step.
    EXPECT_NE(read(to), "KEY");
  }
  // The last row copies the result, so its content has replaced the shared picture from the row
  // before.
  EXPECT_EQ(read(to), "icon");
}

// One open of the source: a link swapped in and out of the source's place while copies run never
// lets the file it points to through.
TEST_F(OutputFolderTest, CopyNeverLeaksALinkSwappedIntoTheSource) {
  const std::string result = write(docs("ICO") + "\\r.ico", "icon");
  write(profile() + "\\.ssh\\id_rsa", "KEY");
  // The swapper works with std::filesystem on real files while the copies use Windows paths, so
  // both ends of the link are translated to host paths first.
  const std::filesystem::path src = host(result);
  const std::filesystem::path key = host(profile() + "\\.ssh\\id_rsa");
  // Kept in the same folder as the source, since a rename replaces a name in one step only within
  // one file system.
  const std::filesystem::path next = src.parent_path() / "r.next";
  std::atomic<bool> stop = false;
  // Captures by reference, so `stop` and the paths must outlive the thread. The join below sees to
  // that.
  std::thread swapper([&] {
    for (bool linked = true; !stop; linked = !linked) {
      // The error_code overloads keep a failed step from throwing. An exception leaving the thread
      // function would end the whole test program.
      std::error_code ec;
      // Clears what a failed rename may have left. If that were a link, creating the next link
      // would fail, and the stream below would write "icon" through it into the key file and hide
      // a leak.
      std::filesystem::remove(next, ec);
      if (linked)
        std::filesystem::create_symlink(key, next, ec);
      else
        std::ofstream(next) << "icon";
      std::filesystem::rename(next, src, ec);  // atomic: the name always leads somewhere
    }
  });
  const std::string to = docs("输出") + "\\copy.ico";
  int copied = 0, leaked = 0;
  for (int i = 0; i < 3000 && leaked == 0; ++i) {
    // Refusals are expected while the link is in place. They are skipped because `to` may still
    // hold the content of an earlier copy.
    if (!fi::copy_file(result, to, picked_)) continue;
    const std::string got = read(to);
    // The comparisons add 0 or 1, so content that is neither text counts in neither total.
    copied += got == "icon";
    leaked += got == "KEY";
  }
  // The thread is stopped and joined before the checks: destroying a std::thread that is still
  // joinable terminates the program.
  stop = true;
  swapper.join();
  EXPECT_EQ(leaked, 0);
  // Keeps the test from passing emptily, because a copy_file that refused every attempt would also
  // leak nothing.
  EXPECT_GT(copied, 0) << "the result itself was copied while it was in place";
}

// The output folders take the kinds of file the tools make, icons and pictures, whatever the
// page names: never a desktop.ini pointing at a share, a shortcut or a script. A file the user
// chose in a save dialog may have any name.
TEST_F(OutputFolderTest, OutputFoldersTakeOnlyIconsAndPictures) {
  // The content is that of a folder's settings file in every row, yet made.ICO and cut.Png are
  // accepted. What decides in the output folders is the file name, not the bytes.
  const std::string planted = write(icon_images::uploads_dir() + "\\u.dat",
                                    "[.ShellClassInfo]\r\nIconResource=\\\\srv\\s\\x.ico,0\r\n");
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\notes.txt");
  const std::string kind = "目标路径只能是 .ico 或 .png 文件: ";
  // Only the last extension counts, so x.ico.lnk is refused as a shortcut. Case does not matter,
  // and a name without an extension is refused.
  struct Case {
    std::string to, refusal;  // "" when copied
  } cases[] = {
      {docs("输出") + "\\desktop.ini", kind + docs("输出") + "\\desktop.ini"},
      {docs("ICO") + "\\desktop.ini", kind + docs("ICO") + "\\desktop.ini"},
      {docs("输出") + "\\readme.url", kind + docs("输出") + "\\readme.url"},
      {docs("抠图") + "\\run.bat", kind + docs("抠图") + "\\run.bat"},
      {docs("输出") + "\\x.ico.lnk", kind + docs("输出") + "\\x.ico.lnk"},
      {docs("输出") + "\\u.dat", kind + docs("输出") + "\\u.dat"},
      {docs("输出") + "\\noext", kind + docs("输出") + "\\noext"},
      {docs("ICO") + "\\made.ICO", ""},
      {docs("抠图") + "\\cut.Png", ""},
      {"D:\\Saved\\notes.txt", ""},  // chosen in a save dialog
  };
  for (const auto& c : cases) {
    auto r = fi::copy_file(planted, c.to, picked_);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.to;
    // Ties the answer to the disk: a refused target must not exist and an accepted one must.
    EXPECT_EQ(platform::exists(c.to), c.refusal.empty()) << c.to;
  }
}

// A folder picked to save a batch of results takes new results under their own names and
// nothing else: no file of the user's there is replaced, bytes the page put among the results
// under a result's name are no result, and picking the folder lets the page read back only what
// the program wrote there.
TEST_F(OutputFolderTest, APickedFolderTakesOnlyNewResults) {
  // Carries the same name as the result `cut`, so saving that result under its own name meets a
  // file the user already had.
  const std::string mine = write("D:\\Chosen\\holiday.png", kPngHead + "my photo");
  const std::string secret = write("D:\\Chosen\\secret.txt", "secret");
  picked_.record(app_shell::Choice::Folder, "D:\\Chosen");
  // The target for the read-back half. Being picked, it cannot be the reason for a refusal there.
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\back.png");
  const std::string cut = write(docs("抠图") + "\\holiday.png", kPngHead + "cut");
  // The same name in capitals. Names are compared without regard to case, so HOLIDAY.PNG also
  // meets the existing holiday.png.
  const std::string upper = write(docs("ICO") + "\\HOLIDAY.PNG", kPngHead + "upper");
  const std::string fresh = write(docs("抠图") + "\\new.png", kPngHead + "new");
  // Bytes the page wrote among the results (through a copy) under an icon's name.
  const std::string page_bytes = write(icon_images::drop_cache_dir() + "\\1_p.png", "page bytes");
  // Must succeed: an output folder accepts the .ico extension without looking at the bytes. The
  // refusal below then has a real source to judge, and its cause is the content, not a missing
  // file.
  ASSERT_TRUE(fi::copy_file(page_bytes, docs("输出") + "\\desktop.ini.ico", picked_));
  const std::string there = "目标路径已有同名文件，未覆盖: ";
  const std::string outside = "目标路径不在允许写入的范围内: ";
  // The last two rows are the same copy twice. The first creates new.png and the second is
  // refused, so even a file the program made there is not overwritten.
  struct Case {
    std::string from, to, refusal;  // "" when copied
  } cases[] = {
      {cut, "D:\\Chosen\\holiday.png", there + "D:\\Chosen\\holiday.png"},
      {upper, "D:\\Chosen\\HOLIDAY.PNG", there + "D:\\Chosen\\HOLIDAY.PNG"},
      {docs("输出") + "\\desktop.ini.ico", "D:\\Chosen\\desktop.ini.ico",
       outside + "D:\\Chosen\\desktop.ini.ico"},
      {fresh, "D:\\Chosen\\new.png", ""},
      {fresh, "D:\\Chosen\\new.png", there + "D:\\Chosen\\new.png"},  // made, never replaced
  };
  for (const auto& c : cases) {
    auto r = fi::copy_file(c.from, c.to, picked_);
    EXPECT_EQ(r ? std::string() : r.error(), c.refusal) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(read(mine), kPngHead + "my photo");
  EXPECT_EQ(read("D:\\Chosen\\new.png"), kPngHead + "new");
  EXPECT_FALSE(platform::exists("D:\\Chosen\\desktop.ini.ico"));

  // Read back: only what the program wrote there this run.
  const std::string no_source = "源文件不在允许复制的范围内: ";
  // `mine` begins like a real result and sits in the picked folder, and is still refused as a
  // source: neither its look nor its place makes it the program's own.
  for (const std::string& from : {secret, mine}) {
    auto r = fi::copy_file(from, "D:\\Saved\\back.png", picked_);
    EXPECT_EQ(r ? std::string() : r.error(), no_source + from);
  }
  EXPECT_FALSE(platform::exists("D:\\Saved\\back.png"));
  // Permitted because the copy above wrote this file. It is the one in D:\Chosen that may be read
  // back.
  ASSERT_TRUE(fi::copy_file("D:\\Chosen\\new.png", "D:\\Saved\\back.png", picked_));
  EXPECT_EQ(read("D:\\Saved\\back.png"), kPngHead + "new");
}

// The program's folders are whole names: a folder or file whose name only begins like one of
// them is neither a place for results nor a source the page may copy.
TEST_F(OutputFolderTest, OnlyWholeFolderNamesCountAsTheProgramsOwn) {
  const std::string documents = profile() + "\\Documents";
  // Comparing paths as plain text prefixes would accept all three, since each begins with the
  // program's folder. The match has to end at a separator.
  const std::string lookalikes[] = {
      documents + "\\BrindlecoveX\\x.ico",
      documents + "\\Brindlecove.exe",
      documents + "\\Brindlecove Private\\diary.png",
  };
  // Picked, so in the second half of the loop only the source can cause the refusal.
  picked_.record(app_shell::Choice::SaveTarget, "D:\\Saved\\out.png");
  const std::string result = write(docs("ICO") + "\\r.ico", kIcoHead + "icon");
  for (const auto& path : lookalikes) {
    SCOPED_TRACE(path);
    auto r = fi::copy_file(result, path, picked_);
    EXPECT_EQ(r ? std::string() : r.error(), "目标路径不在允许写入的范围内: " + path);
    EXPECT_FALSE(platform::exists(path));
    // The path is tried as a target first, while nothing is there, and only then filled and tried
    // as a source. The other order would make the existence check above meaningless.
    write(path, "the user's own");
    r = fi::copy_file(path, "D:\\Saved\\out.png", picked_);
    EXPECT_EQ(r ? std::string() : r.error(), "源文件不在允许复制的范围内: " + path);
  }
  // The same trap for the uploads folder: the X is appended to its name, which makes a sibling and
  // not a file inside it.
  const std::string upload_lookalike = write(icon_images::uploads_dir() + "X\\u.png", "other");
  auto r = fi::copy_file(upload_lookalike, "D:\\Saved\\out.png", picked_);
  EXPECT_EQ(r ? std::string() : r.error(), "源文件不在允许复制的范围内: " + upload_lookalike);
  // One check for all four refused sources, which shared this target.
  EXPECT_FALSE(platform::exists("D:\\Saved\\out.png"));
}

// Works on the presets folder under the test profile and reads the metadata file directly, so what
// is stored is checked apart from what the listing answers.
class StickersTest : public ImagesTest {
 protected:
  std::string dir() const {
    return platform::join(profile(), "Documents", "Brindlecove", "sticker-presets");
  }
  std::string meta_file() const { return platform::join(dir(), "presets_meta.json"); }
  // Reads the file anew on each call. Text that is not valid JSON makes parse throw, which fails
  // the test.
  nlohmann::json meta() { return nlohmann::json::parse(read(meta_file())); }
};

TEST_F(StickersTest, ListingCreatesTheFolderAndKeepsOnlyPictures) {
  // Nothing has created the folder yet, so a first listing has to answer empty lists instead of an
  // error.
  auto empty = fi::list_sticker_presets();
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, (nlohmann::json{{"dir", dir()},
                                    {"files", nlohmann::json::array()},
                                    {"meta", nlohmann::json::object()}}));
  EXPECT_TRUE(platform::is_directory(dir()));

  // Written out of order to show that the listing sorts. ".png" is dropped as a name without a
  // stem, and a.PNG is kept because the extension's case is ignored.
  for (const char* name : {"b.jpeg", "a.PNG", "c.txt", ".png", "z.webp"})
    write(platform::join(dir(), name), "x");
  // A folder with a picture's name must not be listed, whereas the link to a picture below is,
  // under the link's own path.
  ASSERT_TRUE(platform::create_dir_all(platform::join(dir(), "d.png")));
  write("D:\\elsewhere\\pic.gif", "x");
  ASSERT_TRUE(
      platform::create_symlink("D:\\elsewhere\\pic.gif", platform::join(dir(), "link.gif"), false));
  auto listed = fi::list_sticker_presets();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(
      (*listed)["files"],
      nlohmann::json::array({platform::join(dir(), "a.PNG"), platform::join(dir(), "b.jpeg"),
                             platform::join(dir(), "link.gif"), platform::join(dir(), "z.webp")}));
}

TEST_F(StickersTest, AttributionIsKeptAndWrittenInFieldOrder) {
  ASSERT_TRUE(fi::save_sticker_preset_meta("a.png", "Ann", "https://x").has_value());
  // Compares the raw text, because parsing would lose the order: nlohmann::json sorts keys, which
  // would put "deleted" before "source". It also shows that sharedDeleted is left out while it is
  // false.
  EXPECT_EQ(read(meta_file()),
            "{\n  \"a.png\": {\n    \"author\": \"Ann\",\n    \"source\": \"https://x\",\n"
            "    \"deleted\": false\n  }\n}");
  auto listed = fi::list_sticker_presets();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["meta"]["a.png"],
            (nlohmann::json{{"author", "Ann"}, {"source", "https://x"}, {"deleted", false}}));
}

// Unknown fields are ignored, even when repeated. A known field that is repeated, null or of the
// wrong type fails the whole text, not just its entry. A plain JSON parse would accept a repeated
// key, so the reader has to look for it.
TEST_F(StickersTest, MetaReadingTable) {
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {R"({"a.png": {"author": "A"}})", true},
      {R"({"a.png": {"author": "A", "extra": 1, "extra": 2}})", true},
      {R"({})", true},
      {R"({"a.png": {"author": "A", "author": "B"}})", false},
      {R"({"a.png": {"deleted": "yes"}})", false},
      {R"({"a.png": {"sharedDeleted": 1}})", false},
      {R"({"a.png": {"sharedDeleted": true, "sharedDeleted": false}})", false},
      {R"({"a.png": {"author": null}})", false},
      {R"({"a.png": 5})", false},
      {R"([])", false},
      {R"({"a.png": )", false},
  };
  for (const auto& c : cases) {
    auto r = fi::parse_preset_meta(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
  }
  auto one = fi::parse_preset_meta(R"({"a.png": {"author": "A", "x": [1]}})").value();
  EXPECT_EQ(one["a.png"].author, "A");
  // Fields missing from the text fall back to empty text and false.
  EXPECT_EQ(one["a.png"].source, "");
  EXPECT_FALSE(one["a.png"].deleted);
  EXPECT_FALSE(one["a.png"].shared_deleted);
  EXPECT_TRUE(fi::parse_preset_meta(R"({"a.png": {"sharedDeleted": true}})")
                  .value()["a.png"]
                  .shared_deleted);
}

TEST_F(StickersTest, DamagedFileReadsEmptyAndIsReplacedOnSave) {
  write(meta_file(), "{ not json");
  testing::internal::CaptureStderr();
  auto listed = fi::list_sticker_presets();
  // The capture ends before the first ASSERT, which could otherwise leave the test with stderr
  // still redirected.
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["meta"], nlohmann::json::object());
  EXPECT_TRUE(err.starts_with("[presets] 解析 presets_meta.json 失败: ")) << err;
  EXPECT_EQ(err.back(), '\n');
  // Saving starts from empty metadata when the old file cannot be read, so the result holds b.png
  // alone.
  ASSERT_TRUE(fi::save_sticker_preset_meta("b.png", "B", "").has_value());
  EXPECT_EQ(meta(),
            (nlohmann::json{{"b.png", {{"author", "B"}, {"source", ""}, {"deleted", false}}}}));
}

TEST_F(StickersTest, DeletingMarksAndReportsEachName) {
  write(platform::join(dir(), "a.png"), "x");
  write(platform::join(dir(), "ro.png"), "x");
  // A read-only picture must still be deletable, so the attribute must not stop the removal.
  ASSERT_TRUE(platform::set_attributes(platform::join(dir(), "ro.png"), platform::kAttrReadonly));
  ASSERT_TRUE(fi::save_sticker_preset_meta("a.png", "Ann", "src").has_value());

  // Bad names are reported one by one and do not stop the rest. b.png has no file, yet counts as
  // deleted and gets a mark. The metadata file's own name is refused whatever its case, so the
  // marks cannot be deleted along with the pictures.
  auto r =
      fi::delete_sticker_presets({"a.png", "b.png", "../x.png", "PRESETS_META.JSON", "", "ro.png"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ((*r)["deleted"], nlohmann::json::array({"a.png", "b.png", "ro.png"}));
  EXPECT_EQ((*r)["failed"], nlohmann::json::array(
                                {nlohmann::json::array({"../x.png", "非法文件名，已跳过"}),
                                 nlohmann::json::array({"PRESETS_META.JSON", "非法文件名，已跳过"}),
                                 nlohmann::json::array({"", "非法文件名，已跳过"})}));
  EXPECT_FALSE(platform::exists(platform::join(dir(), "a.png")));
  EXPECT_FALSE(platform::exists(platform::join(dir(), "ro.png")));
  const auto m = meta();
  // Deleting sets only the mark and keeps the attribution. b.png had no entry, so it gets one with
  // blank fields.
  EXPECT_EQ(m["a.png"], (nlohmann::json{{"author", "Ann"}, {"source", "src"}, {"deleted", true}}));
  EXPECT_EQ(m["b.png"], (nlohmann::json{{"author", ""}, {"source", ""}, {"deleted", true}}));

  // Saving the attribution of a deleted picture keeps it deleted.
  ASSERT_TRUE(fi::save_sticker_preset_meta("a.png", "Bob", "").has_value());
  EXPECT_TRUE(meta()["a.png"]["deleted"].get<bool>());
}

TEST_F(StickersTest, DeletingASharedPictureLeavesItsLocalNamesake) {
  write(platform::join(dir(), "sunset.png"), "mine");
  ASSERT_TRUE(fi::save_sticker_preset_meta("sunset.png", "Ann", "src").has_value());

  // Shared names travel in the second argument. A blank one is dropped without appearing among the
  // failures, and gone.png is marked although no local file has that name.
  auto r = fi::delete_sticker_presets({}, std::vector<std::string>{"sunset.png", "gone.png", ""});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (nlohmann::json{{"deleted", nlohmann::json::array()},
                                {"failed", nlohmann::json::array()},
                                {"sharedDeleted", {"sunset.png", "gone.png"}}}));
  EXPECT_EQ(read(platform::join(dir(), "sunset.png")), "mine");
  EXPECT_EQ(
      meta()["sunset.png"],
      (nlohmann::json{
          {"author", "Ann"}, {"source", "src"}, {"deleted", false}, {"sharedDeleted", true}}));
  auto listed = fi::list_sticker_presets();
  ASSERT_TRUE(listed.has_value());
  // The shared mark does not hide the local picture of the same name: the two deletions are kept
  // apart.
  EXPECT_EQ((*listed)["files"], nlohmann::json::array({platform::join(dir(), "sunset.png")}));
  EXPECT_TRUE((*listed)["meta"]["gone.png"]["sharedDeleted"].get<bool>());

  // Both marks survive a later attribution save and a deletion of the local picture.
  ASSERT_TRUE(fi::save_sticker_preset_meta("sunset.png", "Bob", "").has_value());
  EXPECT_TRUE(meta()["sunset.png"]["sharedDeleted"].get<bool>());
  ASSERT_TRUE(fi::delete_sticker_presets({"sunset.png"}).has_value());
  // The local deletion adds its own mark beside the shared one, and the author is the one from the
  // latest save.
  EXPECT_EQ(meta()["sunset.png"],
            (nlohmann::json{
                {"author", "Bob"}, {"source", ""}, {"deleted", true}, {"sharedDeleted", true}}));
  EXPECT_FALSE(platform::exists(platform::join(dir(), "sunset.png")));
}

TEST_F(StickersTest, DeletingNothingWritesNothing) {
  auto r = fi::delete_sticker_presets({});
  ASSERT_TRUE(r.has_value());
  // Without the second argument the answer has no sharedDeleted key at all, unlike the call above
  // that passed shared names.
  EXPECT_EQ(*r, (nlohmann::json{{"deleted", nlohmann::json::array()},
                                {"failed", nlohmann::json::array()}}));
  // No marks to write means no metadata file is created.
  EXPECT_FALSE(platform::exists(meta_file()));
  platform::unset_env("USERPROFILE");
  EXPECT_TRUE(fi::delete_sticker_presets({"a.png"}).error().starts_with("取不到用户目录: "));
}

}  // namespace
