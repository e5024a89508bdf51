#pragma once
// Work that flows through stages, each on threads of its own: one producer feeds items in
// sequence, a pool of workers takes them in any order, and one in-order stage sees every item in
// the sequence it was fed, once a worker has marked it ready. An item retires when both are
// through with it. The items in flight are bounded by weight, so memory stays bounded whatever
// the producer finds. The first failure (an error text, or a throw, which is recorded in the
// crash log) stops every stage; run() returns it after every thread has ended.
//
//   core::Stages<Chunk> s({.workers = 4, .budget = 192 << 20, .internal_error = "内部错误"});
//   s.produce([&] { for (auto& c : chunks) if (!s.feed(c, {c.size, true, false})) return; })
//       .work([&](Chunk& c, auto ready) { load(c); ready(); return seal(c); })
//       .in_order([&](Chunk& c) { return hash(c); });
//   auto r = s.run();
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/logs.h"
#include "platform/thread.h"

namespace core {

// Worker threads for a pool that leaves `reserved` cores to the other stages: between `lo` and
// `hi` whatever the machine has.
inline unsigned pool_size(unsigned reserved, unsigned lo, unsigned hi) {
  unsigned hw = std::max(2u, std::thread::hardware_concurrency());
  return std::clamp(hw > reserved ? hw - reserved : 1u, lo, hi);
}

template <class T>
class Stages {
  struct Slot;

 public:
  struct Setup {
    unsigned workers = 1;
    uint64_t budget = UINT64_MAX;  // weight in flight before feed() waits
    std::string internal_error;    // the failure reported when a stage throws
  };

  // How a fed item goes through the stages.
  struct Route {
    uint64_t weight = 0;
    bool work = true;    // false: no worker sees it
    bool ready = false;  // the in-order stage may take it without waiting for its worker
  };

  // Handed to a worker: marks its item ready for the in-order stage before the worker is through
  // with it (the end of the worker's part marks it too).
  class Ready {
   public:
    void operator()() const { owner_->mark_ready(*slot_); }

   private:
    friend class Stages;
    Ready(Stages* owner, Slot* slot) : owner_(owner), slot_(slot) {}
    Stages* owner_;
    Slot* slot_;
  };

  explicit Stages(Setup setup) : setup_(std::move(setup)) {}
  Stages(const Stages&) = delete;
  Stages& operator=(const Stages&) = delete;

  // Runs on a thread of its own and feeds the items; returning ends the sequence.
  Stages& produce(std::function<void()> f) { return set(produce_, std::move(f)); }
  // Each item fed with Route::work, on one of the workers; an error text stops everything.
  Stages& work(std::function<std::string(T&, Ready)> f) { return set(work_, std::move(f)); }
  // Each item in sequence, once ready (none set: items need only their worker).
  Stages& in_order(std::function<std::string(T&)> f) { return set(in_order_, std::move(f)); }
  // Each item once both stages are through with it; called with the stages' lock held.
  Stages& retire(std::function<void(T&)> f) { return set(retire_, std::move(f)); }
  // On the calling thread after poke() (pokes coalesce), for progress and the like.
  Stages& watch(std::function<void()> f) { return set(watch_, std::move(f)); }

  // Runs the stages until every fed item has retired or something failed; every thread has
  // ended when it returns. Once per object.
  [[nodiscard]] std::expected<void, std::string> run() {
    std::vector<platform::Thread> threads;
    // A thread the host refuses stops the stages as a failure would; those started still end.
    auto start = [&](platform::ThreadBody body) {
      if (auto t = platform::Thread::start(std::move(body)))
        threads.push_back(std::move(*t));
      else
        fail(internal_error());
    };
    start([this] {
      guarded_stage([this] {
        if (produce_) produce_();
      });
      std::lock_guard l(mu_);
      fed_all_ = true;
      wake_all();
    });
    if (in_order_) start([this] { guarded_stage([this] { order_loop(); }); });
    for (unsigned k = 0; k < std::max(1u, setup_.workers); ++k)
      start([this] { guarded_stage([this] { work_loop(); }); });
    guarded_stage([this] { watch_loop(); });
    for (auto& t : threads) t.join();
    if (!error_.empty()) return std::unexpected(error_);
    return {};
  }

  // From the producer: queues an item, waiting while the items in flight weigh more than the
  // budget (never while nothing is in flight). False once the stages have stopped.
  [[nodiscard]] bool feed(T item, Route route = {}) {
    std::unique_lock l(mu_);
    cv_room_.wait(l, [&] { return stop_ || inflight_ <= setup_.budget || q_.empty(); });
    if (stop_) return false;
    auto s = std::make_unique<Slot>(std::move(item));
    s->weight = route.weight;
    s->needs_work = route.work && bool(work_);
    s->worked = !s->needs_work;
    s->ready = route.ready || !s->needs_work;
    s->ordered = !in_order_;
    inflight_ += s->weight;
    Slot* p = s.get();
    q_.push_back(std::move(s));
    ++fed_;
    if (p->needs_work) cv_work_.notify_one();
    if (p->ready) cv_order_.notify_one();
    settle(*p);
    return true;
  }

