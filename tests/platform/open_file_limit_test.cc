#include "platform/open_file_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a child, so the test program's own limits stay as they are: the soft
// limit rises to the hard one, and a second call changes nothing.
TEST(OpenFileLimit, SoftLimitRisesToTheHardOne) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit low = {64, 200};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) _exit(10);
    if (!platform::RaiseOpenFileLimit()) _exit(11);
    struct rlimit now = {};
    if (getrlimit(RLIMIT_NOFILE, &now) != 0 || now.rlim_cur != 200 || now.rlim_max != 200) _exit(12);
    if (!platform::RaiseOpenFileLimit()) _exit(13);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
