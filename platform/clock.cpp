// The process clock and a manual clock for tests.
#include "platform/clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

class SystemClock : public Clock {
 public:
  int64_t now_unix_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  std::chrono::nanoseconds monotonic() override {
    return std::chrono::steady_clock::now().time_since_epoch();
  }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

SystemClock g_system;
// Null stands for `g_system`. The release store and acquire load make a clock's construction
// visible to a thread that picks up its pointer.
std::atomic<Clock*> g_clock{nullptr};

}  // namespace

Clock& clock() {
  Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_system;
}

void set_clock(Clock* c) {
  g_clock.store(c, std::memory_order_release);
}

int64_t unix_now_ms() {
  const int64_t ms = clock().now_unix_ms();
  // A wall time of -5 gives 0, and unix_now_secs inherits the clamp.
  return ms < 0 ? 0 : ms;
}

int64_t unix_now_secs() {
  return unix_now_ms() / 1000;
}

struct ManualClock::State {
  std::mutex mu;
  std::condition_variable cv;
  int64_t wall_ms;
  // Starts at one hour, so subtracting a shorter interval does not go below zero.
  std::chrono::nanoseconds mono{std::chrono::hours(1)};
};

ManualClock::ManualClock(int64_t start_unix_ms) : s_(new State) {
  s_->wall_ms = start_unix_ms;
}

ManualClock::~ManualClock() {
  // No thread may still be waiting in wait_until_monotonic, since the mutex and condition variable
  // go too.
  delete s_;
}

int64_t ManualClock::now_unix_ms() {
  std::lock_guard lk(s_->mu);
  return s_->wall_ms;
}

std::chrono::nanoseconds ManualClock::monotonic() {
  std::lock_guard lk(s_->mu);
  return s_->mono;
}

void ManualClock::sleep_for(std::chrono::milliseconds d) {
  // Time moves at once: the sleeper returns and every other sleeper whose deadline passed wakes.
  advance(d);
}

void ManualClock::advance(std::chrono::milliseconds d) {
  // Zero and negative steps are ignored, which keeps the monotonic time from going back.
  if (d.count() <= 0) return;
  {
    std::lock_guard lk(s_->mu);
    s_->wall_ms += d.count();
    s_->mono += d;
  }
  s_->cv.notify_all();
}

// Moves the wall clock alone, in either direction; monotonic deadlines are unaffected.
void ManualClock::set_wall(int64_t unix_ms) {
  {
    std::lock_guard lk(s_->mu);
    s_->wall_ms = unix_ms;
  }
  s_->cv.notify_all();
}

void ManualClock::wait_until_monotonic(std::chrono::nanoseconds deadline) {
  std::unique_lock lk(s_->mu);
  // The predicate is tested before the first wait, so a deadline already reached returns at once,
  // and spurious wake-ups go back to waiting.
  s_->cv.wait(lk, [&] { return s_->mono >= deadline; });
}

}  // namespace platform