  // Stops every stage with `message` unless something failed first.
  void fail(std::string message) {
    std::lock_guard l(mu_);
    fail_locked(std::move(message));
  }

  bool stopped() {
    std::lock_guard l(mu_);
    return stop_;
  }

  // Wakes the calling thread's watch.
  void poke() {
    std::lock_guard l(mu_);
    poked_ = true;
    cv_main_.notify_one();
  }

 private:
  struct Slot {
    explicit Slot(T v) : item(std::move(v)) {}
    T item;
    uint64_t weight = 0;
    bool needs_work = true, worked = false, ready = false, ordered = false, retired = false;
  };

  std::string internal_error() const {
    return setup_.internal_error.empty() ? std::string("internal error") : setup_.internal_error;
  }

  template <class F>
  void guarded_stage(F&& body) {
    if (!core::guarded(std::forward<F>(body))) fail(internal_error());
  }

  void wake_all() {
    cv_work_.notify_all();
    cv_order_.notify_all();
    cv_room_.notify_all();
    cv_main_.notify_all();
  }

  void fail_locked(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    stop_ = true;
    wake_all();
  }

  Slot& at(uint64_t seq) { return *q_[size_t(seq - base_)]; }

  void mark_ready(Slot& s) {
    std::lock_guard l(mu_);
    if (s.ready) return;
    s.ready = true;
    cv_order_.notify_one();
  }

  // Retires what every stage is through with and drops the finished head of the queue (caller
  // holds the lock).
  void settle(Slot& s) {
    if (s.worked && s.ordered && !s.retired) {
      s.retired = true;
      if (retire_) retire_(s.item);
    }
    bool freed = false;
    while (!q_.empty() && q_.front()->retired) {
      inflight_ -= q_.front()->weight;
      q_.pop_front();
      ++base_;
      freed = true;
    }
    if (freed) {
      cv_room_.notify_one();
      if (q_.empty() && fed_all_) cv_main_.notify_all();
    }
  }

  void work_loop() {
    std::unique_lock l(mu_);
    while (true) {
      cv_work_.wait(l, [&] {
        if (next_work_ < base_) next_work_ = base_;
        while (next_work_ < fed_ && !at(next_work_).needs_work) ++next_work_;
        return stop_ || next_work_ < fed_ || fed_all_;
      });
      if (stop_ || next_work_ >= fed_) return;  // stopped, or everything fed is taken
      Slot& s = at(next_work_++);
      if (next_work_ < fed_) cv_work_.notify_one();  // more to take: wake another worker
      l.unlock();
      std::string err = work_(s.item, Ready(this, &s));
      l.lock();
      if (!err.empty()) return fail_locked(std::move(err));
      s.worked = true;
      if (!s.ready) {
        s.ready = true;
        cv_order_.notify_one();
      }
      settle(s);
    }
  }

  void order_loop() {
    std::unique_lock l(mu_);
    while (true) {
      cv_order_.wait(l, [&] {
        return stop_ || (next_order_ < fed_ && at(next_order_).ready) ||
               (fed_all_ && next_order_ >= fed_);
      });
      if (stop_ || next_order_ >= fed_) return;
      Slot& s = at(next_order_);
      l.unlock();
      std::string err = in_order_(s.item);
      l.lock();
      if (!err.empty()) return fail_locked(std::move(err));
      s.ordered = true;
      ++next_order_;
      settle(s);
    }
  }

  void watch_loop() {
    std::unique_lock l(mu_);
    while (true) {
      cv_main_.wait(l, [&] { return stop_ || (fed_all_ && q_.empty()) || poked_; });
      if (poked_ && !stop_) {
        poked_ = false;
        if (watch_) {
          l.unlock();
          watch_();
          l.lock();
        }
        continue;
      }
      return;
    }
  }

  template <class F>
  Stages& set(F& slot, F f) {
    slot = std::move(f);
    return *this;
  }

  Setup setup_;
  std::function<void()> produce_;
  std::function<std::string(T&, Ready)> work_;
  std::function<std::string(T&)> in_order_;
  std::function<void(T&)> retire_;
  std::function<void()> watch_;
  std::mutex mu_;
  std::condition_variable cv_work_, cv_order_, cv_room_, cv_main_;
  std::deque<std::unique_ptr<Slot>> q_;
  uint64_t base_ = 0, fed_ = 0, next_work_ = 0, next_order_ = 0, inflight_ = 0;
  bool fed_all_ = false, stop_ = false, poked_ = false;
  std::string error_;
};

}  // namespace core
