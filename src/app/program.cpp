#include "app/program.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/shutdown.h"
#include "app/startup.h"
#include "core/appconfig/assets.h"
#include "core/appconfig/config.h"
#include "core/windows.h"
#include "net/curl_client.h"
#include "platform/threads.h"

namespace velorin {
namespace {

// The description is built on a thread of its own with an 8 MiB stack, which is joined. The
// desktop's large-icon size is read here, on the main thread, where GTK may be asked.
Result<GeneratedContext> build_description_on_large_stack(const Config& config,
                                                          int large_icon_size) {
  std::optional<Result<GeneratedContext>> result;
  const bool ran = run_with_stack(8u << 20, [&] {
    result = build_generated_context(compiled_asset_table(), config, large_icon_size);
  });
  if (!ran) {
    std::fputs("Velorin: the thread that builds the application description could not start\n",
               stderr);
    std::abort();
  }
  return std::move(*result);
}

void tell(const ProgramHooks& hooks, ProgramHooks::Stage stage, App& app) {
  if (hooks.on_stage) hooks.on_stage(stage, app);
}

}  // namespace

Program::Program(const Config& config, std::unique_ptr<PlatformHost> platform, ProgramHooks hooks)
    : config_(config), hooks_(std::move(hooks)), platform_(std::move(platform)) {
  ports_.emplace(hooks_.wrap_ports ? hooks_.wrap_ports(platform_->ports(), *platform_)
                                   : platform_->ports());
  HttpClientFactory factory = hooks_.http_factory;
  if (!factory)
    factory = [](std::chrono::milliseconds limit) {
      return make_curl_client(CurlOptions{.connect_timeout = limit});
    };
  executor_ = std::make_unique<ThreadExecutor>();
  Executor& runtime = hooks_.wrap_executor ? hooks_.wrap_executor(*executor_) : *executor_;
  app_ = std::make_unique<App>(*ports_, config_, runtime, std::move(factory));
}

Result<std::unique_ptr<Program>, ProgramEnd> Program::open(const Config& config,
                                                           std::vector<std::string> args,
                                                           ProgramHooks hooks) {
  const StartRequest request = start_request(args);
  auto platform = open_platform(config, std::move(args));
  if (!platform) return fail(ProgramEnd{1, platform.error()});
  std::unique_ptr<Program> program(
      new Program(config, std::move(platform.value()), std::move(hooks)));
  App& app = program->app();
  tell(program->hooks_, ProgramHooks::Stage::PlatformOpen, app);

  // A second start hands over to the running instance and ends here.
  if (!app.platform().single_instance.acquire(
          [&app](std::vector<std::string> second_args, std::string cwd) {
            on_second_instance(app, second_args, cwd);
          }))
    return fail(ProgramEnd{0, ""});
  // Asked to end a program that was not running: there is nothing to do.
  if (request == StartRequest::Quit) return fail(ProgramEnd{0, ""});

  auto context =
      build_description_on_large_stack(program->config_, app.platform().desktop.large_icon_size());
  if (!context)
    return fail(ProgramEnd{
        101, "Velorin: the application description was not created: " + context.error()});
  // From here on the shell serves, guards and shows its icon from this one record.
  app.set_description(std::move(context.value()));
  tell(program->hooks_, ProgramHooks::Stage::Described, app);

  connect_window_host(app, program->hooks_.watch_command);
  tell(program->hooks_, ProgramHooks::Stage::HostConnected, app);
  // An error here ends the program through its stop sequence, like a Quit: the tasks that
  // start-up queued (the prompt fetch holds the App) end before the App goes.
  if (auto setup = setup_app(app); !setup)
    return fail(ProgramEnd{1, "Velorin failed to run: " + setup.error()});
  tell(program->hooks_, ProgramHooks::Stage::SetUp, app);
  // The menu entry's Settings, with no instance running yet.
  if (request == StartRequest::Settings) (void)show_window(app, WindowId::Settings);
  return program;
}

int Program::run() {
  return app_->platform().main_loop.run();
}

Program::~Program() {
  stop_program(
      *app_, [this] { executor_.reset(); }, hooks_.clipboard_keeper);
  app_.reset();
  ports_.reset();
  platform_.reset();
}

}  // namespace velorin
