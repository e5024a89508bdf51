// The IPC handler: matching, exactly one answer per taken call, long commands in tasks.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app_shell/runtime.h"
#include "core/dispatcher_handler.h"
#include "core/respond.h"
#include "db_test_support.h"

namespace {

using nlohmann::json;

// Collects the answers a responder gives.
struct Answers {
  struct Answer {
    bool ok;
    json value;
  };
  // Guards list, since a long command answers from a runtime task while the test thread reads.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Answer> list;

  // Every responder made here writes into the same list, so one Answers can count the answers of
  // several calls in order. The callback holds a plain pointer to this object, which must
  // therefore outlive any responder that can still answer.
  app_shell::Responder responder() {
    return app_shell::Responder([this](bool ok, json v) {
      std::lock_guard l(m);
      list.push_back({ok, std::move(v)});
      cv.notify_all();
    });
  }
  // Waits for the first answer (a long command answers from its task).
  Answer first() {
    std::unique_lock l(m);
    // The predicate covers an answer that came before the wait began. There is no timeout, so a
    // command that never answers hangs the test here instead of failing it.
    cv.wait(l, [&] { return !list.empty(); });
    return list.front();
  }
  size_t count() {
    std::lock_guard l(m);
    return list.size();
  }
};

class DispatcherTest : public core_test::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    table_->add_sync("echo", [](const core::Args& a) -> core::CommandResult {
      // A missing "text" ends the command here with an error, so the line below runs only with a
      // real value.
      BC_ARG(text, a.text("text"));
      return json(text);
    });
    table_->add_sync("fails", [](const core::Args&) -> core::CommandResult {
      return std::unexpected(std::string("文件夹不存在"));
    });
    table_->add_sync("throws", [](const core::Args&) -> core::CommandResult {
      throw std::runtime_error("boom");
    });
    // The command itself succeeds: a json string takes any bytes, and the two invalid ones only
    // matter once the value is encoded.
    table_->add_sync("bad_utf8", [](const core::Args&) -> core::CommandResult {
      return json(std::string("\xff\xfe"));
    });
    table_->add_long("long_echo", [this](const core::Args& a) -> core::CommandResult {
      BC_ARG(text, a.text("text"));
      // Stored before run_blocking, so it names the thread of the task and not the one that does
      // the heavy part.
      long_thread_ = std::this_thread::get_id();
      auto heavy = core::run_blocking([&]() -> core::CommandResult { return json(text + "!"); });
      return heavy;
    });
    table_->add_long("long_throws", [](const core::Args&) -> core::CommandResult {
      throw std::runtime_error("boom");
    });
  }

  // The result says whether the handler took the command, not whether the command succeeded; a
  // rejected command also gives true.
  bool call(const std::string& name, json args, Answers& answers) {
    app_shell::InvokeRequest req;
    req.window_label = "main";
    req.command = name;
    req.args = std::move(args);
    return core::invoke_handler(table_, runtime_, std::move(req), answers.responder());
  }

  // Declared before runtime_, so on destruction the runtime goes first and the table is still
  // there for it.
  std::shared_ptr<core::CommandTable> table_ = std::make_shared<core::CommandTable>();
  app_shell::Runtime runtime_{2, 2};
  std::thread::id long_thread_;
};

TEST_F(DispatcherTest, SyncCommandsAnswerOnceInsideTheCall) {
  struct Case {
    const char* name;
    json args;
    bool ok;
    json value;
  } cases[] = {
      {"echo", {{"text", "hi"}, {"extra", 1}}, true, "hi"},
      {"echo", json::object(), false,
       "invalid args `text` for command `echo`: command echo missing required key text"},
      {"fails", json::object(), false, "文件夹不存在"},
  };
  for (const auto& c : cases) {
    Answers a;
    ASSERT_TRUE(call(c.name, c.args, a)) << c.name;
    // Counted without waiting: a synchronous command must have answered by the time the call
    // returns.
    ASSERT_EQ(a.count(), 1u) << c.name;
    EXPECT_EQ(a.list[0].ok, c.ok) << c.name;
    EXPECT_EQ(a.list[0].value, c.value) << c.name;
  }
}

