#pragma once
// The application handle: the platform's ports, the build's configuration, the runtime, and the
// shared state once start-up has registered it. Every handler, thread and task reaches the
// program through it.
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/config.h"
#include "base/executor.h"
#include "core/app_state.h"
#include "net/http.h"
#include "platform/platform.h"

namespace velorin {

// Builds the shared HTTP client with its connection time limit.
using HttpClientFactory =
    std::function<std::shared_ptr<HttpClient>(std::chrono::milliseconds connect_timeout)>;

class App {
 public:
  App(Platform platform, const Config& config, Executor& executor,
      HttpClientFactory http_factory);
  // Stops and joins the threads that run for the program's life.
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Platform& platform() { return platform_; }
  const Config& config() const { return config_; }
  Executor& executor() { return executor_; }
  const HttpClientFactory& http_factory() const { return http_factory_; }

  // Registered once by start-up; a second registration is dropped.
  void register_state(std::unique_ptr<AppState> state);
  bool has_state() const;
  // The registered state. Looking it up before start-up registered it is a programming error
  // and stops the program.
  AppState& state();

  // Starts a thread that runs for the program's life; `stop` fires when the App goes away.
  void start_life_thread(std::function<void(std::stop_token stop)> body);
  std::stop_token life_token() const { return life_.get_token(); }

 private:
  Platform platform_;
  const Config& config_;
  Executor& executor_;
  HttpClientFactory http_factory_;
  mutable std::mutex state_mutex_;
  std::unique_ptr<AppState> state_;
  std::stop_source life_;
  std::mutex threads_mutex_;
  std::vector<std::jthread> threads_;
};

}  // namespace velorin
