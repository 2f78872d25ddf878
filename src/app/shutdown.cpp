#include "app/shutdown.h"

#include <atomic>
#include <thread>

#include "core/app.h"
#include "core/app_state.h"
#include "core/runner.h"
#include "platform/platform.h"

namespace velorin {

void stop_program(App& app, const std::function<void()>& end_tasks,
                  const std::filesystem::path& clipboard_keeper) {
  Platform& platform = app.platform();
  MainLoop& loop = platform.main_loop;

  // No new work: what is already queued on the loop finds the App stopping and starts nothing.
  app.begin_stopping();
  platform.hotkeys.unregister_all();
  // A task waiting for an answer gets No and goes on to its end instead of holding it up.
  platform.message_boxes.close_all();
  if (app.has_state()) {
    auto runner = app.state().runner.lock();
    if (runner->token) runner->token->request_stop();
  }

  std::atomic<bool> ended{false};
  std::thread ending([&app, &loop, &end_tasks, &ended] {
    app.shut_down();
    end_tasks();
    loop.post([&ended] { ended = true; });
    loop.quit(0);
  });
  // Each run ends at a quit; only the one that follows the end of the tasks ends the serving.
  while (!ended.load()) (void)loop.run();
  ending.join();

  // After a run the clipboard holds what the program put back: the user's own content, which
  // the desktop would otherwise drop with the program.
  platform.clipboard.hand_over(clipboard_keeper);
}

}  // namespace velorin
