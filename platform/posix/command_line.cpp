// The arguments as the shell split them.
#include "platform/command_line.h"

namespace vemtra::platform {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace vemtra::platform
