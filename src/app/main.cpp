// The program's entry on the Linux desktop: the real platform, the runtime, the build-time
// description, the handlers of the window host, start-up and the event loop.
#include <pthread.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "base/config.h"
#include "base/executor.h"
#include "core/app.h"
#include "core/appconfig/config.h"
#include "net/curl_client.h"
#include "platform/linux/linux_platform.h"

namespace {

using velorin::GeneratedContext;
using velorin::Result;

struct DescriptionJob {
  std::optional<Result<GeneratedContext>> result;
};

void* build_description(void* arg) {
  auto* job = static_cast<DescriptionJob*>(arg);
  job->result = velorin::build_generated_context(velorin::compiled_asset_table());
  return nullptr;
}

// The description is built on a thread of its own with an 8 MiB stack, which is joined.
Result<GeneratedContext> build_description_on_large_stack() {
  DescriptionJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int started = pthread_create(&thread, &attr, build_description, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) {
    std::fputs("Velorin: the thread that builds the application description could not start\n",
               stderr);
    std::abort();
  }
  pthread_join(thread, nullptr);
  return std::move(*job.result);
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
  velorin::ThreadExecutor executor;
  velorin::App app((*platform)->ports(), config, executor, [](std::chrono::milliseconds limit) {
    return velorin::make_curl_client(velorin::CurlOptions{.connect_timeout = limit});
  });

  // A second start hands over to the running instance and ends here.
  if (!app.platform().single_instance.acquire(
          [&app](std::vector<std::string> second_args, std::string cwd) {
            velorin::on_second_instance(app, second_args, cwd);
          }))
    return 0;

  auto context = build_description_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "Velorin: the application description was not created: %s\n",
                 context.error().c_str());
    return 101;
  }

  velorin::connect_window_host(app);

  if (auto setup = velorin::setup_app(app); !setup) {
    std::fprintf(stderr, "Velorin failed to run: %s\n", setup.error().c_str());
    return 1;
  }
  return app.platform().main_loop.run();
}
