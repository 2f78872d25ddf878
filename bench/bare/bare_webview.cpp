// The yardstick of the benchmark: a bare WebKitGTK program with one window and one web view
// that shows a short page, and nothing else. The benchmark measures it beside the program.
//
//   velorin_bare_webview [--stream | --script | --open]
//
// It prints "ready <ns>" (CLOCK_MONOTONIC) once its main loop runs with the page loaded. With
// --script it runs one short script in the page once it has loaded, and nothing else. With
// --stream, every line it reads on standard input is appended to the page as text, the way an
// answer streams in; "sync" prints "synced" once every line before it is in the page, and "end"
// ends the program. With --open, "open" makes a second window with a new web view of its own
// (shown at once, its page loaded from a string) and prints "opened" once that page has loaded;
// "close" destroys it and prints "closed"; "end" ends the program. "open-full" does what "open"
// does with a window that covers the whole screen, as a screen-area picker does.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

long long monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"></head>"
    "<body style=\"font-family: sans-serif\"><p id=\"answer\">A bare web view.</p></body></html>";

constexpr const char* kAppend =
    "document.getElementById('answer').append(document.createTextNode(text));";

void on_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer script) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (script)
    webkit_web_view_evaluate_javascript(view, "document.title", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  std::printf("ready %lld\n", monotonic_ns());
  std::fflush(stdout);
}

struct Opener {
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
};

void on_opened(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::printf("opened\n");
  std::fflush(stdout);
}

gboolean on_open_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* opener = static_cast<Opener*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  const std::string text = status == G_IO_STATUS_NORMAL && line ? std::string(line, length) : "";
  g_free(line);
  if (text.empty() || text == "end\n") {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  const bool full = text == "open-full\n";
  if ((text == "open\n" || full) && !opener->window) {
    opener->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(opener->window), "bare web view, opened");
    if (full) {
      GdkRectangle screen{};
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &screen);
      gtk_window_set_decorated(GTK_WINDOW(opener->window), FALSE);
      gtk_window_move(GTK_WINDOW(opener->window), screen.x, screen.y);
      gtk_window_set_default_size(GTK_WINDOW(opener->window), screen.width, screen.height);
    } else {
      gtk_window_set_default_size(GTK_WINDOW(opener->window), 680, 660);
    }
    GtkWidget* view = webkit_web_view_new_with_context(opener->context);
    gtk_container_add(GTK_CONTAINER(opener->window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_opened), nullptr);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
    gtk_widget_show_all(opener->window);
  } else if (text == "close\n" && opener->window) {
    gtk_widget_destroy(opener->window);
    opener->window = nullptr;
    std::printf("closed\n");
    std::fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status != G_IO_STATUS_NORMAL || !line) {
    g_free(line);
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  std::string text(line, length);
  g_free(line);
  if (text == "end\n") {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (text == "sync\n") {
    // Script calls run in order: once this one answers, every append before it is in.
    webkit_web_view_call_async_javascript_function(
        view, "return document.body.textContent.length;", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) g_object_unref(value);
          std::printf("synced\n");
          std::fflush(stdout);
        },
        nullptr);
    return G_SOURCE_CONTINUE;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(view, kAppend, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const bool stream = argc > 1 && std::strcmp(argv[1], "--stream") == 0;
  const bool script = argc > 1 && std::strcmp(argv[1], "--script") == 0;
  const bool open = argc > 1 && std::strcmp(argv[1], "--open") == 0;
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 470, 260);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_loaded), script ? view : nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  if (stream) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, view);
  }
  Opener opener{context, nullptr};
  if (open) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_open_input, &opener);
  }
  gtk_main();
  return 0;
}
