// The one door for events to the page: names are checked before anything is sent, and a send
// that fails (or throws) comes back as a text.
#include "core/events.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Takes every event as it comes, so that what reaches it shows what the helper let through.
class RecordingEmitter : public app_shell::EventEmitter {
 public:
  app_shell::ShellResult emit(std::string_view event, const nlohmann::json& payload) override {
    if (throws) throw std::runtime_error("window gone");
    sent.push_back(std::string(event) + " " + payload.dump());
    return {};
  }
  app_shell::ShellResult emit_to(std::string_view, std::string_view,
                                 const nlohmann::json&) override {
    return std::unexpected(std::string("not used"));
  }
  bool throws = false;
  std::vector<std::string> sent;
};

TEST(Events, NamesAreCheckedBeforeSending) {
  struct Case {
    std::string name;
    bool sent;
  } cases[] = {
      {"vault-progress", true},
      {"matting-warn", true},
      {"a/b:c_d", true},
      {"vault progress", false},
      {"", false},
      {"x\"y", false},
      {"replace-folder-icon\n", false},
  };
  for (const auto& c : cases) {
    RecordingEmitter json_app, text_app;
    auto j = core::emit_json_event(json_app, c.name, nlohmann::json{{"k", 1}});
    auto t = core::emit_text_event(text_app, c.name, "C:\\A");
    EXPECT_EQ(j.has_value(), c.sent) << c.name;
    EXPECT_EQ(t.has_value(), c.sent) << c.name;
    EXPECT_EQ(json_app.sent.size(), c.sent ? 1u : 0u) << c.name;
    EXPECT_EQ(text_app.sent.size(), c.sent ? 1u : 0u) << c.name;
    if (!c.sent) {
      EXPECT_EQ(j.error(), "invalid event name `" + c.name + "`");
    }
  }
}

TEST(Events, PayloadsGoOutAsGiven) {
  RecordingEmitter app;
  ASSERT_TRUE(core::emit_json_event(app, "vault-changed", {{"vaultId", "v1"}, {"kind", "unlock"}}));
  ASSERT_TRUE(core::emit_text_event(app, "restore-folder-icon", "C:\\文件夹"));
  EXPECT_EQ(app.sent, (std::vector<std::string>{R"(vault-changed {"kind":"unlock","vaultId":"v1"})",
                                                R"(restore-folder-icon "C:\\文件夹")"}));
}

// A sender on a worker thread must get a text back, not an exception through its job.
TEST(Events, AThrowingSendIsAnswered) {
  RecordingEmitter app;
  app.throws = true;
  auto j = core::emit_json_event(app, "vault-progress", nlohmann::json::object());
  auto t = core::emit_text_event(app, "matting-warn", "no model");
  ASSERT_FALSE(j);
  ASSERT_FALSE(t);
  EXPECT_EQ(j.error(), "window gone");
  EXPECT_EQ(t.error(), "window gone");
}

}  // namespace
