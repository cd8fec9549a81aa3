#include "zone_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

bool HoldTimeZoneLock() {
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) return false;
  std::string fifo = std::string(cwd) + "/zone.fifo";
  unlink(fifo.c_str());
  if (mkfifo(fifo.c_str(), 0600) != 0) return false;
  setenv("TZ", (":" + fifo).c_str(), 1);
  // glibc's tzset opens the rules file under its lock; the open of a FIFO
  // without a writer blocks there.
  std::thread holder([] { tzset(); });
  holder.detach();
  usleep(300 * 1000);
  return true;
}
