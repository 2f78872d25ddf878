#pragma once
// Helpers for tests of the run pipeline: Gemini-form stream events, a client that lets a test
// act between two body pieces, and the events the result window received.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "net/http.h"
#include "platform/fake/platform.h"
#include "support/app_fixture.h"

namespace velorin::testing {

// One event-stream event carrying answer text, optionally with a finish reason and sources.
inline std::string text_event(
    const std::string& text, const char* finish = nullptr,
    const std::vector<std::pair<std::string, std::string>>& sources = {}) {
  json candidate = {{"content", {{"parts", json::array({{{"text", text}}})}}}};
  if (finish) candidate["finishReason"] = finish;
  if (!sources.empty()) {
    json chunks = json::array();
    for (const auto& [title, uri] : sources)
      chunks.push_back({{"web", {{"title", title}, {"uri", uri}}}});
    candidate["groundingMetadata"] = {{"groundingChunks", chunks}};
  }
  return "data: " + json{{"candidates", json::array({candidate})}}.dump() + "\r\n\r\n";
}

// Forwards to another client and calls `after_piece` with the count of body pieces handed on
// so far, on the caller's thread, before the next piece is looked at.
class HookedHttp final : public HttpClient {
 public:
  HookedHttp(std::shared_ptr<HttpClient> inner, std::function<void(size_t)> after_piece)
      : inner_(std::move(inner)), after_piece_(std::move(after_piece)) {}

  Result<HttpHead, HttpError> stream(const HttpRequest& request, const HttpSink& sink,
                                     std::stop_token stop) override {
    size_t pieces = 0;
    HttpSink hooked{sink.on_head, [&](std::string_view piece) {
                      const bool more = sink.on_data(piece);
                      if (after_piece_) after_piece_(++pieces);
                      return more;
                    }};
    return inner_->stream(request, hooked, stop);
  }

 private:
  std::shared_ptr<HttpClient> inner_;
  std::function<void(size_t)> after_piece_;
};

using WindowEvents = std::vector<std::pair<std::string, ordered_json>>;

// Runs what was posted to the main thread and returns what the "result" page received.
inline WindowEvents result_events(fake::FakePlatform& fake) {
  fake.main_loop.run_pending();
  return fake.pages.events_of("result");
}

inline std::vector<std::string> names_of(const WindowEvents& events) {
  std::vector<std::string> names;
  for (const auto& [name, payload] : events) names.push_back(name);
  return names;
}

// An App with its state and an open result window, for tests of what the window is sent.
class ResultPageFixture : public ::testing::Test {
 protected:
  ResultPageFixture() {
    f.register_state();
    create_window(f.fake.windows, "result");
  }
  WindowEvents sent() { return result_events(f.fake); }
  AppFixture f;
};

}  // namespace velorin::testing
