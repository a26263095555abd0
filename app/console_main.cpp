// vemtra-apply: the console applier.
#include <unistd.h>

#include "app/console_applier.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  vemtra::ConsoleStreams streams{std::cin, std::cout, std::cerr, isatty(STDOUT_FILENO) == 1};
  return vemtra::ConsoleApplierMain(args, streams);
}
