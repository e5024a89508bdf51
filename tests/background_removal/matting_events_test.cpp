// The two events of background removal, as the page receives them.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "background_removal/matting_events.h"
#include "test_support/fake_app.h"

namespace {

using background_removal::emit_matting_progress;
using background_removal::emit_matting_warn;
using nlohmann::json;

TEST(MattingEvents, ProgressAndWarnPayloadsInOrder) {
  app_shell::FakeApp app;
  emit_matting_progress(app, "download", 0, "首次使用：正在下载 AI 推理组件…");
  emit_matting_progress(app, "verify", 99, "正在校验 AI 推理组件…");
  emit_matting_warn(app, "输出路径必须是绝对路径");
  emit_matting_progress(app, "done", 100, "");

  const auto sent = app.emitted();
  ASSERT_EQ(sent.size(), 4u);
  for (const auto& e : sent) EXPECT_EQ(e.target, "") << "sent to every window";
  EXPECT_EQ(sent[0].event, "matting-progress");
  // Comparing dumped text also catches a change of number type: a floating-point zero would print
  // as 0.0, not 0.
  EXPECT_EQ(
      sent[0].payload.dump(),
      json({{"percent", 0}, {"stage", "download"}, {"text", "首次使用：正在下载 AI 推理组件…"}})
          .dump());
  // Compares values, not text: the JSON library holds 99 equal whether it is stored as signed,
  // unsigned or floating point.
  EXPECT_EQ(sent[1].payload,
            json({{"percent", 99}, {"stage", "verify"}, {"text", "正在校验 AI 推理组件…"}}));
  EXPECT_EQ(sent[2].event, "matting-warn");
  // A warning's payload is the bare string, with no object or stage around it.
  EXPECT_EQ(sent[2].payload, json("输出路径必须是绝对路径"));
  EXPECT_EQ(sent[3].event, "matting-progress");
  EXPECT_EQ(sent[3].payload.dump(), R"({"percent":100,"stage":"done","text":""})");
  // Exactly three keys; percent is an integer, not a character or a float.
  EXPECT_EQ(sent[3].payload.size(), 3u);
  // A value stored from a signed int fails this check even when positive, so percent has to be
  // built from an unsigned type.
  EXPECT_TRUE(sent[3].payload["percent"].is_number_unsigned());
}

// An emitter that fails or throws: the senders carry on.
class BrokenApp : public app_shell::FakeApp {
 public:
  explicit BrokenApp(bool throws) : throws_(throws) {}
  app_shell::ShellResult emit(std::string_view, const json&) override {
    // Counted before either failure, so a call that throws is counted like one that returns an
    // error.
    ++calls;
    if (throws_) throw std::runtime_error("window gone");
    return std::unexpected("window gone");
  }
  int calls = 0;

 private:
  bool throws_;
};

TEST(MattingEvents, FailedSendIsIgnored) {
  // False takes the returned-error path, true the exception path; the senders must absorb both.
  for (bool throws : {false, true}) {
    BrokenApp app(throws);
    EXPECT_NO_THROW(emit_matting_progress(app, "infer", 0, "AI 正在识别主体…"));
    EXPECT_NO_THROW(emit_matting_warn(app, "AI 引擎异常，已用快速算法处理"));
    // One call per sender: neither retries after a failure, and neither skips its send.
    EXPECT_EQ(app.calls, 2);
  }
}

}  // namespace
