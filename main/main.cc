// veldan: guards one dial-in telephone line. See main/start_up.h.
#include <csignal>

#include "main/start_up.h"

int main(int argc, char** argv) {
  // A write to a line that hung up must fail with an error, not kill us.
  std::signal(SIGPIPE, SIG_IGN);
  return VeldanMain(argc, argv);
}
