#pragma once
// Helpers for tests of the GTK/WebKitGTK layer: one GTK start for the process, pumping the
// default main context until something has happened, running script in a page, asking the
// article reader, and what assistive technologies are shown.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/readability.h"
#include "support/glib_loop.h"

namespace velorin::linux_desktop::test_support {

inline void ensure_gtk() {
  static const bool ready = gtk_init_check(nullptr, nullptr);
  ASSERT_TRUE(ready) << "desktop tests need a display: run them under xvfb-run";
}

using testing::pump_pending;
using testing::pump_until;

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

// What `reader` finds in `html`, asked from a worker thread as the program asks it, while the
// main context runs.
inline std::optional<Article> extract_on_worker(Readability& reader, std::string html,
                                                std::string url) {
  std::optional<Article> article;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    article = reader.extract(std::move(html), std::move(url));
    done = true;
  });
  const bool finished = pump_until([&] { return done.load(); }, std::chrono::seconds(60));
  worker.join();
  EXPECT_TRUE(finished) << "the reader did not answer";
  return article;
}

// A page titled "River town" long enough for the extractor to take it as an article: `body`,
// then paragraphs of filler.
inline std::string article_page(std::string_view body) {
  std::string filler;
  for (int i = 0; i < 8; ++i)
    filler +=
        "<p>The river town kept its old bridge for three hundred years, and every spring the "
        "water came up to the second arch, and nobody minded, because the market moved uphill "
        "for a week and came back down when the mud had dried.</p>";
  return "<!DOCTYPE html><html><head><title>River town</title></head><body><article>" +
         std::string(body) + filler + "</article></body></html>";
}

// Whether the accessible root lists `object`: what an assistive technology finds of the program
// and can announce. Without a root nothing is listed.
inline bool listed_accessibly(AtkObject* object) {
  AtkObject* root = atk_get_root();
  bool found = false;
  const int count = root ? atk_object_get_n_accessible_children(root) : 0;
  for (int i = 0; i < count && !found; ++i) {
    AtkObject* child = atk_object_ref_accessible_child(root, i);
    found = child == object;
    if (child) g_object_unref(child);
  }
  return found;
}

// That `window` is not listed for assistive technologies while a window shown here beside it
// is: the listing is live, and leaves it out.
inline ::testing::AssertionResult unlisted_beside_a_shown_window(GtkWidget* window) {
  if (!atk_get_root()) return ::testing::AssertionFailure() << "there is no accessible root";
  GtkWidget* shown = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(shown);
  const bool live = listed_accessibly(gtk_widget_get_accessible(shown));
  gtk_widget_destroy(shown);
  if (!live) return ::testing::AssertionFailure() << "a window shown beside it is not listed";
  AtkObject* accessible = gtk_widget_get_accessible(window);
  if (listed_accessibly(accessible))
    return ::testing::AssertionFailure()
           << "it is listed as a " << atk_role_get_name(atk_object_get_role(accessible))
           << " named \"" << (atk_object_get_name(accessible) ?: "") << "\"";
  return ::testing::AssertionSuccess();
}

// A child process whose standard output is read line by line while the main context runs.
class Child {
 public:
  Child(const std::vector<std::string>& argv,
        const std::vector<std::pair<std::string, std::string>>& env, const std::string& cwd = "",
        bool quiet = false) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | (quiet ? G_SUBPROCESS_FLAGS_STDERR_SILENCE : 0)));
    for (const auto& [name, value] : env) {
      if (value.empty())
        g_subprocess_launcher_unsetenv(launcher, name.c_str());
      else
        g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    }
    if (!cwd.empty()) g_subprocess_launcher_set_cwd(launcher, cwd.c_str());
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << error->message;
      g_clear_error(&error);
      return;
    }
    out_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
  }
  ~Child() {
    if (process_) {
      if (!exited_) g_subprocess_force_exit(process_);
      g_subprocess_wait(process_, nullptr, nullptr);
      g_object_unref(out_);
      g_object_unref(process_);
    }
  }

  // The next line, or nothing when the output ends first. (The callbacks share their state
  // with the caller, so one that comes after a test gave up finds it still there.)
  std::optional<std::string> line() {
    if (!process_) return std::nullopt;
    struct Read {
      bool done = false;
      std::optional<std::string> text;
    };
    auto read = std::make_shared<Read>();
    g_data_input_stream_read_line_async(
        out_, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Read>> r(static_cast<std::shared_ptr<Read>*>(data));
          gsize length = 0;
          char* text = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                            &length, nullptr);
          if (text) (*r)->text = std::string(text, length);
          g_free(text);
          (*r)->done = true;
        },
        new std::shared_ptr<Read>(read));
    pump_until([&] { return read->done; });
    return read->text;
  }

  // The exit status, or -1 when the process did not end.
  int wait() {
    if (!process_) return -1;
    auto exited = std::make_shared<bool>(false);
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
          std::unique_ptr<std::shared_ptr<bool>> e(static_cast<std::shared_ptr<bool>*>(data));
          **e = true;
        },
        new std::shared_ptr<bool>(exited));
    if (!pump_until([&] { return *exited; })) return -1;
    exited_ = true;
    return g_subprocess_get_if_exited(process_) ? g_subprocess_get_exit_status(process_) : -1;
  }

 private:
  GSubprocess* process_ = nullptr;
  GDataInputStream* out_ = nullptr;
  bool exited_ = false;
};

}  // namespace velorin::linux_desktop::test_support
