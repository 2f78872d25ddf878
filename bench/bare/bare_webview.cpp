// The yardstick of the benchmark: a bare WebKitGTK program with one window and one web view
// that shows a short page, and nothing else. The benchmark measures it beside the program.
//
//   velorin_bare_webview [--software] [--stream | --script | --open]
//
// It prints "ready <ns>" (CLOCK_MONOTONIC) once its main loop runs with the page loaded. With
// --script it runs one short script in the page once it has loaded, and nothing else. With
// --stream, every line it reads on standard input is appended to the page as text, the way an
// answer streams in; "sync" prints "synced" once every line before it is in the page, and "end"
// ends the program. There, "html <parts>" adds finished HTML, the way a Markdown answer's
// elements grow, without any parser but the engine's: <parts> is a JSON array of
// ["block", html] (after the page's earlier blocks) and ["into", html] (at the end of the last of
// them); "clear" empties the page's text and blocks.
// With --open, "open" makes a second window with a new web view of its own (shown at once, its page
// loaded from a string) and prints "opened" once that page has loaded; "close" destroys it and
// prints "closed"; "end" ends the program. "open-full" does what "open" does with a window that
// covers the whole screen, as a snip window does. "show-full" shows one full-screen window
// that is kept: made (as "open-full") the first time, later given new content over the whole page
// and shown again, printing "opened" once it is mapped; "hide" hides it and prints "hidden".
//
// --software draws the way the program draws when it renders in software on this session
// (no GPU): hardware acceleration off, and GL kept out of this process, by the program's own
// function. Without it every choice is WebKit's default.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/software_gl.h"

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
// The blocks go into a div of their own after the text.
constexpr const char* kBlocks =
    "let blocks = document.getElementById('blocks');"
    "if (!blocks) { blocks = document.createElement('div'); blocks.id = 'blocks';"
    "  document.body.append(blocks); }"
    "for (const [kind, html] of JSON.parse(parts)) {"
    "  const into = kind === 'into' ? blocks.lastElementChild : null;"
    "  (into ?? blocks).insertAdjacentHTML('beforeend', html);"
    "}";
constexpr const char* kClear =
    "document.getElementById('answer').replaceChildren();"
    "document.getElementById('blocks')?.replaceChildren();";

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
  WebKitSettings* settings = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* kept = nullptr;  // the full-screen window of "show-full", hidden and shown again
  bool announce_map = false;  // "opened" at the kept window's next map
  int shown = 0;
};

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

void on_opened(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) say("opened");
}

GtkWidget* new_view(WebKitWebContext* context, WebKitSettings* settings) {
  return GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
}

// A window of the usual size, or one that covers the primary monitor, undecorated.
GtkWidget* new_window(Opener& opener, bool full) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view, opened");
  if (full) {
    GdkRectangle screen{};
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    gdk_monitor_get_geometry(monitor ? monitor : gdk_display_get_monitor(display, 0), &screen);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_move(GTK_WINDOW(window), screen.x, screen.y);
    gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window), 680, 660);
  }
  GtkWidget* view = new_view(opener.context, opener.settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_opened), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  return window;
}

gboolean on_kept_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* opener = static_cast<Opener*>(data);
  if (opener->announce_map) say("opened");
  opener->announce_map = false;
  return FALSE;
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
    opener->window = new_window(*opener, full);
    gtk_widget_show_all(opener->window);
  } else if (text == "close\n" && opener->window) {
    gtk_widget_destroy(opener->window);
    opener->window = nullptr;
    say("closed");
  } else if (text == "show-full\n" && !opener->kept) {
    opener->kept = new_window(*opener, true);
    g_signal_connect(opener->kept, "map-event", G_CALLBACK(on_kept_mapped), opener);
    gtk_widget_show_all(opener->kept);
  } else if (text == "show-full\n") {
    // New content over the whole view each time, as a snip window shows a new copy of the screen.
    const int shown = ++opener->shown;
    const std::string repaint =
        "document.body.style.background = '" + std::string(shown % 2 ? "#d8dee9" : "#e5e9f0") +
        "'; document.getElementById('answer').textContent = 'shown " + std::to_string(shown) + "';";
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(opener->kept));
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), repaint.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    opener->announce_map = true;
    gtk_widget_show(opener->kept);
  } else if (text == "hide\n" && opener->kept) {
    gtk_widget_hide(opener->kept);
    say("hidden");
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
  if (text == "clear\n") {
    webkit_web_view_call_async_javascript_function(view, kClear, -1, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    return G_SOURCE_CONTINUE;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  const bool html = text.starts_with("html ");
  if (html) {
    g_variant_builder_add(&arguments, "{sv}", "parts", g_variant_new_string(text.c_str() + 5));
  } else {
    g_variant_builder_add(&arguments, "{sv}", "text", g_variant_new_string(text.c_str()));
  }
  webkit_web_view_call_async_javascript_function(view, html ? kBlocks : kAppend, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool software = false, stream = false, script = false, open = false;
  for (int i = 1; i < argc; ++i) {
    software = software || std::strcmp(argv[i], "--software") == 0;
    stream = stream || std::strcmp(argv[i], "--stream") == 0;
    script = script || std::strcmp(argv[i], "--script") == 0;
    open = open || std::strcmp(argv[i], "--open") == 0;
  }
  // Before GTK opens the display, as the program does.
  if (software) (void)velorin::linux_desktop::keep_software_gl_out();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSettings* settings = webkit_settings_new();
  if (software)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare web view");
  gtk_window_set_default_size(GTK_WINDOW(window), 470, 260);
  GtkWidget* view = new_view(context, settings);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_loaded), script ? view : nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  if (stream) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, view);
  }
  Opener opener{context, settings, nullptr, nullptr};
  if (open) {
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_open_input, &opener);
  }
  gtk_main();
  return 0;
}
