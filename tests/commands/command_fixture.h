#pragma once
// An application on the fake platform, with a manual task runner and a page transport that
// delivers commands the way the window host does and collects their replies.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatcher.h"
#include "core/app.h"
#include "platform/fake/platform.h"
#include "platform/fake/thread_check.h"
#include "support/temp_dir.h"

namespace velorin::testing {

struct Replies {
  std::mutex mutex;
  std::vector<CommandReply> list;
  std::vector<bool> on_main_thread;
  size_t count() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

class CommandFixture {
 public:
  explicit CommandFixture(Settings settings = {}, Executor* executor = nullptr)
      : runtime(executor ? *executor : tasks), app(platform.ports(), config, runtime, {}) {
    config.version = "0.6.18";  // every build has one; the App's description reads it
    app.register_state(
        std::make_unique<AppState>(dir / "data" / "settings.json", nullptr, std::move(settings)));
    platform.windows.set_command_handler(
        [this](CommandCall call) { handle_command(app, std::move(call)); });
    fake::set_thread_violation_handler([this](const std::string& what) {
      std::lock_guard lock(violations_mutex_);
      violations_.push_back(what);
    });
  }
  ~CommandFixture() { fake::set_thread_violation_handler(nullptr); }

  std::vector<std::string> violations() {
    std::lock_guard lock(violations_mutex_);
    return violations_;
  }

  // Delivers a call from the page of `label`; the replies arrive in the returned record.
  std::shared_ptr<Replies> send(const std::string& label, const std::string& name, json args) {
    auto replies = std::make_shared<Replies>();
    const auto main = std::this_thread::get_id();
    CommandCall call{label, name, std::move(args), [replies, main](CommandReply reply) {
                       std::lock_guard lock(replies->mutex);
                       replies->list.push_back(std::move(reply));
                       replies->on_main_thread.push_back(std::this_thread::get_id() == main);
                     }};
    platform.windows.command_handler()(std::move(call));
    return replies;
  }

  // Delivers a call and runs queued tasks and main-thread work until nothing is left. The call
  // must have been answered exactly once, on the main thread.
  CommandReply call(const std::string& label, const std::string& name, json args) {
    auto replies = send(label, name, std::move(args));
    while (tasks.run_all() + platform.main_loop.run_pending() > 0) {
    }
    std::lock_guard lock(replies->mutex);
    EXPECT_EQ(replies->list.size(), 1u) << name;
    if (replies->list.empty()) return CommandReply{false, nullptr, "no reply"};
    EXPECT_TRUE(replies->on_main_thread.front()) << name;
    return replies->list.front();
  }

  TempDir dir;
  fake::FakePlatform platform{dir.path()};
  fake::ManualExecutor tasks;  // the runtime unless a test hands in another
  Config config;
  Executor& runtime;
  App app;

 private:
  std::mutex violations_mutex_;
  std::vector<std::string> violations_;
};

}  // namespace velorin::testing
