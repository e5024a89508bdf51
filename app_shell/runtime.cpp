/*
 * Runs queued tasks on threads it owns and turns exceptions that escape them into crash reports.
 * Tasks enter work_ or blocking_ under mutex_ and are taken out by worker_loop, which each pool
 * thread runs for one queue. The threads of work_ are fixed at construction, while spawn_blocking
 * adds threads for blocking_ as needed. Once shutdown has set stopped_, both spawn calls discard
 * what they are given.
 */
#include "app_shell/runtime.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "platform/thread.h"

namespace app_shell {

namespace {
std::atomic<CrashHook> g_hook{nullptr};

void default_report(std::string_view what, const std::source_location& where) {
  // A string_view need not end in a zero byte, so its length is passed along.
  std::fprintf(stderr, "unexpected failure at %s:%u: %.*s\n", where.file_name(),
               static_cast<unsigned>(where.line()), static_cast<int>(what.size()), what.data());
}
}  // namespace

void set_crash_hook(CrashHook hook) {
  g_hook.store(hook);
}

void report_crash(std::string_view what, const std::source_location& where) {
  try {
    // The hook is loaded once into a local, so a change made meanwhile by another thread cannot
    // come between the test and the call.
    if (auto hook = g_hook.load()) {
      hook(what, where);
    } else {
      default_report(what, where);
    }
  } catch (...) {
    // the crash log itself failed; nothing more can be done
  }
}

bool run_guarded(const std::function<void()>& body, const std::source_location& where) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    report_crash(e.what(), where);
  } catch (...) {
    report_crash("unknown failure", where);
  }
  return false;
}

bool spawn_thread(std::function<void()> body, size_t stack_bytes) {
  // run_guarded takes its default location here, so a report from the thread names this line and
  // not spawn_thread's caller.
  auto started = platform::start_detached([b = std::move(body)] { run_guarded(b); }, stack_bytes);
  if (!started) {
    report_crash("unable to create thread: " + started.error().display());
    return false;
  }
  return true;
}

Runtime::Runtime(size_t workers, size_t max_blocking)
    : max_blocking_(max_blocking ? max_blocking : 1) {
  // hardware_concurrency may return 0 when the count is unknown; the maximum then gives 2.
  if (workers == 0) workers = std::max<size_t>(2, std::thread::hardware_concurrency());
  for (size_t i = 0; i < workers; ++i) {
    if (auto t = start_pool_thread(work_)) workers_.push_back(std::move(*t));
  }
}

std::optional<platform::Thread> Runtime::start_pool_thread(Queue& q) {
  auto t = platform::Thread::start([this, &q] { worker_loop(q); });
  if (!t) {
    report_crash("unable to create thread: " + t.error().display());
    return std::nullopt;
  }
  return std::move(*t);
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::worker_loop(Queue& q) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++q.idle;
    // Waiting releases the mutex, and `idle` is changed only with it held, so spawn_blocking reads
    // a settled count.
    q.cv.wait(lock, [&] { return stopped_ || !q.tasks.empty(); });
    --q.idle;
    if (stopped_) return;
    Task task = std::move(q.tasks.front());
    q.tasks.pop_front();
    // The task runs without the lock, so other threads can queue and take work and the task itself
    // may call spawn.
    lock.unlock();
    run_guarded(task);
    task = nullptr;  // release captures (and their responders) on this thread, guarded
    lock.lock();
  }
}

void Runtime::spawn(Task task) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    // The task's captures are destroyed after unlocking, because their destructors are free to
    // call back into this object and the mutex is not recursive.
    run_guarded([&] { task = nullptr; });
    return;
  }
  work_.tasks.push_back(std::move(task));
  work_.cv.notify_one();
}

void Runtime::spawn_blocking(Task task) {
  std::unique_lock lock(mutex_);
  if (stopped_) {
    lock.unlock();
    run_guarded([&] { task = nullptr; });
    return;
  }
  blocking_.tasks.push_back(std::move(task));
  // A new pool thread when every existing one is busy with earlier work.
  if (blocking_.idle < blocking_.tasks.size() && blocking_threads_.size() < max_blocking_) {
    // The count includes the task just queued: with one idle thread and two tasks waiting, 1 < 2
    // starts another. The new thread waits for the mutex until this call releases it.
    if (auto t = start_pool_thread(blocking_)) blocking_threads_.push_back(std::move(*t));
  }
  blocking_.cv.notify_one();
}

size_t Runtime::blocking_threads() const {
  std::lock_guard lock(mutex_);
  return blocking_threads_.size();
}

void Runtime::shutdown() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    dropped.swap(work_.tasks);
    for (auto& t : blocking_.tasks) dropped.push_back(std::move(t));
    blocking_.tasks.clear();
    work_.cv.notify_all();
    blocking_.cv.notify_all();
  }
  // Queued tasks are destroyed outside the lock, for the same reason as in spawn.
  run_guarded([&] { dropped.clear(); });
  for (auto& t : workers_) t.join();
  std::vector<platform::Thread> pool;
  {
    std::lock_guard lock(mutex_);
    // The threads are joined after the lock is released, since each needs it to leave worker_loop.
    // No more can join the list, as stopped_ is already set.
    pool.swap(blocking_threads_);
  }
  for (auto& t : pool) t.join();
  workers_.clear();
}

Runtime& Runtime::global() {
  // Never destroyed: tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace app_shell
