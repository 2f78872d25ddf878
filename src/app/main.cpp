// The program's entry on the Linux desktop.
#include <cstdio>
#include <string>
#include <vector>

#include "app/program.h"
#include "base/config.h"
#include "platform/clipboard_keeper.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // An instance that ended started this one to keep its clipboard: no program starts here.
  if (auto kept = velorin::run_clipboard_keeper(args)) return *kept;

  velorin::ProgramHooks hooks;
  hooks.clipboard_keeper = velorin::clipboard_keeper_executable();
  auto program = velorin::Program::open(velorin::build_config(), std::move(args), std::move(hooks));
  if (!program) {
    if (!program.error().message.empty())
      std::fprintf(stderr, "%s\n", program.error().message.c_str());
    return program.error().exit_code;
  }
  return (*program)->run();
}
