// Threads with a stack size, detached threads and the counted group.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>

#include "platform/thread.h"

namespace platform {
namespace {

// Asks about the calling thread, so it has to run inside the thread's body. The attributes filled
// in by pthread_getattr_np must be destroyed afterwards.
size_t own_stack_size() {
  pthread_attr_t attr;
  size_t size = 0;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

TEST(Threads, StackSizeIsHonouredAndJoinWaits) {
  for (size_t wanted : {size_t{8} << 20, size_t{24} << 20}) {
    SCOPED_TRACE(wanted);
    size_t seen = 0;
    auto t = Thread::start([&] { seen = own_stack_size(); }, wanted);
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->joinable());
    t->join();
    EXPECT_FALSE(t->joinable());
    // At least, not exactly: the host may round the size up. Reading seen is free of a race
    // because the join came first.
    EXPECT_GE(seen, wanted);
  }
  // The host default is what a plain thread gets.
  size_t seen = 0;
  ASSERT_TRUE(Thread::start([&] { seen = own_stack_size(); }));  // joined by the destructor
  EXPECT_GT(seen, 0u);
}

TEST(Threads, AThreadThatCannotBeMadeRunsNothingAndDropsItsBody) {
  // Below any host's minimum stack, and beyond any address space.
  for (size_t stack : {size_t{1}, size_t{1} << 60}) {
    SCOPED_TRACE(stack);
    // Shared ownership shows whether a body was destroyed: any copy kept after a failed start
    // would leave the count above 1.
    auto capture = std::make_shared<int>(0);
    std::atomic<bool> ran{false};
    auto t = Thread::start([&ran, capture] { ran = true; }, stack);
    EXPECT_FALSE(t);
    EXPECT_FALSE(start_detached([&ran, capture] { ran = true; }, stack));
    ThreadGroup group;
    EXPECT_FALSE(group.start([&ran, capture] { ran = true; }, stack));
    EXPECT_EQ(group.running(), 0);
    // With no time to wait, this passes only if the group is idle already, so a failed start must
    // not leave itself counted.
    EXPECT_TRUE(group.wait_idle(std::chrono::milliseconds(0)));
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.use_count(), 1);
  }
}

TEST(Threads, MovedThreadIsJoinedOnceByItsNewOwner) {
  std::atomic<int> runs{0};
  Thread moved;
  {
    auto t = Thread::start([&] { ++runs; });
    ASSERT_TRUE(t);
    moved = std::move(*t);
    // The moved-from object goes out of scope next; it owns nothing any more, so its destructor
    // must not join.
    EXPECT_FALSE(t->joinable());
  }
  EXPECT_TRUE(moved.joinable());
  moved.join();
  EXPECT_EQ(runs, 1);
}

TEST(Threads, DetachedThreadRunsOnItsOwn) {
  std::latch done(1);
  auto t = Thread::start([&] { done.count_down(); });
  ASSERT_TRUE(t);
  t->detach();
  EXPECT_FALSE(t->joinable());
  done.wait();
  std::latch done2(1);
  ASSERT_TRUE(start_detached([&] { done2.count_down(); }, size_t{8} << 20));
  done2.wait();
}

TEST(Threads, GroupCountsUntilBodiesAndTheirCapturesAreGone) {
  static auto* group = new ThreadGroup;  // outlives its threads, as the program keeps it
  std::latch release(1);
  auto capture = std::make_shared<int>(0);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(group->start([&release, capture] { release.wait(); }));
  // All three bodies are held at the latch, so this count and the timed-out wait after it do not
  // depend on scheduling.
  EXPECT_EQ(group->running(), 3);
  EXPECT_FALSE(group->wait_idle(std::chrono::milliseconds(20)));
  release.count_down();
  ASSERT_TRUE(group->wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(group->running(), 0);
  // Each of the three closures held one copy, four owners with the test's own. The group may call
  // itself idle only once those three are destroyed.
  EXPECT_EQ(capture.use_count(), 1) << "a waiter may rely on the captures being released";
}

}  // namespace
}  // namespace platform
