/*
 * Checks that an IPC call gets exactly one answer and that the task runtime survives failing
 * tasks, limits its blocking threads and drops queued work at shutdown. Answers are gathered by
 * sinks, either as JSON values or as encoded text, and failures by a crash hook that fills a
 * shared list under a mutex. The two halves meet at shutdown, where dropping a queued task
 * destroys its responder and thereby rejects the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <thread>

#include "app_shell/ipc.h"
#include "app_shell/runtime.h"

namespace app_shell {
namespace {

using json = nlohmann::json;

// Collects what a value sink receives. The mutex is needed because answers may come from other
// threads, and the sink holds a pointer to this object, so it must outlive all copies of the
// responder.
struct Answers {
  std::mutex m;
  std::vector<std::pair<bool, json>> got;
  Responder make() {
    return Responder([this](bool ok, json v) {
      std::lock_guard l(m);
      got.emplace_back(ok, std::move(v));
    });
  }
};

TEST(Responder, AnswersOnceWhicheverCopyAnswersFirst) {
  Answers a;
  {
    // The inner scope destroys both copies before the count is checked, so a second answer sent on
    // destruction would be caught as well.
    Responder r = a.make();
    Responder copy = r;
    // The copies share one answered state: this answer makes the reject on the other copy a no-op,
    // and r reports itself answered.
    copy.resolve(json{{"ok", true}});
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].first);
  EXPECT_EQ(a.got[0].second, (json{{"ok", true}}));
}

TEST(Responder, LastCopyDroppedUnansweredRejects) {
  Answers a;
  {
    Responder r = a.make();
    // The closure holds a copy of its own, so the call stays open until this function object goes
    // too. Only then may the rejection be sent, and only once.
    std::function<void()> task = [r] {};  // a task that never ran
    Responder moved = std::move(r);
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(a.got[0].first);
  EXPECT_EQ(a.got[0].second, json("IPC call dropped without an answer"));
}

TEST(Responder, ConcurrentAnswersGiveExactlyOne) {
  Answers a;
  {
    Responder r = a.make();
    std::vector<std::thread> ts;
    // The count equals the number of threads. The last to arrive releases them all together, which
    // makes the answers as simultaneous as possible.
    std::latch go(8);
    for (int i = 0; i < 8; ++i)
      ts.emplace_back([r, i, &go] {
        go.arrive_and_wait();
        if (i % 2)
          r.resolve(i);
        else
          r.reject("x");
      });
    for (auto& t : ts) t.join();
  }
  EXPECT_EQ(a.got.size(), 1u);
}

// The text sink sees every answer as the JSON text the page receives, encoded exactly once.
TEST(Responder, TextSinkGetsEachAnswerEncoded) {
  using ordered = nlohmann::ordered_json;
  struct Case {
    const char* what;
    std::function<void(const Responder&)> answer;
    bool ok;
    std::string text;
  } cases[] = {
      {"value, keys in the order given",
       [](const Responder& r) {
         // The ordered type keeps "b" before "a". The default JSON type would sort the keys and
         // change the text.
         r.resolve(ordered{{"b", 1}, {"a", "x"}});
       },
       true, R"({"b":1,"a":"x"})"},
      {"already encoded", [](const Responder& r) { r.resolve_encoded(R"([1,"二"])"); }, true,
       R"([1,"二"])"},
      {"rejection text", [](const Responder& r) { r.reject("文件\"x\""); }, false,
       R"("文件\"x\"")"},
      {"text that is not UTF-8 rejects with the encoder's text",
       [](const Responder& r) { r.resolve(ordered(std::string("\xff"))); }, false,
       R"("[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF")"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<bool, std::string>> got;
    {
      auto r = Responder::with_text_sink(
          [&got](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
      c.answer(r);
      // By now the call is answered, even in the case where encoding failed and became a
      // rejection, so this value must not reach the sink.
      r.resolve(1);  // later answers are ignored
    }
    ASSERT_EQ(got.size(), 1u) << c.what;
    EXPECT_EQ(got[0].first, c.ok) << c.what;
    EXPECT_EQ(got[0].second, c.text) << c.what;
  }
}

// A text sink gets the rejection as JSON, so the expected string includes the quotes that a value
// sink would not see.
TEST(Responder, DroppedTextSinkCallRejects) {
  std::vector<std::pair<bool, std::string>> got;
  {
    auto r = Responder::with_text_sink(
        [&got](bool ok, std::string text) { got.emplace_back(ok, std::move(text)); });
    Responder copy = r;
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].first);
  EXPECT_EQ(got[0].second, R"("IPC call dropped without an answer")");
}

TEST(Responder, EncodedAnswerReachesAValueSinkAsTheValue) {
  Answers a;
  // The encoded text has to be parsed for a value sink. The temporary responder dies at the end of
  // this statement and must not add a rejection to the answer already given.
  a.make().resolve_encoded(R"({"z":[1,2.5,null],"a":"文"})");
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_TRUE(a.got[0].first);
  EXPECT_EQ(a.got[0].second, (json{{"z", {1, 2.5, nullptr}}, {"a", "文"}}));
}

// Letters, digits and the characters "-", ":", "/" and "_" pass, while an empty name or a
// non-ASCII letter fails.
TEST(EventNames, AllowedCharacters) {
  for (const char* ok : {"vault-progress", "shell:window-resized", "a/b_c", "X9"})
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  for (const char* bad : {"", "has space", "semi;colon", "quote\"", "点"})
    EXPECT_FALSE(is_valid_event_name(bad)) << bad;
  // The command name is quoted as received, so its trailing space gives two spaces in the text.
  EXPECT_EQ(command_not_found_text("get_x "), "Command get_x  not found");
}

// Crash hook capture for the run-time tests.
std::mutex g_crash_m;
// Guarded by g_crash_m, since the hook runs on the thread whose task failed.
std::vector<std::string> g_crashes;
// Copies the text into a string, because the view need not stay valid after the hook returns.
void capture_crash(std::string_view what, const std::source_location&) {
  std::lock_guard l(g_crash_m);
  g_crashes.emplace_back(what);
}

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Emptied before the hook is installed, so each test sees only its own failures.
    g_crashes.clear();
    set_crash_hook(&capture_crash);
  }
  void TearDown() override { set_crash_hook(nullptr); }
};

TEST_F(RuntimeTest, FailingTaskIsReportedAndWorkerGoesOn) {
  // With a single worker, the third task can run only if that worker outlived both throws. The
  // thrown int is no std::exception and has no text, hence "unknown failure".
  Runtime rt(1, 2);
  std::latch done(1);
  rt.spawn([] { throw std::runtime_error("task failed"); });
  rt.spawn([] { throw 42; });
  rt.spawn([&] { done.count_down(); });
  done.wait();
  rt.shutdown();
  std::lock_guard l(g_crash_m);
  EXPECT_EQ(g_crashes, (std::vector<std::string>{"task failed", "unknown failure"}));
}

TEST_F(RuntimeTest, ShutdownDropsQueuedTasksAndTheirRespondersReject) {
  Answers a;
  // Held by the test to keep the only worker busy inside its first task for as long as needed.
  std::mutex gate;
  std::unique_lock hold(gate);
  std::latch started(1);
  Runtime rt(1, 1);
  rt.spawn([&] {
    started.count_down();
    std::lock_guard wait(gate);
  });
  // Makes sure the worker has taken the first task. Otherwise the shutdown might find that one
  // still in the queue as well.
  started.wait();
  std::atomic<bool> ran{false};
  rt.spawn([r = a.make(), &ran] {
    ran = true;
    r.resolve(1);
  });
  // Shutdown needs a thread of its own, because the worker cannot finish until this thread unlocks
  // the gate.
  std::thread stopper([&] { rt.shutdown(); });
  // The queued task is dropped before the busy worker is released.
  auto none = [&] {
    std::lock_guard l(a.m);
    return a.got.empty();
  };
  // Waits at most 2000 rounds of one millisecond, so a missing rejection fails the checks below
  // and does not hang the test.
  for (int i = 0; i < 2000 && none(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  hold.unlock();
  stopper.join();
  EXPECT_FALSE(ran);
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_FALSE(a.got[0].first);
  // After shutdown new tasks are dropped too, never run.
  rt.spawn([&] { ran = true; });
  EXPECT_FALSE(ran);
}

TEST_F(RuntimeTest, BlockingPoolGrowsWhileBusyUpToItsLimit) {
  Runtime rt(1, 3);
  std::mutex gate;
  std::unique_lock hold(gate);
  std::latch running(3);
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i)
    rt.spawn_blocking([&] {
      running.count_down();
      std::lock_guard wait(gate);
      ++finished;
    });
  running.wait();  // three ran side by side
  EXPECT_EQ(rt.blocking_threads(), 3u);
  hold.unlock();
  while (finished < 5) std::this_thread::yield();
  // Five tasks have finished on three threads, so threads are reused and stay counted after their
  // work is done.
  EXPECT_EQ(rt.blocking_threads(), 3u);
}

TEST_F(RuntimeTest, GuardedThreadReportsItsFailure) {
  std::latch done(1);
  ASSERT_TRUE(spawn_thread(
      [&] {
        // The destructor releases the latch during unwinding, which is before the failure has been
        // reported. That is why the test polls for the report after the wait.
        struct Signal {
          std::latch& l;
          ~Signal() { l.count_down(); }
        } s{done};
        throw std::runtime_error("thread failed");
      },
      8 << 20));
  done.wait();
  for (int i = 0; i < 1000; ++i) {
    {
      // The lock is released before each sleep, as the hook needs the same mutex to add its entry.
      std::lock_guard l(g_crash_m);
      if (!g_crashes.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard l(g_crash_m);
  EXPECT_EQ(g_crashes, (std::vector<std::string>{"thread failed"}));
}

}  // namespace
}  // namespace app_shell
