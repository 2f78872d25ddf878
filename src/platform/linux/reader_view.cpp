#include "platform/linux/reader_view.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <future>

#include "base/json.h"
#include "base/text.h"

namespace velorin::linux_desktop {
namespace {

// Nothing the host page or anything in it names may load: the page is only a place to run the
// reader script, which the policy does not cover.
constexpr const char* kNothingLoads = "default-src 'none'";
constexpr const char* kHostPage = "<!DOCTYPE html><html><head></head><body></body></html>";

struct Job {
  std::string html;
  std::string url;
  std::promise<std::optional<Article>> done;
  bool finished = false;
  guint deadline = 0;

  void finish(std::optional<Article> article) {
    if (finished) return;
    finished = true;
    if (deadline) g_source_remove(deadline);
    deadline = 0;
    done.set_value(std::move(article));
  }
};

// GVariant texts must be UTF-8 without NUL; the page text is decoded lossily already, and a NUL
// is what an HTML parser would make U+FFFD anyway.
std::string variant_safe(std::string text) {
  if (!is_valid_utf8(text)) text = to_valid_utf8(text);
  if (text.find('\0') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\0')
      out += "\xEF\xBF\xBD";
    else
      out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<Article> read_reader_result(std::string_view text) {
  // The script runs over a page from outside: its result is read as outside JSON.
  const auto value = parse_json_bounded(text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto title = value->find("title");
  const auto body = value->find("text");
  if (title == value->end() || !title->is_string() || body == value->end() || !body->is_string())
    return std::nullopt;
  return Article{title->get<std::string>(), body->get<std::string>()};
}

struct WebKitReadability::Reader : std::enable_shared_from_this<Reader> {
  explicit Reader(Limits limits) : limits(limits) {}

  Limits limits;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool ready = false;  // the host page has loaded
  std::deque<std::shared_ptr<Job>> queue;
  std::shared_ptr<Job> current;
  GCancellable* cancel = nullptr;
  guint idle_timer = 0;

  struct Call {
    std::weak_ptr<Reader> reader;
    std::shared_ptr<Job> job;
  };
  struct Expiry {
    std::weak_ptr<Reader> reader;
    std::weak_ptr<Job> job;
  };

  void submit(std::shared_ptr<Job> job) {
    if (idle_timer) g_source_remove(idle_timer);
    idle_timer = 0;
    auto* expiry = new Expiry{weak_from_this(), job};
    job->deadline = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(limits.time_limit.count()), &Reader::expired, expiry,
        [](gpointer data) { delete static_cast<Expiry*>(data); });
    queue.push_back(std::move(job));
    if (!view) open();
    pump();
  }

  void open() {
    context = webkit_web_context_new_ephemeral();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       webkit_download_cancel(download);
                     }),
                     nullptr);
    WebKitSettings* settings = webkit_settings_new();
    // Scripts of the markup never run; only the reader script, through the API.
    g_object_set(
        settings, "enable-javascript-markup", FALSE, "auto-load-images", FALSE, "enable-page-cache",
        FALSE, "enable-html5-local-storage", FALSE, "enable-html5-database", FALSE, "enable-webgl",
        FALSE, "enable-webaudio", FALSE, "enable-media", FALSE, "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE, "allow-modal-dialogs", FALSE,
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                        settings, "default-content-security-policy", kNothingLoads,
                                        nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&Reader::decide_policy), this);
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
    g_signal_connect(
        view, "permission-request",
        G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
          webkit_permission_request_deny(request);
          return TRUE;
        }),
        nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(&Reader::load_changed), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(&Reader::load_failed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&Reader::terminated), this);
    // Off the screen and never shown: nothing of it is painted.
    window = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, kHostPage, nullptr);
  }

  void close_view() {
    ready = false;
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_clear_object(&cancel);
    }
    if (!view) return;
    g_signal_handlers_disconnect_by_data(view, this);
    // Ends a script that may still be running, and with it the process.
    webkit_web_view_terminate_web_process(view);
    gtk_widget_destroy(window);
    g_object_unref(context);
    window = nullptr;
    view = nullptr;
    context = nullptr;
  }

  void pump() {
    if (!ready || current || queue.empty()) return;
    current = std::move(queue.front());
    queue.pop_front();
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&args, "{sv}", "html",
                          g_variant_new_string(variant_safe(std::move(current->html)).c_str()));
    g_variant_builder_add(&args, "{sv}", "url",
                          g_variant_new_string(variant_safe(current->url).c_str()));
    current->html.clear();
    cancel = g_cancellable_new();
    const std::string_view script = reader_script();
    // WebKit reads the arguments during the call but never takes their floating reference: held
    // here and let go after it, or every page read would stay in memory.
    GVariant* held = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(
        view, script.data(), static_cast<gssize>(script.size()), held, nullptr, nullptr, cancel,
        &Reader::script_done, new Call{weak_from_this(), current});
    g_variant_unref(held);
  }

  void finish_current(std::optional<Article> article) {
    if (cancel) g_clear_object(&cancel);
    if (current) current->finish(std::move(article));
    current.reset();
    if (!queue.empty()) {
      if (!view) open();
      pump();
      return;
    }
    settle();
  }

  // With nothing left to do, the web process goes after the idle time.
  void settle() {
    if (current || !queue.empty() || idle_timer || !view) return;
    idle_timer = g_timeout_add(static_cast<guint>(limits.idle.count()), &Reader::idle_over, this);
  }

  void fail_all() {
    if (current) current->finish(std::nullopt);
    current.reset();
    for (auto& job : queue) job->finish(std::nullopt);
    queue.clear();
  }

  static void script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    std::optional<Article> article;
    if (value && jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      if (text) article = read_reader_result(text);
      g_free(text);
    }
    if (value) g_object_unref(value);
    g_clear_error(&error);
    auto reader = call->reader.lock();
    if (!reader || reader->current != call->job) return;
    reader->finish_current(std::move(article));
  }

  // A page that takes too long: its job gives no article, and a script still running on it is
  // stopped with its process.
  static gboolean expired(gpointer data) {
    auto* expiry = static_cast<Expiry*>(data);
    auto reader = expiry->reader.lock();
    auto job = expiry->job.lock();
    if (!reader || !job) return G_SOURCE_REMOVE;
    job->deadline = 0;
    if (reader->current == job) {
      reader->close_view();
      reader->finish_current(std::nullopt);
    } else {
      std::erase(reader->queue, job);
      job->finish(std::nullopt);
      reader->settle();
    }
    return G_SOURCE_REMOVE;
  }

  static gboolean idle_over(gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    reader->idle_timer = 0;
    reader->close_view();
    return G_SOURCE_REMOVE;
  }

  // Only the host page itself loads; every other navigation, in any frame, is refused.
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !reader->ready) {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
          uri && std::string_view(uri) == "about:blank") {
        webkit_policy_decision_use(decision);
        return TRUE;
      }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && !reader->ready) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    if (event != WEBKIT_LOAD_FINISHED || reader->ready) return;
    reader->ready = true;
    reader->pump();
  }

  static gboolean load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    if (reader->ready) return TRUE;
    reader->close_view();
    reader->fail_all();
    return TRUE;
  }

  static void terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    reader->close_view();
    reader->finish_current(std::nullopt);
  }
};

