/*
 * Drives the commands a page can send to the shell, and the file, share and address rules behind
 * them, on a simulated Windows machine. A command goes through call() into ShellCommands, which
 * checks the permission set, then the scopes and the user's picks, and answers through a
 * Responder; the asset protocol is asked for the same files through serve(). Both routes read the
 * same config and PickedPaths, so a pick recorded halfway through a test changes the answers that
 * follow. Effects on windows, zoom, dialogs and events land in a fake host, where the tests look
 * them up. The PickedPaths tests and the address test need no commands and use their subjects
 * directly.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app_shell/scope.h"
#include "app_shell/shell_commands.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/path.h"
#include "test_support/fake_app.h"
#include "test_support/test_machine.h"

namespace app_shell {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Passes window lookups, events, exit and restart on to the FakeApp, and answers the rest with
// fixed values. Zoom and dialog calls are written down so that a test can see which label and
// options reached the host.
class FakeHost : public ShellHost {
 public:
  Window* window(std::string_view label) override { return app.get_window(label); }
  // The order matters: the get_all_windows test compares the whole list.
  std::vector<std::string> window_labels() override { return {"main", "vault"}; }
  ShellResult set_zoom(std::string_view label, double f) override {
    zooms.emplace_back(std::string(label), f);
    return {};
  }
  std::expected<std::pair<int, int>, std::string> inner_size(std::string_view) override {
    return std::pair{1280, 820};
  }
  std::expected<double, std::string> scale_factor(std::string_view) override { return 1.0; }
  // Resolves with null before returning. ShellCommandsTest::call() needs that, since it expects an
  // answer by the time the command returns.
  void file_dialog(std::string_view, bool save, const json& options, Responder r) override {
    dialogs.push_back({{"save", save}, {"options", options}});
    r.resolve(nullptr);
  }
  ShellResult emit(std::string_view e, const json& p) override { return app.emit(e, p); }
  ShellResult emit_to(std::string_view l, std::string_view e, const json& p) override {
    return app.emit_to(l, e, p);
  }
  void exit(int code) override { app.exit(code); }
  void restart() override { app.restart(); }

  FakeApp app;
  std::vector<std::pair<std::string, double>> zooms;
  std::vector<json> dialogs;
};

// The two scopes differ on purpose. $APPDATA is only in the asset scope, while $DESKTOP, $DOWNLOAD
// and $PICTURE are only in the file scope, so a test can tell which one let a path through. Adding
// a folder to the other list would upset tests that expect 403 on one route and success on the
// other.
AppConfig test_config() {
  AppConfig c;
  c.identifier = "com.brindlecove.app";
  c.version = "1.1.80";
  c.product_name = "Brindlecove";
  c.windows_with_permissions = {"main", "vault"};
  c.allowed_commands = {"plugin:window|minimize",
                        "plugin:window|show",
                        "plugin:window|is_visible",
                        "plugin:window|get_all_windows",
                        "plugin:fs|read_file",
                        "plugin:app|version",
                        "plugin:event|listen",
                        "plugin:event|unlisten",
                        "plugin:path|join",
                        "plugin:path|resolve_directory",
                        "plugin:shell|open",
                        "plugin:dialog|open",
                        "plugin:webview|set_webview_zoom",
                        "plugin:tray|new"};
  c.asset_scope.allow = {"$APPDATA/**", "$APPLOCALDATA/**", "$TEMP/**", "$DOCUMENT/**"};
  c.fs_read_scope.allow = {"$DESKTOP/**",  "$DOWNLOAD/**", "$PICTURE/**",
                           "$DOCUMENT/**", "$TEMP/**",     "$APPLOCALDATA/**"};
  return c;
}

// Each test gets a new machine, config, host and set of picks, so nothing picked or listened to
// carries over to the next.
class ShellCommandsTest : public ::testing::Test {
 protected:
  struct Outcome {
    bool ok = false;
    json value;
  };
  // Runs one command as if the page in the window `label` had sent it. The responder writes into
  // locals of this function by reference, so the answer has to arrive before commands.call()
  // returns; a later one would write to variables that are gone.
  Outcome call(std::string cmd, json args = json::object(), std::string label = "main") {
    Outcome out;
    bool got = false;
    InvokeRequest req{label, std::move(cmd), std::move(args), std::nullopt, 1};
    commands.call(req, Responder([&](bool ok, json v) {
                    got = true;
                    out = {ok, std::move(v)};
                  }));
    // EXPECT rather than ASSERT, because gtest's fatal checks only compile in functions returning
    // void.
    EXPECT_TRUE(got) << "every shell command answers";
    return out;
  }
  // Writes a file at a Windows path of the test machine; returns the path.
  std::string write(const std::string& win_path, const std::string& content) {
    auto host = platform::to_host(win_path);
    EXPECT_TRUE(host) << win_path;
    // An ofstream creates the file but not its folders, so these have to exist first.
    fs::create_directories(host->parent_path());
    // Binary mode keeps the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete when the path is returned.
    std::ofstream(*host, std::ios::binary) << content;
    return win_path;
  }
  // Expands a scope variable such as "$TEMP" for the configured identifier. The result is
  // dereferenced unchecked, so pass only variables that scope_variable knows.
  std::string folder(std::string_view var) { return *scope_variable(var, config.identifier); }
  // The file as the page asks for it through the asset protocol.
  HttpResponse serve(std::string_view win_path) {
    // Escapes every byte, letters too: "C:" becomes "%43%3A". Taking the bytes as unsigned keeps
    // those above 0x7F at two digits, where a negative char would be widened and print as more.
    std::string enc;
    for (unsigned char c : win_path) {
      // Room for the percent sign, two hex digits and the closing null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      enc += buf;
    }
    return serve_local_file(config, picked, enc);
  }
  // Keeps only whether the read succeeded; use call() where the bytes or the refusal text matter.
  bool readable(const std::string& win_path) {
    return call("plugin:fs|read_file", {{"path", win_path}}).ok;
  }

  // Members are built in this order and destroyed in reverse. The machine comes first so that
  // paths resolve on it from the start, and commands comes last because it works on the config,
  // host and picks above it: tests change those after construction and expect the commands to
  // follow.
  platform::TestMachine machine;
  AppConfig config = test_config();
  FakeHost host;
  PickedPaths picked;
  ShellCommands commands{config, host, picked};
};

// Three kinds of refusal are told apart: a command missing from the allowed list, a window missing
// from the permitted ones, and a command that is allowed but has nothing behind it.
TEST_F(ShellCommandsTest, PermissionSetDecidesForEitherWindow) {
  for (const char* label : {"main", "vault"}) {
    EXPECT_TRUE(call("plugin:window|minimize", json::object(), label).ok) << label;
    EXPECT_TRUE(call("plugin:window|show", json::object(), label).ok) << label;
    for (const char* refused :
         {"plugin:window|close", "plugin:window|set_size", "plugin:fs|write_file"}) {
      auto r = call(refused, json::object(), label);
      EXPECT_FALSE(r.ok);
      // The refusal text is compared in full, for example "plugin:window|close not allowed".
      EXPECT_EQ(r.value, json(std::string(refused) + " not allowed"));
    }
  }
  // The show command was sent without a label, so it acted on the window that sent it.
  EXPECT_TRUE(host.app.fake_window("vault")->visible);
  EXPECT_FALSE(call("plugin:window|show", json::object(), "stranger").ok)
      << "windows outside the set";
  auto tray = call("plugin:tray|new");
  EXPECT_FALSE(tray.ok) << "allowed but not provided here";
}

TEST_F(ShellCommandsTest, WindowQueriesByLabel) {
  EXPECT_EQ(call("plugin:window|get_all_windows").value, json({"main", "vault"}));
  // The label in the arguments chooses the window asked about, here another than the caller, and
  // an unknown label is an error rather than false. No test step has shown the vault window yet,
  // hence false.
  EXPECT_EQ(call("plugin:window|is_visible", {{"label", "vault"}}).value, json(false));
  EXPECT_FALSE(call("plugin:window|is_visible", {{"label", "nope"}}).ok);
  EXPECT_EQ(call("plugin:app|version").value, json("1.1.80"));
  EXPECT_TRUE(call("plugin:webview|set_webview_zoom", {{"value", 0.75}}).ok);
  // No label was given, so the zoom went to the calling window, "main".
  EXPECT_EQ(host.zooms, (std::vector<std::pair<std::string, double>>{{"main", 0.75}}));
}

TEST_F(ShellCommandsTest, ReadFileOnlyInsideItsScope) {
  auto temp_file =
      write(platform::join(folder("$TEMP"), "pick.bin"), std::string("\x00\xff\x07", 3));
  auto r = call("plugin:fs|read_file", {{"path", temp_file}});
  ASSERT_TRUE(r.ok) << r.value;
  // The bytes 00 FF 07 split into the six-bit groups 0, 15, 60 and 7, which base64 writes as A, P,
  // 8 and H. The explicit length 3 above is needed because the literal starts with a null, where a
  // plain C string would end.
  EXPECT_EQ(r.value, (json{{"base64", "AP8H"}}));

  // The roaming data folder is in the asset scope, not in the file scope.
  auto roaming = write(platform::join(folder("$APPDATA"), "state.json"), "{}");
  EXPECT_FALSE(call("plugin:fs|read_file", {{"path", roaming}}).ok);
  auto served = serve(roaming);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, "{}");

  // Climbing out with "..", a sibling that shares the folder's name as a prefix, a relative path.
  auto outside = write("C:\\Windows\\secret.txt", "s");
  for (const std::string& p :
       {platform::join(folder("$TEMP"), "..\\..\\..\\..\\..\\Windows\\secret.txt"),
        write(folder("$TEMP") + "2\\x.txt", "x"), std::string("secret.txt"), outside}) {
    EXPECT_FALSE(call("plugin:fs|read_file", {{"path", p}}).ok) << p;
  }
}

// A final link is not followed, wherever it leads; one along the path is judged by where the
// opened file really is.
TEST_F(ShellCommandsTest, LinksAreJudgedByTheFileTheyOpen) {
  auto outside = write("C:\\Windows\\secret.txt", "s");
  auto inside = write(platform::join(folder("$TEMP"), "real.txt"), "r");
  // Makes a link inside $TEMP, which both scopes admit, and returns its Windows path. Only the
  // place a link leads to, or its being the last part of the path, can then cause a refusal.
  auto link_to = [&](const std::string& name, const std::string& target, bool folder_link) {
    auto link_win = platform::join(folder("$TEMP"), name);
    auto link_host = platform::to_host(link_win);
    fs::create_directories(link_host->parent_path());
    if (folder_link)
      fs::create_directory_symlink(*platform::to_host(target), *link_host);
    else
      fs::create_symlink(*platform::to_host(target), *link_host);
    return link_win;
  };
  // The file link "in.txt" is refused although its target is in scope, because it is the final
  // part. The folder link "temp" leads back to $TEMP itself, so real.txt opened through it is
  // still inside and is read.
  struct Case {
    std::string path;
    bool read;
  } cases[] = {
      {link_to("out.txt", outside, false), false},
      {link_to("in.txt", inside, false), false},
      {platform::join(link_to("windows", "C:\\Windows", true), "secret.txt"), false},
      {platform::join(link_to("temp", folder("$TEMP"), true), "real.txt"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readable(c.path), c.read) << c.path;
    EXPECT_EQ(serve(c.path).status, c.read ? 200 : 403) << c.path;
  }
}

// The check and the read are one step: a folder along the path that keeps being swapped between
// one inside the scope and a link to one outside never lets the outside file through.
TEST_F(ShellCommandsTest, ALinkSwappedInAlongThePathNeverLeadsOut) {
  // Both folders hold an f.txt with different text, so the content alone tells which one was
  // opened.
  write("C:\\Windows\\Fonts\\f.txt", "outside");
  const std::string docs = folder("$DOCUMENT");
  write(platform::join(docs, "real", "f.txt"), "inside");
  const fs::path real = *platform::to_host(platform::join(docs, "real"));
  const fs::path out = *platform::to_host("C:\\Windows\\Fonts");
  const fs::path swap = *platform::to_host(platform::join(docs, "swap"));
  // Beside the link it replaces, so the rename stays within one file system, where it can replace
  // the name in a single step.
  const fs::path next = swap.parent_path() / "swap.next";
  // Has to exist before the thread starts, or the first reads could find no path.
  fs::create_directory_symlink(real, swap);
  std::atomic<bool> stop = false;
  // Builds the new link under a spare name and renames it over the old one, turning outward and
  // inward by turns until told to stop.
  std::thread flipper([&] {
    for (bool outward = true; !stop; outward = !outward) {
      // With an error code the calls do not throw; an exception leaving the thread's function
      // would end the whole test program.
      std::error_code ec;
      // Clears a link left by a failed rename, since creating a link fails when the name is taken.
      fs::remove(next, ec);
      fs::create_directory_symlink(outward ? out : real, next, ec);
      fs::rename(next, swap, ec);  // atomic: the path always leads somewhere
    }
  });
  const std::string path = platform::join(docs, "swap", "f.txt");
  int inside = 0, leaked = 0;
  for (int i = 0; i < 3000; ++i) {
    auto r = serve(path);
    auto f = call("plugin:fs|read_file", {{"path", path}});
    // Each round can add two, one for each route. The command answers in base64, so its two
    // expected values are the encoded forms of "inside" and "outside".
    inside += (r.body == "inside") + (f.ok && f.value["base64"] == "aW5zaWRl");
    leaked += (r.body == "outside") + (f.ok && f.value["base64"] == "b3V0c2lkZQ==");
  }
  // Stop and join come before the checks: destroying a thread that is still joinable terminates
  // the program.
  stop = true;
  flipper.join();
  EXPECT_EQ(leaked, 0);
  // Guards against an empty success: if every read were refused, nothing would leak and the check
  // above would pass too.
  EXPECT_GT(inside, 0) << "the file inside was served while the link pointed there";
}

// Only what the user handed over this run widens the scopes: a picked file, a save target, and
// what the program wrote; a neighbour never picked, and what a picked folder holds, stay refused.
TEST_F(ShellCommandsTest, WhatTheUserPickedJoinsTheReadScopeForThisRun) {
  const std::string pictures = folder("$PICTURE");
  const auto chosen = write(platform::join(pictures, "chosen.png"), "c");
  const auto neighbour = write(platform::join(pictures, "neighbour.png"), "n");
  const auto elsewhere = write("C:\\Data\\photo.png", "e");
  const auto in_folder = write("C:\\Shots\\a.png", "a");
  const auto secret_in_folder = write("C:\\Shots\\secret.txt", "s");
  const auto made = write("C:\\Shots\\made.png", "m");
  const auto deeper = write("C:\\Shots\\sub\\b.png", "b");
  const auto secret = write("C:\\Windows\\secret.txt", "s");
  write("C:\\Saved\\keep.txt", "k");
  // The starting point: the three files are refused before a pick, so a later 200 is due to the
  // pick.
  for (const auto& p : {chosen, elsewhere, in_folder})
    EXPECT_EQ(serve(p).status, 403) << "nothing picked yet: " << p;

  picked.record(Choice::OpenFile, chosen);
  // The same file as `elsewhere` in other letter case; its row below expects the pick to count all
  // the same.
  picked.record(Choice::OpenFile, "c:\\data\\PHOTO.png");
  picked.record(Choice::Folder, "C:\\Shots");
  // A save target is recorded before its file exists; the file written on the next line is then
  // readable on both routes.
  picked.record(Choice::SaveTarget, "C:\\Saved\\out.png");
  const auto saved = write("C:\\Saved\\out.png", "o");
  // Takes the canonical path, unlike record(), which is given the path as the user chose it.
  picked.record_written(*platform::canonicalize(made));
  // The two routes are listed apart because the pictures folder is in the file scope only. The
  // Shots rows show that picking a folder admits none of its files, except made.png, which was
  // recorded as written. keep.txt shows that a save target does not open up its neighbours.
  struct Case {
    std::string path;
    int asset;  // status
    bool read;  // plugin:fs|read_file
  } cases[] = {
      {chosen, 200, true},
      {elsewhere, 200, true},
      {saved, 200, true},
      {made, 200, true},
      {neighbour, 403, true},  // in the file scope only
      {in_folder, 403, false},
      {secret_in_folder, 403, false},
      {deeper, 403, false},
      {secret, 403, false},
      {"C:\\Saved\\keep.txt", 403, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(c.path).status, c.asset) << c.path;
    EXPECT_EQ(readable(c.path), c.read) << c.path;
  }
  EXPECT_EQ(serve(chosen).body, "c");
  picked.clear();
  // Asked through the asset protocol, because the file scope admits the pictures folder with or
  // without a pick. The two reads that follow use files outside both scopes for the same reason.
  EXPECT_EQ(serve(chosen).status, 403) << "a new run starts with nothing picked";
  EXPECT_FALSE(readable(elsewhere));
  EXPECT_FALSE(readable(made));
}

// A folder is picked for many jobs (an icon's target, a vault's place), none of which chose a name
// to write: only a save dialog's answer is a place to write to.
TEST(PickedPathsTest, CopiesGoOnlyWhereASaveDialogPointed) {
  platform::TestMachine machine;
  for (const char* dir : {"C:\\Out", "C:\\Shots", "C:\\In"})
    ASSERT_TRUE(platform::create_dir_all(dir));
  std::ofstream(*platform::to_host("C:\\In\\a.png")) << "a";
  PickedPaths picked;
  // One pick of each kind, so that the rows below can show that only this kind allows writing.
  picked.record(Choice::SaveTarget, "C:\\Out\\r.png");
  picked.record(Choice::Folder, "C:\\Shots");
  picked.record(Choice::OpenFile, "C:\\In\\a.png");
  // Recorded but without effect: the last row expects a relative path to be refused even when it
  // matches the pick.
  picked.record(Choice::SaveTarget, "relative.png");
  struct Case {
    const char* to;
    bool ok;
  } cases[] = {
      {"C:\\Out\\r.png", true},
      {"c:\\out\\R.PNG", true},
      {"C:\\Out\\other.png", false},
      {"C:\\Shots\\x.png", false},
      {"C:\\Shots\\desktop.ini", false},
      {"C:\\Shots\\new\\x.png", false},
      {"C:\\In\\a.png", false},  // opened, not chosen to save
      {"C:\\Shots", false},
      {"relative.png", false},
  };
  // The match is on the whole path and ignores letter case: c:\out\R.PNG passes for C:\Out\r.png,
  // while other.png in the same folder does not.
  for (const auto& c : cases) EXPECT_EQ(picked.may_write(c.to), c.ok) << c.to;
}

// The first look at a path the page names is at its text: a share passes only when the user
// handed that very path (or the folder holding it) over; devices and pipes never do.
TEST(PickedPathsTest, SharesPassTheFirstLookOnlyWhenHandedOver) {
  platform::TestMachine machine;
  // The share is an ordinary host folder that set_share() below makes reachable as \\srv\s.
  const fs::path share = machine.root() / "share";
  fs::create_directories(share / "shots");
  for (const char* name : {"a.png", "b.png", "Plans.zqlock", "shots/x.png"})
    std::ofstream(share / name) << "x";
  platform::set_share({"srv", "s", share});
  PickedPaths picked;
  const char* share_paths[] = {"\\\\srv\\s\\a.png", "\\\\srv\\s\\shots\\x.png",
                               "\\\\srv\\s\\Plans.zqlock"};
  // Refused first, so that the admissions further down are known to come from the three picks.
  for (const char* p : share_paths) EXPECT_FALSE(picked.form_admitted(p)) << p;
  picked.record(Choice::OpenFile, "\\\\srv\\s\\a.png");
  picked.record(Choice::Folder, "\\\\srv\\s\\shots");
  picked.record(Choice::Launched, "\\\\srv\\s\\Plans.zqlock");
  struct Case {
    const char* path;
    bool admitted;
  } cases[] = {
      {"C:\\Users\\x.png", true},
      {"\\\\?\\C:\\Users\\x.png", true},
      {"\\\\srv\\s\\a.png", true},
      {"\\\\SRV\\S\\A.PNG", true},
      {"\\\\?\\UNC\\srv\\s\\a.png", true},
      {"\\\\srv\\s\\shots\\x.png", true},
      {"\\\\srv\\s\\Plans.zqlock", true},
      {"\\\\srv\\s\\b.png", false},
      {"\\\\srv\\s\\shots\\deeper\\x.png", false},
      {"\\\\other\\s\\a.png", false},
      {"\\\\.\\pipe\\x", false},
      {"\\\\.\\C:\\Users\\x.png", false},
      {"\\\\?\\Volume{1}\\x.png", false},
      {"C:\\Users\\com1.png", false},
      {"nul.png", false},
      {"x.png", true},  // an absolute path is for the caller to ask for
  };
  for (const auto& c : cases) EXPECT_EQ(picked.form_admitted(c.path), c.admitted) << c.path;
  // Handing a lock file over lets the page name it; it is not read for the page for that.
  EXPECT_FALSE(picked.may_read(*platform::canonicalize("\\\\srv\\s\\Plans.zqlock")));
  // Being picked for opening gives no right to write, on a share as on a drive.
  EXPECT_FALSE(picked.may_write("\\\\srv\\s\\a.png"));
}

// The folder the page asks for wins if it exists; next comes the folder of the last choice of the
// same kind, if it is still there; the Documents folder is the last resort.
TEST(PickedPathsTest, DialogsStartWhereThePageSaysElseAtTheLastChoiceOfTheirKind) {
  platform::TestMachine machine;
  const std::string docs = *platform::known_folder(platform::KnownFolder::Documents);
  for (const char* dir : {"C:\\Pics\\Sub", "C:\\Other", "C:\\Out"})
    ASSERT_TRUE(platform::create_dir_all(dir));
  std::ofstream(*platform::to_host("C:\\Pics\\a.png")) << "a";
  PickedPaths picked;
  EXPECT_EQ(picked.start_folder(Choice::OpenFile, ""), docs);
  // A folder that does not exist counts as if none had been asked for.
  EXPECT_EQ(picked.start_folder(Choice::Folder, "C:\\Missing"), docs);
  picked.record(Choice::OpenFile, "C:\\Pics\\a.png");
  picked.record(Choice::Folder, "C:\\Pics\\Sub");
  picked.record(Choice::SaveTarget, "C:\\Out\\x.png");
  EXPECT_EQ(picked.start_folder(Choice::OpenFile, ""), "C:\\Pics");
  EXPECT_EQ(picked.start_folder(Choice::OpenFile, "C:\\Other"), "C:\\Other");
  // The picked folder was C:\Pics\Sub, but the dialog starts in its parent, where the user would
  // see that folder among its siblings.
  EXPECT_EQ(picked.start_folder(Choice::Folder, ""), "C:\\Pics");
  EXPECT_EQ(picked.start_folder(Choice::SaveTarget, ""), "C:\\Out");
  fs::remove_all(*platform::to_host("C:\\Pics"));
  EXPECT_EQ(picked.start_folder(Choice::OpenFile, ""), docs) << "a folder gone since";
  picked.clear();
  // C:\Out still exists on disk, so falling back to Documents shows that clear() dropped the
  // remembered choice.
  EXPECT_EQ(picked.start_folder(Choice::SaveTarget, ""), docs);
}

// Shares, devices and pipes the page names are refused by their text: on Windows opening them
// connects, authenticates or answers before any later check. Here each form leads to a file the
// scope would admit, so only the form refuses it; the share the user picked is read.
TEST_F(ShellCommandsTest, SharesAndDevicesThePageNamesAreRefusedByTheirForm) {
  const std::string docs = folder("$DOCUMENT");
  write(platform::join(docs, "a.txt"), "a");
  // A real file with a device's name, placed in an admitted folder, so only its name can be the
  // reason for refusing it.
  write(platform::join(docs, "com1.txt"), "port");
  write(platform::join(docs, "picked.txt"), "p");
  // The share is served from the Documents folder, so that its files are in the scope.
  platform::set_share({"srv", "docs", *platform::to_host(docs)});
  // Spells the host's own path to a.txt behind the \\?\HOST prefix, with the slashes turned to
  // backslashes to give it the form of a Windows path.
  std::string host_form = "\\\\?\\HOST" + platform::to_host(docs)->string() + "\\a.txt";
  std::replace(host_form.begin(), host_form.end(), '/', '\\');
  const std::string refused[] = {
      "\\\\srv\\docs\\a.txt",
      "\\\\?\\UNC\\srv\\docs\\a.txt",
      "\\\\.\\" + platform::join(docs, "a.txt"),
      "\\\\.\\pipe\\x",
      host_form,
      platform::join(docs, "com1.txt"),
  };
  for (const auto& p : refused) {
    EXPECT_EQ(serve(p).status, 403) << p;
    EXPECT_FALSE(readable(p)) << p;
  }
  // Picking changes the answer for this one share path; a.txt on the same share was refused in the
  // loop above.
  picked.record(Choice::OpenFile, "\\\\srv\\docs\\picked.txt");
  EXPECT_EQ(serve("\\\\srv\\docs\\picked.txt").body, "p");
  EXPECT_TRUE(readable("\\\\srv\\docs\\picked.txt"));
  // The same a.txt that was refused under its other names is served by its drive path, so the
  // refusals were about the form and not the file.
  EXPECT_EQ(serve(platform::join(docs, "a.txt")).status, 200);
}

TEST_F(ShellCommandsTest, AssetProtocolRefusesOutsideItsScope) {
  auto outside = write("C:\\Windows\\secret.txt", "s");
  // These addresses are written out by hand, with only the colon, backslash and blank escaped,
  // while serve() escapes every byte; both forms have to decode to the same kind of path.
  EXPECT_EQ(serve_local_file(config, picked, "C%3A%5CWindows%5Csecret.txt").status, 403);
  auto missing = serve_local_file(config, picked, "C%3A%5CUsers%5Ctester%5CDocuments%5Cnope.png");
  EXPECT_EQ(missing.status, 403) << "a missing file has no canonical path and is refused";
  // A copy is enough, since serve_local_file() takes the config with each call; the fixture's own
  // stays switched on for comparison.
  AppConfig off = config;
  off.asset_protocol_enabled = false;
  auto doc = write(platform::join(folder("$DOCUMENT"), "a b.png"), "png");
  EXPECT_EQ(
      serve_local_file(config, picked, "C%3A%5CUsers%5Ctester%5CDocuments%5Ca%20b.png").status,
      200);
  EXPECT_EQ(serve_local_file(config, picked, "C%3A%5CUsers%5Ctester%5CDocuments%5Ca%20b.png")
                .content_type,
            "image/png");
  // The address that was just served with 200 is refused once the protocol is off, whatever the
  // scope says.
  EXPECT_EQ(serve_local_file(off, picked, "C%3A%5CUsers%5Ctester%5CDocuments%5Ca%20b.png").status,
            403);
}

// A pattern may name folders below its variable's; one that climbs out names nothing, and what
// the scope withholds is refused in any folder it admits.
TEST_F(ShellCommandsTest, ScopeFoldersBelowAVariableAndWithheldPaths) {
  const std::string data = folder("$APPLOCALDATA");
  const std::string docs = folder("$DOCUMENT");
  // Both scopes get the same rules, so each row below holds for the asset protocol and for
  // read_file alike.
  for (PathScope* scope : {&config.asset_scope, &config.fs_read_scope}) {
    scope->allow = {"$APPLOCALDATA/icon_cache/**", "$APPLOCALDATA/cursors/*", "$APPLOCALDATA/../**",
                    "$APPLOCALDATA/icon_cache/../**", "$DOCUMENT/**"};
    // Looks the folder up at each call instead of once here, because Vaults is only created by the
    // rows below. While it does not exist, nothing is withheld.
    scope->withheld = [lib = platform::join(docs, "Vaults")](std::string_view canonical) {
      auto root = platform::canonicalize(lib);
      return root && platform::path_starts_with(canonical, *root);
    };
  }
  struct Case {
    std::string path;
    bool admitted;
  } cases[] = {
      {write(platform::join(data, "icon_cache", "icon_a.ico"), "i"), true},
      {write(platform::join(data, "icon_cache", "sub", "b.png"), "p"), true},
      {write(platform::join(data, "cursors", "arrow.cur"), "c"), true},
      {write(platform::join(data, "cursors", "1700", "arrow.cur"), "c"), false},
      {write(platform::join(data, "journal.key"), "k"), false},
      {write(platform::join(data, "vaults", "00aa", "header.json"), "{}"), false},
      {write(platform::join(platform::parent(data), "other.txt"), "o"), false},
      {write(platform::join(docs, "a.png"), "p"), true},
      {write(platform::join(docs, "Vaults", "00bb", "header.json"), "{}"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(serve(c.path).status, c.admitted ? 200 : 403) << c.path;
    EXPECT_EQ(readable(c.path), c.admitted) << c.path;
  }
}

TEST_F(ShellCommandsTest, PathOperations) {
  // Directory 15 gives the local data folder with the app's identifier appended; a number without
  // a directory, like 99 below, is an error.
  EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 15}}).value,
            json(platform::join(*platform::known_folder(platform::KnownFolder::LocalAppData),
                                "com.brindlecove.app")));
  EXPECT_EQ(call("plugin:path|join", {{"paths", {"C:\\a", "b", "c.ico"}}}).value,
            json("C:\\a\\b\\c.ico"));
  EXPECT_FALSE(call("plugin:path|resolve_directory", {{"directory", 99}}).ok);
}

TEST_F(ShellCommandsTest, ListenersRouteEventsToTheirWindows) {
  EXPECT_TRUE(
      call("plugin:event|listen", {{"event", "vault-progress"}, {"handler", 7}}, "vault").ok);
  EXPECT_TRUE(
      call("plugin:event|listen", {{"event", "vault-progress"}, {"handler", 3}}, "main").ok);
  EXPECT_TRUE(
      call("plugin:event|listen", {{"event", "vault-progress"}, {"handler", 4}}, "main").ok);
  // An event name with a blank in it is refused and must leave no listener behind.
  EXPECT_FALSE(call("plugin:event|listen", {{"event", "bad name"}, {"handler", 1}}).ok);
  using Routes = std::vector<std::pair<std::string, std::vector<uint64_t>>>;
  // An empty target means every window. The vault listened first, yet main comes first in the
  // result, and the handlers of a window are listed together.
  EXPECT_EQ(commands.listeners_for("vault-progress", ""),
            (Routes{{"main", {3, 4}}, {"vault", {7}}}));
  EXPECT_EQ(commands.listeners_for("vault-progress", "vault"), (Routes{{"vault", {7}}}));
  // The handler number given to listen serves as the event id here. Removing it a second time
  // succeeds too, so a page may unlisten twice without an error.
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "vault-progress"}, {"eventId", 3}}).ok);
  EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "vault-progress"}, {"eventId", 3}}).ok);
  EXPECT_EQ(commands.listeners_for("vault-progress", "main"), (Routes{{"main", {4}}}));
  // Drops main's remaining handler 4 without an unlisten from the page and leaves the vault's
  // alone.
  commands.forget_window("main");
  EXPECT_EQ(commands.listeners_for("vault-progress", ""), (Routes{{"vault", {7}}}));
}

// Messages sent while the windows still load wait for the first page that listens, in order.
TEST_F(ShellCommandsTest, KeptEventsWaitForAListener) {
  // Picks the payloads of this one event, in the order sent, out of what the fake app recorded.
  auto sent = [&] {
    std::vector<std::string> out;
    for (const auto& e : host.app.emitted())
      if (e.event == "vault-recovered") out.push_back(e.payload.get<std::string>());
    return out;
  };
  // True means accepted, not delivered: the message is kept because no page listens yet.
  EXPECT_TRUE(commands.emit_when_listened("vault-recovered", "a"));
  EXPECT_TRUE(commands.emit_when_listened("vault-recovered", "b"));
  EXPECT_FALSE(commands.emit_when_listened("bad name", "x"));
  // A listener for another event must not release the kept messages.
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "vault-progress"}, {"handler", 1}}).ok);
  EXPECT_TRUE(sent().empty());

  EXPECT_TRUE(
      call("plugin:event|listen", {{"event", "vault-recovered"}, {"handler", 2}}, "vault").ok);
  EXPECT_EQ(sent(), (std::vector<std::string>{"a", "b"}));
  // Taken once: a second page listening later gets only what comes afterwards.
  EXPECT_TRUE(call("plugin:event|listen", {{"event", "vault-recovered"}, {"handler", 3}}).ok);
  // Somebody listens by now, so this one goes out at once and lands after the two kept ones.
  EXPECT_TRUE(commands.emit_when_listened("vault-recovered", "c"));
  EXPECT_EQ(sent(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(OpenableAddress, MailTelephoneAndWebOnly) {
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"https://brindlecove.example/download.html", true},
      {"http://a.b", true},
      {"mailto:someone@example.com", true},
      {"tel:12345", true},
      {"file:///etc/passwd", false},
      {"C:\\Windows\\notepad.exe", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:// spaced", false},
      {"ftp://x.y", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_openable_address(c.address), c.ok) << c.address;
}

TEST_F(ShellCommandsTest, ShellOpenRefusesOtherTextsAndChosenPrograms) {
  EXPECT_FALSE(call("plugin:shell|open", {{"path", "C:\\Windows\\System32\\cmd.exe"}}).ok);
  // The address alone would be fine; naming the program to open it with is what gets the call
  // refused.
  EXPECT_FALSE(call("plugin:shell|open", {{"path", "https://x.example"}, {"with", "firefox"}}).ok);
}

TEST_F(ShellCommandsTest, DialogOptionsReachTheHost) {
  json options = {{"directory", true}, {"multiple", true}, {"title", "选择文件夹"}};
  auto r = call("plugin:dialog|open", {{"options", options}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, json(nullptr));
  ASSERT_EQ(host.dialogs.size(), 1u);
  // The options arrive unchanged, including the title in non-Latin script.
  EXPECT_EQ(host.dialogs[0]["options"], options);
}

}  // namespace
}  // namespace app_shell
