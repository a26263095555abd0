// vemtra-make: the patch builder.
#include <unistd.h>

#include <iostream>

#include "builder/make/make_cli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return vemtra::builder::MakeMain(args, {std::cout, std::cerr, isatty(STDERR_FILENO) == 1});
}
