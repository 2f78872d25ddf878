/*
 * Holds the program's shared objects behind one handle and ends the threads started through it.
 * The description and the shared state each keep the first value they get, so references to them
 * stay valid as long as the App. Long-lived threads are kept for joining and receive the life
 * token; short-lived ones are detached and only counted. Shutting down fires the token, waits for
 * the count to reach zero, then joins the rest.
 */
#include "core/app.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/app_state.h"

namespace velorin {

App::App(Platform& platform, const Config& config, Executor& executor,
         HttpClientFactory http_factory)
    : platform_(platform),
      config_(config),
      executor_(executor),
      http_factory_(std::move(http_factory)) {}

App::~App() {
  shut_down();
}

void App::shut_down() {
  life_.request_stop();
  wait_for_spawned_threads();
  std::vector<std::jthread> threads;
  {
    // The swap lets the joins run without the lock, so a life thread that takes threads_mutex_
    // while ending cannot deadlock with them.
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  threads.clear();  // joins
}

void App::set_description(GeneratedContext description) {
  std::call_once(description_once_, [&] { description_.emplace(std::move(description)); });
}

const GeneratedContext& App::description() {
  // Shares its flag with set_description: whichever comes first fills description_, and concurrent
  // first callers wait for that one result.
  std::call_once(description_once_, [this] {
    auto built = build_generated_context(compiled_asset_table(), config_);
    if (!built) {
      std::fprintf(stderr, "the application description was not created: %s\n",
                   built.error().c_str());
      std::abort();
    }
    description_.emplace(std::move(built.value()));
  });
  return *description_;
}

void App::register_state(std::unique_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (!state_) state_ = std::move(state);
}

bool App::has_state() const {
  std::lock_guard lock(state_mutex_);
  return state_ != nullptr;
}

AppState& App::state() {
  std::lock_guard lock(state_mutex_);
  if (!state_) {
    std::fputs("application state looked up before it was registered\n", stderr);
    std::abort();
  }
  // Usable after the lock is released because register_state never replaces a state already set.
  return *state_;
}

void App::set_hotkey_handlers(HotkeyHandlers handlers) {
  std::lock_guard lock(hotkey_handlers_mutex_);
  hotkey_handlers_ = std::move(handlers);
}

HotkeyHandlers App::hotkey_handlers() const {
  std::lock_guard lock(hotkey_handlers_mutex_);
  return hotkey_handlers_;
}

void App::start_life_thread(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back([body = std::move(body), token = life_.get_token()] { body(token); });
}

}  // namespace velorin

namespace velorin {

bool App::spawn_thread(std::function<void()> body) {
  // Counted under the lock the thread needs to count itself out, and only once it exists: a
  // thread that could not start must not leave ~App waiting for it.
  std::lock_guard lock(detached_mutex_);
  try {
    std::thread thread = thread_starter_([this, body = std::move(body)] {
      body();
      std::lock_guard done(detached_mutex_);
      // Notified under the lock, so the waiter cannot return and let the App go away before
      // notify_all is done.
      if (--detached_running_ == 0) detached_done_.notify_all();
    });
    ++detached_running_;
    thread.detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void App::wait_for_spawned_threads() {
  std::unique_lock lock(detached_mutex_);
  detached_done_.wait(lock, [this] { return detached_running_ == 0; });
}

void App::set_thread_starter(ThreadStarter starter) {
  std::lock_guard lock(detached_mutex_);
  thread_starter_ = std::move(starter);
}

}  // namespace velorin
