#pragma once
// Wall clock, monotonic clock and sleep behind one interface so tests can drive time.
#include <chrono>
#include <cstdint>

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_unix_ms() = 0;                 // wall clock
  virtual std::chrono::nanoseconds monotonic() = 0;  // never goes back
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

// The process clock; the system clock unless a test installed another.
Clock& clock();
// Installs a clock (nullptr restores the system clock). Not owned.
void set_clock(Clock* c);

// The wall time of clock() since 1970-01-01 00:00 UTC, in milliseconds or whole seconds; 0 for
// any earlier time (a clock set before 1970 names no file or record with a negative number).
int64_t unix_now_ms();
int64_t unix_now_secs();

// A clock that moves only when told; sleep_for advances it at once (and wakes waiters).
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t start_unix_ms = 1'700'000'000'000);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  int64_t now_unix_ms() override;
  std::chrono::nanoseconds monotonic() override;
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  void set_wall(int64_t unix_ms);
  // Blocks until the monotonic time reaches `deadline` (moved by another thread's advance or
  // sleep_for): lets a test thread wait for a worker's timer without real waiting.
  void wait_until_monotonic(std::chrono::nanoseconds deadline);

 private:
  struct State;
  State* s_;
};

}  // namespace platform
