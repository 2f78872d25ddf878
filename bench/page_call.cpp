/*
 * Runs a script function in a page on the main loop and hands its answer to a waiting thread
 * through a future. Each call owns a small heap object with the promise, which travels through
 * WebKit as the callback's user data and is freed there. The main loop must keep turning while a
 * caller waits, since the answer arrives on it.
 */
#include "page_call.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <thread>

#include "platform/linux/webview_host.h"

namespace velorin::bench {
namespace {

struct PageCall {
  std::promise<PageAnswer> answer;
};

void on_page_answer(GObject* source, GAsyncResult* result, gpointer data) {
  // The time is taken before the value is turned into JSON, so that a long answer does not delay
  // its own timestamp.
  PageAnswer answer{std::chrono::steady_clock::now(), false, {}};
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (value) {
    gchar* json = jsc_value_to_json(value, 0);
    answer.ok = true;
    // JSON has no form for undefined, so a function that returns nothing still counts as answered.
    answer.value = json ? json : "undefined";
    g_free(json);
    g_object_unref(value);
  } else {
    answer.value = error ? error->message : "no answer";
  }
  if (error) g_error_free(error);
  call->answer.set_value(std::move(answer));
}

}  // namespace

std::future<PageAnswer> call_page(MainLoop& main_loop, linux_desktop::WebViewHost& host,
                                  const std::string& label, const char* body,
                                  std::optional<std::string> marker) {
  return main_loop.invoke([&]() -> std::future<PageAnswer> {
    auto call = std::make_unique<PageCall>();
    std::future<PageAnswer> answer = call->answer.get_future();
    WebKitWebView* view = host.web_view(label);
    if (!view) {
      call->answer.set_value(PageAnswer{std::chrono::steady_clock::now(), false, "no view"});
      return answer;
    }
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
    if (marker)
      g_variant_builder_add(&arguments, "{sv}", "marker", g_variant_new_string(marker->c_str()));
    // WebKit does not take the arguments' floating reference: they are let go here.
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&arguments));
    // The length -1 marks `body` as null-terminated, and the null world name runs it among the
    // page's own globals. `release` leaves the callback as the sole owner of the call.
    webkit_web_view_call_async_javascript_function(view, body, -1, held, nullptr, nullptr, nullptr,
                                                   on_page_answer, call.release());
    g_variant_unref(held);
    return answer;
  });
}

std::optional<PageAnswer> answer_within(std::future<PageAnswer> answer,
                                        std::chrono::milliseconds limit) {
  // Giving up drops only the future: a late answer still finds its promise in the call's own
  // object.
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

Status<> wait_page_loaded(MainLoop& main_loop, linux_desktop::WebViewHost& host,
                          const std::string& label) {
  using namespace std::chrono_literals;
  constexpr const char* kLoaded =
      "return document.readyState === 'complete' && typeof window.__VELORIN__ === 'object';";
  for (int i = 0;; ++i) {
    const auto answer = answer_within(call_page(main_loop, host, label, kLoaded), 30s);
    if (answer && answer->ok && answer->value == "true") return ok();
    // The 600 pauses of 50 ms make up the 30 s; time spent waiting for answers adds to it.
    if (i == 600) return fail("the " + label + " page did not load within 30 s");
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace velorin::bench
