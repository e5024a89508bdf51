/*
 * Runs core::Stages with small integer items and checks order, budget, failure and thread rules. A
 * producer feeds items, several workers process them in parallel, one stage takes them in the fed
 * order, and retire closes each item. The callbacks are set first; run() then blocks until all
 * stages have ended and returns success or the first error. A stage fails by returning a non-empty
 * string or by throwing, the producer by fail() or by throwing. Callbacks run on several threads,
 * so what they share is mostly atomic and is judged after run().
 */
#include "core/stages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Stages = core::Stages<int>;

// The sleep may last longer than asked, so it makes an order of events likely but does not
// guarantee it.
void nap(int us) {
  std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Each item's state as the stages see it.
struct Seen {
  // Atomic, because the worker, the in-order stage and retire may touch the same item from
  // different threads.
  std::atomic<bool> worked{false}, ordered{false};
  // A count rather than a flag, so that a second retirement is noticed.
  std::atomic<int> retired{0};
};

// The moment an item may enter the in-order stage: when its work returns, when the work calls
// ready(), straight from the feed, or with no work to wait for.
enum class Readiness { AtWorkEnd, EarlyInWork, AtFeed, NoWork };

struct OrderCase {
  const char* name;
  Readiness readiness;
  unsigned workers;
};

class StagesOrder : public testing::TestWithParam<OrderCase> {};

// Workers finish out of order (later items sleep less); the in-order stage must still see the
// fed sequence, and each item retires once, after both stages.
TEST_P(StagesOrder, InOrderStageSeesTheFedSequenceAndEveryItemRetiresOnce) {
  const OrderCase& c = GetParam();
  constexpr int kItems = 300;
  std::vector<Seen> seen(kItems);
  std::vector<int> order;
  // Set inside the callbacks and checked after run(), so a violation on another thread is kept
  // until then.
  std::atomic<bool> bad_retire{false}, ordered_before_ready{false};
  Stages s({.workers = c.workers, .budget = 16, .internal_error = "internal"});
  s.produce([&] {
     for (int i = 0; i < kItems; ++i) {
       // NoWork items are fed with ready false as well; having no work is enough to let them
       // through to the in-order stage.
       Stages::Route route{.weight = 1,
                           .work = c.readiness != Readiness::NoWork,
                           .ready = c.readiness == Readiness::AtFeed};
       ASSERT_TRUE(s.feed(i, route));
     }
   })
      .work([&](int& i, Stages::Ready ready) {
        // Item 0 sleeps 300 % 7 * 40 = 240 microseconds and item 6 none, so with several workers
        // item 6 can finish well before item 0.
        nap((kItems - i) % 7 * 40);
        if (c.readiness == Readiness::EarlyInWork) {
          // The nap after ready() leaves time for the in-order stage to handle the item while its
          // work is still going on. Retire then has to wait for the worker.
          ready();
          nap(i % 3 * 30);
        }
        seen[size_t(i)].worked = true;
        return std::string();
      })
      .in_order([&](int& i) {
        // Checked for AtWorkEnd alone: in the other modes the in-order stage may rightly be ahead
        // of the work.
        if (c.readiness == Readiness::AtWorkEnd && !seen[size_t(i)].worked)
          ordered_before_ready = true;
        // A plain vector is enough, since only the in-order stage appends to it and the test reads
        // it after run().
        order.push_back(i);
        seen[size_t(i)].ordered = true;
        return std::string();
      })
      .retire([&](int& i) {
        auto& e = seen[size_t(i)];
        bool need_work = c.readiness != Readiness::NoWork;
        // Whichever stage ends last, both must be over by now; without work only the in-order
        // stage counts.
        if ((need_work && !e.worked) || !e.ordered) bad_retire = true;
        e.retired++;
      });
  auto r = s.run();
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(order.size(), size_t(kItems));
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(order[size_t(i)], i);
    EXPECT_EQ(seen[size_t(i)].retired.load(), 1) << i;
  }
  EXPECT_FALSE(bad_retire);
  EXPECT_FALSE(ordered_before_ready);
}

