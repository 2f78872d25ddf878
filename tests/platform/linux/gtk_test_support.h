#pragma once
// Helpers for tests of the GTK/WebKitGTK layer: one GTK start for the process, pumping the
// default main context until something has happened, and running script in a page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace velorin::linux_desktop::test_support {

inline void ensure_gtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  ASSERT_TRUE(ready) << "desktop tests need a display: run them under xvfb-run";
}

// Runs the default main context until `done()` holds. The time limit only ends a test whose
// event never comes; nothing is measured by it.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  bool expired = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs every source that is ready now, without waiting.
inline void pump_pending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Runs `body` as an async function in the page (it may await) and returns its value as JSON,
// or the exception's text.
inline Result<json> run_js(WebKitWebView* view, const std::string& body) {
  struct Outcome {
    bool done = false;
    std::string json_text;
    std::string error;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          out->error = error ? error->message : "no value";
          g_clear_error(&error);
        } else {
          if (jsc_value_is_undefined(value)) {
            out->json_text = "null";
          } else {
            gchar* text = jsc_value_to_json(value, 0);
            out->json_text = text ? text : "null";
            g_free(text);
          }
          g_object_unref(value);
        }
        out->done = true;
      },
      &outcome);
  if (!pump_until([&] { return outcome.done; })) return fail("script did not finish");
  if (!outcome.error.empty()) return fail(outcome.error);
  return json::parse(outcome.json_text);
}

// Waits until the page of `view` has loaded and the bridge defined its host object.
inline bool wait_for_page(WebKitWebView* view) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!pump_until([&] { return !webkit_web_view_is_loading(view); })) return false;
    auto ready = run_js(view, "return document.readyState === 'complete' && !!window.__VELORIN__;");
    if (ready && *ready == true) return true;
  }
  return false;
}

}  // namespace velorin::linux_desktop::test_support
