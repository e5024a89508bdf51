#pragma once
// Threads with a chosen stack size (CreateThread's dwStackSize), joined or left to run on their
// own, and a counted group of detached threads that tests and shutdown can wait for.
//
// A body must not let an exception out: callers run it under their own guard (core::guarded,
// app_shell::run_guarded), which records the failure where that layer records failures.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/error.h"

namespace platform {

using ThreadBody = std::move_only_function<void()>;

class Thread {
 public:
  // Starts `body` on a new thread with a stack of at least `stack_bytes` (0: the host's
  // default). An error when the host cannot make the thread; `body` is then not run.
  [[nodiscard]] static Result<Thread> start(ThreadBody body, size_t stack_bytes = 0);

  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  // Joins a thread that was neither joined nor detached.
  ~Thread();

  bool joinable() const { return joinable_; }
  void join();
  void detach();

 private:
  uintptr_t handle_ = 0;
  bool joinable_ = false;
};

// Starts a thread that nobody joins; it ends with its body.
[[nodiscard]] Status start_detached(ThreadBody body, size_t stack_bytes = 0);

// Detached threads counted from start to end. A body's captures are released before the thread
// counts as ended. The group must outlive its threads: keep it in a never-destroyed static.
class ThreadGroup {
 public:
  [[nodiscard]] Status start(ThreadBody body, size_t stack_bytes = 0);
  // Waits up to `limit` for every thread of the group to end; true when none runs.
  [[nodiscard]] bool wait_idle(std::chrono::milliseconds limit);
  int running() const;

 private:
  void finished();

  mutable std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
};

}  // namespace platform
