// A window with one text field that shows the text given on the command line, all of it
// selected, for the desktop tests to copy from and paste into.
//
//   velorin_test_app [--title TITLE] [--copy-after MS] TEXT
//
// With --copy-after it behaves as a program that is busy when the copy is asked for: each copy
// puts the selection on the clipboard MS milliseconds after its Ctrl+C, stamped with the time
// it is made.
//
// Prints to standard output, one line each, flushed at once:
//   ready WINDOW-ID          once the field has the keyboard focus (the X window id, decimal)
//   inserted JSON-STRING     for every text put into the field (a paste, or typing)
//   copied                   for every copy the field makes (its Ctrl+C)
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

namespace {

GtkWidget* entry = nullptr;
bool announced = false;
int copy_after_ms = -1;

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

gboolean select_all(gpointer) {
  gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
  return G_SOURCE_REMOVE;
}

// A GtkEntry drops its selection when another window takes PRIMARY; the tests expect it back
// whenever the field gets the focus. Selected after GTK's own focus handling has run.
gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
  g_idle_add(select_all, nullptr);
  if (!announced) {
    announced = true;
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    print_line("ready " + std::to_string(GDK_WINDOW_XID(window)));
  }
  return FALSE;
}

void on_insert_text(GtkEditable*, gchar* text, gint length, gpointer, gpointer) {
  const std::string inserted(text, length < 0 ? std::strlen(text) : static_cast<size_t>(length));
  print_line("inserted " + nlohmann::json(inserted).dump(-1, ' ', false,
                                                         nlohmann::json::error_handler_t::replace));
}

gboolean copy_late(gpointer text) {
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), static_cast<gchar*>(text), -1);
  g_free(text);
  print_line("copied");
  return G_SOURCE_REMOVE;
}

void on_copy(GtkEntry* field, gpointer) {
  if (copy_after_ms < 0) {
    print_line("copied");
    return;
  }
  g_signal_stop_emission_by_name(field, "copy-clipboard");
  gint start = 0, end = 0;
  gtk_editable_get_selection_bounds(GTK_EDITABLE(field), &start, &end);
  g_timeout_add(static_cast<guint>(copy_after_ms), copy_late,
                gtk_editable_get_chars(GTK_EDITABLE(field), start, end));
}

gboolean on_map(GtkWidget* window, GdkEvent*, gpointer) {
  // Without a window manager nobody gives the window the focus: it takes it itself. A window
  // manager gives it as it maps the window, and would carry out a request of the window's own
  // with the time it reads it (mutter), after whatever the test has put in front since.
  if (!gdk_x11_screen_supports_net_wm_hint(gtk_widget_get_screen(window),
                                           gdk_atom_intern_static_string("_NET_ACTIVE_WINDOW")))
    gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(entry);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  std::string title = "velorin-test-app";
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--title") == 0 && i + 1 < argc) {
      title = argv[++i];
    } else if (std::strcmp(argv[i], "--copy-after") == 0 && i + 1 < argc) {
      copy_after_ms = std::atoi(argv[++i]);
    } else {
      text = argv[i];
    }
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
  gtk_window_move(GTK_WINDOW(window), 100, 100);
  entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  gtk_container_add(GTK_CONTAINER(window), entry);

  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(entry, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(entry, "insert-text", G_CALLBACK(on_insert_text), nullptr);
  g_signal_connect(entry, "copy-clipboard", G_CALLBACK(on_copy), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