TEST_F(DispatcherTest, ThrowingCommandIsRejectedAndLogged) {
  Answers a;
  ASSERT_TRUE(call("throws", json::object(), a));
  ASSERT_EQ(a.count(), 1u);
  EXPECT_FALSE(a.list[0].ok);
  // The answer carries a fixed text with the command name; the exception's own "boom" does not
  // reach the caller.
  EXPECT_EQ(a.list[0].value, "内部错误: 命令 throws 执行失败");
  EXPECT_TRUE(platform::exists(platform::join(data_dir(), "crash_logs", "crash_all.log")));
}

TEST_F(DispatcherTest, UnencodableValueRejectsWithEncoderText) {
  Answers a;
  ASSERT_TRUE(call("bad_utf8", json::object(), a));
  ASSERT_EQ(a.count(), 1u);
  EXPECT_FALSE(a.list[0].ok);
  EXPECT_NE(a.list[0].value.get<std::string>().find("UTF-8"), std::string::npos);
}

// Names must match exactly: a different case, a trailing space and a mere prefix are all refused.
// A refused request must leave the responder unused, or the shell could not give its own answer.
TEST_F(DispatcherTest, UnknownNameIsNotTaken) {
  Answers a;
  for (const char* name : {"Echo", "echo ", "ech", "nope"}) {
    // The shell keeps its copy of the responder and answers "Command {name} not found" itself.
    auto shell_copy = a.responder();
    app_shell::InvokeRequest req;
    req.command = name;
    EXPECT_FALSE(core::invoke_handler(table_, runtime_, std::move(req), shell_copy)) << name;
    EXPECT_FALSE(shell_copy.answered()) << name;
  }
  EXPECT_EQ(app_shell::command_not_found_text("Echo"), "Command Echo not found");
}

TEST_F(DispatcherTest, LongCommandRunsInATaskAndAnswersOnce) {
  Answers a;
  ASSERT_TRUE(call("long_echo", {{"text", "hi"}}, a));
  // Waiting here also makes the read of long_thread_ below sound: the task writes it before it
  // answers under the mutex that first() takes.
  auto answer = a.first();
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, "hi!");
  EXPECT_NE(long_thread_, std::this_thread::get_id());
  runtime_.shutdown();
  // Counted again after the shutdown, so that a second answer given by the task in the meantime
  // would show.
  EXPECT_EQ(a.count(), 1u);
}

// Taking a long command depends on its name alone. The arguments are read inside the task, so the
// call gives true and the rejection follows as the answer.
TEST_F(DispatcherTest, LongCommandRejectsBadArgumentsFromItsTask) {
  Answers a;
  ASSERT_TRUE(call("long_echo", json::object(), a));  // taken, then rejected
  auto answer = a.first();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(
      answer.value,
      "invalid args `text` for command `long_echo`: command long_echo missing required key text");
}

TEST_F(DispatcherTest, LongCommandThatThrowsIsRejected) {
  Answers a;
  ASSERT_TRUE(call("long_throws", json::object(), a));
  EXPECT_FALSE(a.first().ok);
  runtime_.shutdown();
  EXPECT_EQ(a.count(), 1u);
}

TEST_F(DispatcherTest, DroppedTaskStillAnswersOnce) {
  runtime_.shutdown();  // the task is dropped unrun
  Answers a;
  ASSERT_TRUE(call("long_echo", {{"text", "hi"}}, a));
  // Read without first(), because the rejection must already be there when the call returns; no
  // task is left to give it later.
  ASSERT_EQ(a.count(), 1u);
  EXPECT_FALSE(a.list[0].ok);
}

// An empty optional is a success with the value null, while an error becomes a rejection with its
// text. The three calls share one list, so the indexes follow the call order.
TEST(RespondTest, ListsAndOptionalTexts) {
  Answers a;
  core::respond_string_list(a.responder(), std::vector<std::string>{"b", "a"});
  core::respond_optional_text(a.responder(), std::optional<std::string>{});
  core::respond_optional_text(a.responder(), std::unexpected(std::string("失败")));
  ASSERT_EQ(a.count(), 3u);
  EXPECT_EQ(a.list[0].value, json::array({"b", "a"}));
  EXPECT_TRUE(a.list[1].ok);
  EXPECT_TRUE(a.list[1].value.is_null());
  EXPECT_FALSE(a.list[2].ok);
  EXPECT_EQ(a.list[2].value, "失败");
}

}  // namespace
