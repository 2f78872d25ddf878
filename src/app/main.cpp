// The program's entry on the Linux desktop: the real platform, the runtime, the build-time
// description, the handlers of the window host, start-up and the event loop.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/shutdown.h"
#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "core/app.h"
#include "core/appconfig/config.h"
#include "net/curl_client.h"
#include "platform/linux/linux_platform.h"
#include "platform/threads.h"

namespace {

using velorin::GeneratedContext;
using velorin::Result;

// The description is built on a thread of its own with an 8 MiB stack, which is joined. The
// desktop's large-icon size is read here, on the main thread, where GTK may be asked.
Result<GeneratedContext> build_description_on_large_stack(const velorin::Config& config,
                                                          int large_icon_size) {
  std::optional<Result<GeneratedContext>> result;
  const bool ran = velorin::run_with_stack(8u << 20, [&] {
    result =
        velorin::build_generated_context(velorin::compiled_asset_table(), config, large_icon_size);
  });
  if (!ran) {
    std::fputs("Velorin: the thread that builds the application description could not start\n",
               stderr);
    std::abort();
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  const velorin::Config& config = velorin::build_config();
  std::vector<std::string> args(argv, argv + argc);

  auto platform = velorin::linux_desktop::LinuxPlatform::open(config, args);
  if (!platform) {
    std::fprintf(stderr, "Velorin needs an X11 desktop: %s\n", platform.error().c_str());
    return 1;
  }
  // The executor is ended before the App: its tasks (a run, a check) hold on to the App until
  // they return.
  auto executor = std::make_unique<velorin::ThreadExecutor>();
  velorin::App app((*platform)->ports(), config, *executor, [](std::chrono::milliseconds limit) {
    return velorin::make_curl_client(velorin::CurlOptions{.connect_timeout = limit});
  });

  // A second start hands over to the running instance and ends here.
  if (!app.platform().single_instance.acquire(
          [&app](std::vector<std::string> second_args, std::string cwd) {
            velorin::on_second_instance(app, second_args, cwd);
          }))
    return 0;

  auto context = build_description_on_large_stack(config, app.platform().windows.large_icon_size());
  if (!context) {
    std::fprintf(stderr, "Velorin: the application description was not created: %s\n",
                 context.error().c_str());
    return 101;
  }
  // From here on the shell serves, guards and shows its icon from this one record.
  app.set_description(std::move(context.value()));

  velorin::connect_window_host(app);

  if (auto setup = velorin::setup_app(app); !setup) {
    std::fprintf(stderr, "Velorin failed to run: %s\n", setup.error().c_str());
    return 1;
  }
  return velorin::run_until_quit(app, [&executor] { executor.reset(); });
}
