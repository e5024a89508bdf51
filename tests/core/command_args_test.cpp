// Reading IPC arguments: the exact rejection texts and the kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_shell/picked_paths.h"
#include "common/try.h"
#include "core/dispatcher.h"
#include "platform/machine.h"
#include "test_support/test_machine.h"

namespace {

using nlohmann::json;

// One row of the rejection table: the arguments, a callback that performs a single read on them,
// and the complete error text it must produce.
struct RejectCase {
  const char* what;
  json args;
  std::function<std::expected<void, std::string>(const core::Args&)> read;
  std::string expected;
};

// Throws the value away and keeps the error, so that readers returning text, numbers, flags or
// lists all fit the one callback signature of the table.
template <class T>
std::expected<void, std::string> drop(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// The whole message is compared, including the argument and command names. The ending tells two
// failures apart: "invalid type" for a value of the wrong JSON kind, and "invalid value" for an
// integer outside the range, such as -1 for a u32. A fraction like 32.5 counts as a wrong type.
TEST(ArgsTest, RejectionTexts) {
  const RejectCase cases[] = {
      {"missing", json::object(), [](auto& a) { return drop(a.text("folderPath")); },
       "invalid args `folderPath` for command `cmd`: command cmd missing required key folderPath"},
      {"null for a text",
       {{"folderPath", nullptr}},
       [](auto& a) { return drop(a.text("folderPath")); },
       "invalid args `folderPath` for command `cmd`: invalid type: null, expected a string"},
      {"number for a text",
       {{"folderPath", 5}},
       [](auto& a) { return drop(a.text("folderPath")); },
       "invalid args `folderPath` for command `cmd`: invalid type: integer `5`, expected a string"},
      {"text for a flag",
       {{"on", "yes"}},
       [](auto& a) { return drop(a.flag("on")); },
       "invalid args `on` for command `cmd`: invalid type: string \"yes\", expected a boolean"},
      {"u32 too big",
       {{"size", 4294967296ull}},
       [](auto& a) { return drop(a.u32("size")); },
       "invalid args `size` for command `cmd`: invalid value: integer `4294967296`, expected u32"},
      {"u32 negative",
       {{"size", -1}},
       [](auto& a) { return drop(a.u32("size")); },
       "invalid args `size` for command `cmd`: invalid value: integer `-1`, expected u32"},
      {"u32 fraction",
       {{"size", 32.5}},
       [](auto& a) { return drop(a.u32("size")); },
       "invalid args `size` for command `cmd`: invalid type: floating point `32.5`, expected u32"},
      {"u64 negative",
       {{"n", -3}},
       [](auto& a) { return drop(a.u64("n")); },
       "invalid args `n` for command `cmd`: invalid value: integer `-3`, expected u64"},
      {"list element",
       {{"paths", json::array({"a", 1})}},
       [](auto& a) { return drop(a.text_list("paths")); },
       "invalid args `paths` for command `cmd`: invalid type: integer `1`, expected a string"},
      {"list is a map",
       {{"paths", json::object()}},
       [](auto& a) { return drop(a.text_list("paths")); },
       "invalid args `paths` for command `cmd`: invalid type: map, expected a sequence"},
      {"optional of wrong type",
       {{"kind", true}},
       [](auto& a) { return drop(a.opt_text("kind")); },
       "invalid args `kind` for command `cmd`: invalid type: boolean `true`, expected a string"},
      {"list of counts element",
       {{"sizes", json::array({16, -1})}},
       [](auto& a) { return drop(a.opt_u32_list("sizes")); },
       "invalid args `sizes` for command `cmd`: invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    core::Args args("cmd", c.args);
    auto r = c.read(args);
    // The assertion comes before the error is read, because a result that holds a value has no
    // error to look at.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

// The largest values are accepted here: 4294967295 is the top of u32, and the rejection table
// refuses the number one above it. The unread "extra" key shows that unknown arguments do not
// disturb the other reads.
TEST(ArgsTest, AcceptedValues) {
  core::Args a("cmd", {{"t", "x"},
                       {"f", false},
                       {"max32", 4294967295u},
                       {"max64", 18446744073709551615ull},
                       {"list", json::array({"a", "b"})},
                       {"nul", nullptr},
                       {"extra", {{"ignored", 1}}}});
  EXPECT_EQ(*a.text("t"), "x");
  EXPECT_EQ(*a.flag("f"), false);
  EXPECT_EQ(*a.u32("max32"), 4294967295u);
  EXPECT_EQ(*a.u64("max64"), 18446744073709551615ull);
  EXPECT_EQ(*a.text_list("list"), (std::vector<std::string>{"a", "b"}));
  // Optional: absent and null are both none.
  EXPECT_EQ(*a.opt_text("absent"), std::nullopt);
  EXPECT_EQ(*a.opt_u64("nul"), std::nullopt);
  // The optional must hold false; an empty optional does not compare equal to false, so a flag
  // that was sent as false stays distinct from an absent one.
  EXPECT_EQ(*a.opt_flag("f"), false);
}

// A call that carried raw bytes has no named values at all. Even an optional read is an error
// then, where an absent key in a JSON call would give none.
TEST(ArgsTest, BytesPayloadRejectsEveryRead) {
  auto a = core::Args::bytes_payload("save_temp_icon");
  auto r = a.text("data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `data` for command `save_temp_icon`: command save_temp_icon expected a "
            "value for key data but the IPC call used a bytes payload");
  EXPECT_FALSE(a.opt_text("data"));
}

struct Scheme {
  std::string name;
  std::map<std::string, std::string> paths;
  std::optional<uint32_t> size;
};

// Reads a nested record field by field, and the first BC_TRY that fails ends it. The object check
// has to come first, so that a plain text is reported as not being a struct and not as lacking a
// name. An optional size may be absent, but one of the wrong range is still refused.
core::json_read::Read<Scheme> read_scheme(const json& v) {
  namespace jr = core::json_read;
  BC_TRY(jr::expect_object(v, "CursorScheme"));
  auto name = BC_TRY(jr::required<std::string>(v, "name", jr::text));
  auto paths = BC_TRY(jr::required<std::map<std::string, std::string>>(v, "paths", jr::text_map));
  auto size = BC_TRY(jr::optional<uint32_t>(v, "size", jr::u32));
  return Scheme{name, paths, size};
}

TEST(ArgsTest, NestedRecords) {
  struct Case {
    json scheme;
    std::string expected;  // empty: accepted
  } cases[] = {
      {{{"name", "a"}, {"paths", {{"arrow", "C:\\a.cur"}}}}, ""},
      {{{"paths", json::object()}}, "missing field `name`"},
      {{{"name", "a"}, {"paths", {{"arrow", 3}}}}, "invalid type: integer `3`, expected a string"},
      {{{"name", "a"}, {"paths", json::object()}, {"size", -2}},
       "invalid value: integer `-2`, expected u32"},
      {"text", "invalid type: string \"text\", expected struct CursorScheme"},
  };
  for (const auto& c : cases) {
    core::Args a("apply_cursor_scheme", {{"scheme", c.scheme}});
    auto r = a.record<Scheme>("scheme", read_scheme);
    // The accepted branch also looks up "arrow", so a further accepted case must carry that same
    // path or the lookup fails.
    if (c.expected.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->paths.at("arrow"), "C:\\a.cur");
    } else {
      ASSERT_FALSE(r);
      // The reader's own error knows nothing of the call; record() puts the argument and command
      // names in front of it.
      EXPECT_EQ(r.error(),
                "invalid args `scheme` for command `apply_cursor_scheme`: " + c.expected);
    }
  }
}

// A path the page names is judged by its text: a share passes only as a file the user handed
// over this run, and never as a folder the program changes; device forms never pass.
TEST(ArgsTest, PathsAreJudgedByTheirForm) {
  platform::TestMachine machine;
  auto& picked = app_shell::PickedPaths::global();
  // The record of picked paths is global to the process, so it is emptied before use and again at
  // the end to keep tests from affecting one another.
  picked.clear();
  std::filesystem::create_directories(machine.root() / "share");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // share is set up over its folder.
  std::ofstream(machine.root() / "share" / "Plans.zqlock") << "x";
  platform::set_share({"srv", "s", machine.root() / "share"});
  const std::string share = "\\\\srv\\s\\Plans.zqlock";
  const json args = {{"local", "C:\\Users\\x.zqlock"},
                     {"device", "\\\\.\\C:\\Users\\x.zqlock"},
                     {"relative", "x.zqlock"},
                     {"share", share},
                     {"list", {"C:\\a", share}}};
  const core::Args a("cmd", args);
  // Nothing has been handed over yet, so both modes must give the same answers for the share.
  for (auto shares : {core::Shares::Refused, core::Shares::HandedOver}) {
    EXPECT_EQ(a.path("local", shares).value(), "C:\\Users\\x.zqlock");
    EXPECT_EQ(a.path("device", shares).value(), "\\\\.\\C:\\Users\\x.zqlock");
    EXPECT_EQ(a.path("relative", shares).value(), "x.zqlock");
    EXPECT_EQ(a.path("share", shares).error(), "不能使用网络路径或设备路径: " + share);
    // One refused entry fails the whole list, although "C:\a" before it is acceptable, and the
    // message names the refused entry.
    EXPECT_EQ(a.path_list("list", shares).error(), "不能使用网络路径或设备路径: " + share);
    EXPECT_EQ(a.opt_path("none", shares).value(), std::nullopt);
  }
  // Handed over by Explorer: a file there may be named, a folder there still not.
  picked.record(app_shell::Choice::Launched, share);
  EXPECT_EQ(a.path("share", core::Shares::HandedOver).value(), share);
  // The hand-over changes the answer in one mode only; a command that refuses shares still refuses
  // this very path.
  EXPECT_FALSE(a.path("share", core::Shares::Refused));
  EXPECT_FALSE(a.path("text", core::Shares::HandedOver));  // missing, as text() says
  picked.clear();
}

// Lookup does no case folding, trimming or prefix matching: a capital letter, a trailing space, a
// missing last letter and an empty name all miss. The handler is not run here.
TEST(CommandTableTest, ExactNameMatch) {
  core::CommandTable t;
  t.add_sync("get_folder_info", [](const core::Args&) -> core::CommandResult { return 1; });
  EXPECT_TRUE(t.contains("get_folder_info"));
  for (const char* near : {"Get_folder_info", "get_folder_info ", "get_folder_inf", ""})
    EXPECT_FALSE(t.contains(near)) << near;
}

}  // namespace
