#pragma once
// The async run time: a few worker threads for tasks and a blocking pool that grows on demand for
// heavy work. Every task body runs under a catch-all that reports to the crash hook, so a failure
// on any of these threads is recorded and ends only its own task.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"

namespace app_shell {

// Receives an unexpected failure: its text (std::exception::what(), or "unknown failure") and
// where it was caught. The core points it at its crash log; until then failures go to stderr.
using CrashHook = void (*)(std::string_view what, const std::source_location& where);
void set_crash_hook(CrashHook hook);
void report_crash(std::string_view what,
                  const std::source_location& where = std::source_location::current());

// Runs `body` and reports any exception to the crash hook instead of letting it escape.
// Returns false when the body failed.
bool run_guarded(const std::function<void()>& body,
                 const std::source_location& where = std::source_location::current());

// Starts a detached thread whose body is guarded (for the program's own background threads).
// False (and a crash report) when the thread cannot be created.
[[nodiscard]] bool spawn_thread(std::function<void()> body, size_t stack_bytes = 0);

class Runtime {
 public:
  using Task = std::function<void()>;

  // workers == 0: one per CPU (at least 2). A thread the host refuses is reported to the crash
  // hook and the run time goes on with those it has.
  explicit Runtime(size_t workers = 0, size_t max_blocking = 64);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A task on a worker thread. After shutdown the task is dropped unrun (its captures are
  // released, which answers any responder it held).
  void spawn(Task task);
  // Heavy or blocking work on the blocking pool; a new pool thread starts when none is idle,
  // up to max_blocking, beyond which work waits in the queue (as it does when the host refuses
  // the new thread, which is reported).
  void spawn_blocking(Task task);
  // Stops taking tasks, drops queued ones, waits for running ones to end.
  void shutdown();

  size_t worker_count() const { return workers_.size(); }
  size_t blocking_threads() const;

  // The program's run time, made on first use.
  static Runtime& global();

 private:
  struct Queue {
    std::deque<Task> tasks;
    std::condition_variable cv;
    size_t idle = 0;
  };
  void worker_loop(Queue& q);
  [[nodiscard]] std::optional<platform::Thread> start_pool_thread(Queue& q);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  Queue work_, blocking_;
  size_t max_blocking_;
  std::vector<platform::Thread> workers_;
  std::vector<platform::Thread> blocking_threads_;
};

}  // namespace app_shell