// The single-worker case has no second worker to cover for it, so early readiness must not depend
// on a spare thread.
INSTANTIATE_TEST_SUITE_P(Readiness, StagesOrder,
                         testing::Values(OrderCase{"AtWorkEnd", Readiness::AtWorkEnd, 4},
                                         OrderCase{"EarlyInWork", Readiness::EarlyInWork, 4},
                                         OrderCase{"AtFeed", Readiness::AtFeed, 3},
                                         OrderCase{"NoWork", Readiness::NoWork, 2},
                                         OrderCase{"OneWorker", Readiness::EarlyInWork, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Stages, WorkOnlyTakesEveryItemOnceAndKeepsTheWeightInFlightWithinTheBudget) {
  constexpr int kItems = 200;
  constexpr uint64_t kBudget = 10;
  std::vector<std::atomic<int>> taken(kItems);
  std::atomic<uint64_t> in_flight{0}, most{0};
  core::Stages<int> s({.workers = 4, .budget = kBudget, .internal_error = "internal"});
  s.produce([&] {
     for (int i = 0; i < kItems; ++i) {
       // Counted before feed(), so an item still waiting for room is already included in the sum.
       uint64_t now = in_flight.fetch_add(3) + 3;
       uint64_t m = most.load();
       // Raises the maximum without a lock. A failed exchange reloads m, and the loop ends once
       // the stored value is at least now.
       while (now > m && !most.compare_exchange_weak(m, now)) {
       }
       ASSERT_TRUE(s.feed(i, {.weight = 3, .work = true, .ready = false}));
     }
   })
      .work([&](int& i, auto) {
        taken[size_t(i)]++;
        nap(50);
        return std::string();
      })
      .retire([&](int&) { in_flight -= 3; });
  auto r = s.run();
  ASSERT_TRUE(r) << r.error();
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(taken[size_t(i)].load(), 1) << i;
  // Feeding waits once the items in flight weigh more than the budget: at most one item over it.
  EXPECT_LE(most.load(), kBudget + 3 + 3);
  // Each weight was given back, so retire also runs when there is no in-order stage.
  EXPECT_EQ(in_flight.load(), 0u);
}

TEST(Stages, NothingFedEndsAtOnce) {
  core::Stages<int> s({.workers = 3, .budget = 1, .internal_error = "internal"});
  bool called = false;
  // The producer returns without feeding. Workers and in-order stage must notice the end instead
  // of waiting for a first item, and run() reports success.
  s.produce([] {})
      .work([&](int&, auto) {
        called = true;
        return std::string();
      })
      .in_order([&](int&) {
        called = true;
        return std::string();
      });
  auto r = s.run();
  EXPECT_TRUE(r);
  EXPECT_FALSE(called);
}

// Error means returning a message, Fail means calling fail(), and Throws means an exception, which
// is reported as the internal_error text instead of its own.
enum class Where {
  WorkerError,
  InOrderError,
  ProducerFail,
  WorkerThrows,
  InOrderThrows,
  ProducerThrows
};

struct FailCase {
  const char* name;
  Where where;
  const char* expected;
};

class StagesFailure : public testing::TestWithParam<FailCase> {};

// The failure at item 5 stops every stage: the producer's feed says so, nothing runs after
// run() returns, and the first failure is the one reported.
TEST_P(StagesFailure, FirstFailureStopsEveryStageAndIsReported) {
  const FailCase& c = GetParam();
  // Far more items than can pass before item 5 fails, so fed staying below this number shows that
  // the producer was stopped early.
  constexpr int kItems = 100'000;
  constexpr int kAt = 5;
  std::atomic<int> running{0}, calls{0}, fed{0};
  std::atomic<bool> feed_refused{false};
  // Counts callbacks entered and those still inside. The destructor also runs when an exception
  // leaves the callback, so running returns to 0 in the throwing cases too.
  struct Enter {
    std::atomic<int>& running;
    std::atomic<int>& calls;
    Enter(std::atomic<int>& r, std::atomic<int>& k) : running(r), calls(k) { ++running, ++calls; }
    ~Enter() { --running; }
  };
  core::Stages<int> s({.workers = 3, .budget = 8, .internal_error = "internal"});
  s.produce([&] {
     for (int i = 0; i < kItems; ++i) {
       Enter e(running, calls);
       // fail() does not leave the producer; the feed right after it has to refuse the item.
       if (i == kAt && c.where == Where::ProducerFail) s.fail("producer failed");
       if (i == kAt && c.where == Where::ProducerThrows) throw std::runtime_error("boom");
       if (!s.feed(i, {.weight = 1, .work = true, .ready = false})) {
         feed_refused = true;
         return;
       }
       ++fed;
     }
   })
      .work([&](int& i, auto) -> std::string {
        Enter e(running, calls);
        nap(20);
        if (i == kAt && c.where == Where::WorkerError) return "worker failed";
        if (i == kAt && c.where == Where::WorkerThrows) throw std::runtime_error("boom");
        return {};
      })
      .in_order([&](int& i) -> std::string {
        Enter e(running, calls);
        if (i == kAt && c.where == Where::InOrderError) return "in-order failed";
        if (i == kAt && c.where == Where::InOrderThrows) throw std::runtime_error("boom");
        // A later failure must not replace the first.
        if (i > kAt) return "later failure";
        return {};
      });
  auto r = s.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), c.expected);
  EXPECT_LT(fed.load(), kItems);
  // A throwing producer leaves its loop before another feed, so it has no refusal to see.
  if (c.where != Where::ProducerThrows) {
    EXPECT_TRUE(feed_refused);
  }
  // No callback may still be active after run(), and none may start during the next 20 ms. The
  // callbacks refer to locals of this test, so a late one would use dead objects.
  EXPECT_EQ(running.load(), 0);
  int after = calls.load();
  nap(20'000);
  EXPECT_EQ(calls.load(), after);
}

INSTANTIATE_TEST_SUITE_P(
    Where, StagesFailure,
    testing::Values(FailCase{"WorkerError", Where::WorkerError, "worker failed"},
                    FailCase{"InOrderError", Where::InOrderError, "in-order failed"},
                    FailCase{"ProducerFail", Where::ProducerFail, "producer failed"},
                    FailCase{"WorkerThrows", Where::WorkerThrows, "internal"},
                    FailCase{"InOrderThrows", Where::InOrderThrows, "internal"},
                    FailCase{"ProducerThrows", Where::ProducerThrows, "internal"}),
    [](const auto& info) { return std::string(info.param.name); });

// A producer blocked on a full budget is released by a failure elsewhere instead of hanging.
TEST(Stages, FailureReleasesAProducerWaitingForRoom) {
  // Budget and weight are both 1, so a few unretired items are enough to block feed().
  core::Stages<int> s({.workers = 1, .budget = 1, .internal_error = "internal"});
  std::atomic<bool> refused{false};
  s.produce([&] {
     for (int i = 0; i < 1000; ++i) {
       if (!s.feed(i, {.weight = 1, .work = true, .ready = false})) {
         refused = true;
         return;
       }
     }
   })
      .work([&](int&, auto) -> std::string { return {}; })
      .in_order([&](int& i) -> std::string {
        // The worker is done at once, but items stay in flight until the in-order stage has passed
        // them. Holding item 0 for 20 ms therefore keeps the budget full.
        if (i == 0) {
          nap(20'000);  // the producer fills the budget meanwhile
          return "stuck";
        }
        return {};
      });
  auto r = s.run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "stuck");
  // Proves that the waiting feed() came back with false, not merely that run() ended.
  EXPECT_TRUE(refused);
}

TEST(Stages, WatchRunsOnTheCallingThreadAfterAPoke) {
  core::Stages<int> s({.workers = 2, .budget = 100, .internal_error = "internal"});
  const auto caller = std::this_thread::get_id();
  std::atomic<int> watched{0};
  std::atomic<bool> elsewhere{false};
  s.produce([&] {
     // Fed without a route: the default still sends the items to the workers.
     for (int i = 0; i < 20; ++i) ASSERT_TRUE(s.feed(i));
   })
      .work([&](int&, auto) {
        s.poke();
        // Keeps run() busy after the poke, giving the calling thread time to wake and run the
        // watcher.
        nap(2'000);
        return std::string();
      })
      .watch([&] {
        if (std::this_thread::get_id() != caller) elsewhere = true;
        ++watched;
      });
  auto r = s.run();
  ASSERT_TRUE(r);
  // One call is enough; the test does not ask for one per poke.
  EXPECT_GE(watched.load(), 1);
  EXPECT_FALSE(elsewhere);
}

}  // namespace
