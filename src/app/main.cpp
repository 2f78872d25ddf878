// The program's entry on the Linux desktop.
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "base/config.h"

int main(int argc, char** argv) {
  auto program =
      velorin::Program::open(velorin::build_config(), std::vector<std::string>(argv, argv + argc));
  if (!program) {
    if (!program.error().message.empty())
      std::fprintf(stderr, "%s\n", program.error().message.c_str());
    return program.error().exit_code;
  }
  return (*program)->run();
}
