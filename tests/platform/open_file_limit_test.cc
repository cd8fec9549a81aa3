#include "platform/open_file_limit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <optional>

namespace {

int OpenDevNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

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

// In a child as well: the spare descriptors are the soft limit less those
// open, they shrink with each one opened, and with none left (/proc cannot
// be read then, so they are probed) there are none to spare.
TEST(OpenFileLimit, SpareDescriptorsAreTheSoftLimitLessTheOpenOnes) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct rlimit limit = {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
    limit.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(11);
    size_t open = 0;
    for (int fd = 0; fd < 1024; ++fd) open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    std::optional<size_t> spare = platform::SpareOpenFiles();
    if (!spare || *spare != 64 - open) _exit(12);
    int extra[5];
    for (int& fd : extra) fd = OpenDevNull();
    for (int fd : extra) {
      if (fd < 0) _exit(13);
    }
    spare = platform::SpareOpenFiles();
    if (!spare || *spare != 64 - open - 5) _exit(14);
    while (OpenDevNull() >= 0) {
    }
    spare = platform::SpareOpenFiles();
    if (!spare || *spare != 0) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
