#include "app/shutdown.h"

#include <thread>

#include "core/app.h"
#include "core/runner.h"

namespace velorin {

int run_until_quit(App& app, const std::function<void()>& end_tasks) {
  MainLoop& loop = app.platform().main_loop;
  const int code = loop.run();

  if (app.has_state()) {
    auto runner = app.state().runner.lock();
    if (runner->token) runner->token->request_stop();
  }
  std::thread ending([&app, &loop, &end_tasks, code] {
    app.shut_down();
    end_tasks();
    loop.quit(code);
  });
  loop.run();
  ending.join();
  return code;
}

}  // namespace velorin
