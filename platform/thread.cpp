/*
 * Runs move-only bodies on pthreads with an optional stack size. A body travels to its thread in a
 * heap object, which the thread takes over once it has been created. Thread owns one joinable
 * handle and gives it up by join, detach or move, while ThreadGroup starts detached threads and
 * counts them under a mutex so that wait_idle can sleep until none is left.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace platform {

namespace {

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(uintptr_t),
              "Thread keeps the pthread_t in an integer");

// noexcept: a body that lets an exception out ends the process here, at its source, instead of
// unwinding through the host's thread start.
void run_body(ThreadBody& body) noexcept {
  body();
}

void* thread_main(void* arg) {
  // Owning the body here destroys it and its captures when the thread function returns.
  std::unique_ptr<ThreadBody> body(static_cast<ThreadBody*>(arg));
  run_body(*body);
  return nullptr;
}

[[nodiscard]] Result<pthread_t> create_host_thread(ThreadBody body, size_t stack_bytes,
                                                   bool detached) {
  pthread_attr_t attr;
  // The pthread calls return their error number instead of setting errno, so rc is what gets
  // translated.
  if (int rc = pthread_attr_init(&attr); rc != 0) return os_error(win_error_from_errno(rc));
  int rc = 0;
  if (stack_bytes != 0) rc = pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0 && detached) rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid{};
  if (rc == 0) {
    // Until the create succeeds the body belongs to this function, so a failure frees it without
    // running it.
    auto heap = std::make_unique<ThreadBody>(std::move(body));
    rc = pthread_create(&tid, &attr, &thread_main, heap.get());
    // release() only forgets the pointer and does not touch the body, which a quick thread may
    // already have destroyed.
    if (rc == 0) heap.release();  // the thread owns it now
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return os_error(win_error_from_errno(rc));
  return tid;
}

}  // namespace

Result<Thread> Thread::start(ThreadBody body, size_t stack_bytes) {
  auto tid = create_host_thread(std::move(body), stack_bytes, /*detached=*/false);
  if (!tid) return std::unexpected(tid.error());
  Thread t;
  t.handle_ = static_cast<uintptr_t>(*tid);
  t.joinable_ = true;
  return t;
}

// The source is left not joinable, so its destructor does not join the same thread a second time.
Thread::Thread(Thread&& other) noexcept
    : handle_(std::exchange(other.handle_, 0)), joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    // Assigning over a thread that is still running blocks until that thread ends.
    if (joinable_) join();
    handle_ = std::exchange(other.handle_, 0);
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

Thread::~Thread() {
  if (joinable_) join();
}

void Thread::join() {
  if (!joinable_) return;
  pthread_join(static_cast<pthread_t>(handle_), nullptr);
  joinable_ = false;
}

void Thread::detach() {
  if (!joinable_) return;
  pthread_detach(static_cast<pthread_t>(handle_));
  joinable_ = false;
}

Status start_detached(ThreadBody body, size_t stack_bytes) {
  auto tid = create_host_thread(std::move(body), stack_bytes, /*detached=*/true);
  if (!tid) return std::unexpected(tid.error());
  return {};
}

Status ThreadGroup::start(ThreadBody body, size_t stack_bytes) {
  {
    // Counted before the thread exists; if the thread counted itself, wait_idle could see zero
    // before it got going.
    std::lock_guard lk(mu_);
    ++running_;
  }
  auto st = start_detached(
      [this, b = std::move(body)]() mutable {
        b();
        b = nullptr;  // captures go before a waiter is told the thread ended
        finished();
      },
      stack_bytes);
  // No thread will run to take the count back, so it is done here, which also wakes a waiter if
  // this was the last one.
  if (!st) finished();
  return st;
}

void ThreadGroup::finished() {
  std::lock_guard lk(mu_);
  // Notifying under the lock keeps a waiter from returning before this thread is done with idle_.
  if (--running_ == 0) idle_.notify_all();
}

bool ThreadGroup::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // The predicate absorbs spurious wakeups, returns at once for an idle group, and gives the
  // answer when the limit runs out.
  return idle_.wait_for(lk, limit, [&] { return running_ == 0; });
}

int ThreadGroup::running() const {
  std::lock_guard lk(mu_);
  return running_;
}

}  // namespace platform
