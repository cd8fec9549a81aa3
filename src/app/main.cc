// Placeholder entry point until the run loop lands.
#include "log/log.h"

int main() {
  OpenLog();
  CloseLog();
  return 0;
}
