// Lock files that every handle sees: two takes of one lock file conflict (in one process as
// between processes), asking never takes it, and it ends with its handle or its process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/file_lock.h"
#include "platform/fs.h"
#include "test_support/test_machine.h"

namespace platform {
namespace {

TEST(HeldLock, OneHolderAtATimeUntilItLetsGoOrEnds) {
  TestMachine machine({{'D', {}, DriveType::Fixed, "Data", 0xD00D0001, {}, {}}});
  const std::string path = "D:\\lib\\entry.zqjob";
  ASSERT_TRUE(create_dir_all("D:\\lib"));
  EXPECT_EQ(lock_held(path), Result<bool>(false));  // no file yet, and none made by asking

  auto first = HeldLock::acquire(path);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->created());
  ASSERT_TRUE(first->write_text("{\"pid\":1}"));
  EXPECT_EQ(lock_held(path), Result<bool>(true));
  auto second = HeldLock::acquire(path);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, kErrorLockViolation);
  EXPECT_EQ(read_file(path), Result<std::string>("{\"pid\":1}"));  // the record stays readable

  // A child process cannot take it either; held by the child, it is free once the child ends.
  first->release();
  EXPECT_EQ(lock_held(path), Result<bool>(false));
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  if (child == 0) {
    auto held = HeldLock::acquire(path);
    char c = held ? 'y' : 'n';
    (void)!write(pipe_fds[1], &c, 1);
    pause();  // holds until killed
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(pipe_fds[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(lock_held(path), Result<bool>(true));
  EXPECT_FALSE(HeldLock::acquire(path));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(lock_held(path), Result<bool>(false));
  auto after = HeldLock::acquire(path);
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->created());  // the dead holder's file, taken as found
  after->remove_and_release();
  EXPECT_FALSE(exists(path));
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

}  // namespace
}  // namespace platform