WebKitReadability::WebKitReadability(MainLoop& main_loop, Limits limits)
    : main_loop_(main_loop), limits_(limits), reader_(std::make_shared<Reader>(limits)) {}

WebKitReadability::~WebKitReadability() {
  if (reader_->idle_timer) g_source_remove(reader_->idle_timer);
  reader_->idle_timer = 0;
  reader_->close_view();
  reader_->fail_all();
}

bool WebKitReadability::view_alive() const {
  return reader_->view != nullptr;
}

std::optional<Article> WebKitReadability::extract(std::string html, std::string url) {
  // The view lives on the main thread: waiting for it there would never end.
  if (main_loop_.on_main_thread()) return std::nullopt;
  auto job = std::make_shared<Job>();
  job->html = std::move(html);
  job->url = std::move(url);
  auto done = job->done.get_future();
  main_loop_.post([reader = std::weak_ptr<Reader>(reader_), job] {
    if (auto r = reader.lock())
      r->submit(job);
    else
      job->finish(std::nullopt);
  });
  // The main thread keeps the reader's own limit; this one only covers a main loop that has
  // stopped turning.
  if (done.wait_for(limits_.time_limit + std::chrono::seconds(10)) != std::future_status::ready)
    return std::nullopt;
  try {
    return done.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the request was dropped with the main loop's queue
  }
}

}  // namespace velorin::linux_desktop
