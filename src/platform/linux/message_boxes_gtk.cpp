/*
 * Shows message boxes and sends desktop notifications. A call on the main thread runs its dialog
 * in a nested loop, while a call from another thread posts the dialog to the main loop and blocks
 * on a future until the response handler fills it. Open dialogs sit in one set that only the main
 * thread touches, so it needs no lock. Once closing has begun, a question gets the dismissed
 * answer at once and a notice is dropped.
 */
#include "platform/linux/message_boxes_gtk.h"

#include <gtk/gtk.h>

#include <functional>
#include <future>
#include <memory>

namespace velorin {
namespace {

// Allocated for a posted box and freed by on_response, so it lives as long as the box waits for
// its answer.
struct PendingBox {
  MessageButtons buttons;
  std::function<void(MessageAnswer)> answered;
};

// A response that is not one of the three buttons, such as the GTK_RESPONSE_DELETE_EVENT that
// close_all sends, falls to the default: No for a YesNo box, otherwise Ok.
MessageAnswer answer_of(gint response, MessageButtons buttons) {
  switch (response) {
    case GTK_RESPONSE_YES:
      return MessageAnswer::Yes;
    case GTK_RESPONSE_NO:
      return MessageAnswer::No;
    case GTK_RESPONSE_OK:
      return MessageAnswer::Ok;
    default:
      return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
  }
}

GtkWidget* make_box(const std::string& title, const std::string& text, MessageButtons buttons,
                    MessageIcon icon) {
  const GtkMessageType type = icon == MessageIcon::Error     ? GTK_MESSAGE_ERROR
                              : icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING
                                                             : GTK_MESSAGE_INFO;
  // The text goes in as an argument of "%s", never as a format or markup. Not modal: without
  // an owner the box holds up no other window of the program.
  GtkWidget* box = gtk_message_dialog_new(
      nullptr, GtkDialogFlags{}, type,
      buttons == MessageButtons::YesNo ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(box), TRUE);
  gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
  gtk_window_set_urgency_hint(GTK_WINDOW(box), TRUE);
  return box;
}

// Takes ownership of the pending data. Destroying the box first also drops its signal handler, so
// the data cannot be freed twice; `answered` then uses the box pointer only as a key into the open
// set.
void on_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<PendingBox> pending(static_cast<PendingBox*>(data));
  gtk_widget_destroy(GTK_WIDGET(box));
  pending->answered(answer_of(response, pending->buttons));
}

MessageAnswer dismissed(MessageButtons buttons) {
  return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

}  // namespace

MessageAnswer GtkMessageBoxes::show(const std::string& title, const std::string& text,
                                    MessageButtons buttons, MessageIcon icon) {
  if (closed_.load()) return dismissed(buttons);
  // Waiting on the future here would block the very loop that has to run the box, so
  // gtk_dialog_run turns a nested one instead.
  if (loop_.on_main_thread()) {
    GtkWidget* box = make_box(title, text, buttons, icon);
    open_.insert(box);
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    open_.erase(box);
    gtk_widget_destroy(box);
    return answer_of(response, buttons);
  }
  // The promise is shared because std::function needs a copyable closure and a promise can only be
  // moved.
  auto answer = std::make_shared<std::promise<MessageAnswer>>();
  std::future<MessageAnswer> done = answer->get_future();
  loop_.post([this, title, text, buttons, icon, answer] {
    // The program began to end while this waited for the main thread.
    if (closed_.load()) {
      answer->set_value(dismissed(buttons));
      return;
    }
    GtkWidget* box = make_box(title, text, buttons, icon);
    open_.insert(box);
    auto* pending = new PendingBox{buttons, [this, box, answer](MessageAnswer a) {
                                     open_.erase(box);
                                     answer->set_value(a);
                                   }};
    g_signal_connect(box, "response", G_CALLBACK(on_response), pending);
    gtk_window_present(GTK_WINDOW(box));
  });
  return done.get();
}

void GtkMessageBoxes::notify(const std::string& title, const std::string& text) {
  if (closed_.load()) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!app_id_.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(app_id_.c_str()));
  // The body may be read as markup.
  gchar* body = g_markup_escape_text(text.c_str(), -1);
  // The call is asynchronous, so the main thread does not wait for the service. The 0 replaces no
  // earlier notice, the null stands for an empty action list and the -1 leaves the display time to
  // the service. The message copies the texts, so `body` can be freed right after.
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "Notify",
      g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, app_id_.c_str(), title.c_str(), body,
                    nullptr, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        // Nobody to show it: the notice is dropped.
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (reply) g_variant_unref(reply);
      },
      nullptr);
  g_free(body);
  g_object_unref(bus);
}

void GtkMessageBoxes::close_all() {
  // Set before the boxes are answered, so a box still queued on the main loop answers itself as
  // dismissed instead of opening afterwards.
  closed_.store(true);
  // Each response takes its box out of the set.
  const std::set<GtkWidget*> open = open_;
  // Walks the copy, because on_response erases from open_ during this call and would invalidate an
  // iterator into it.
  for (GtkWidget* box : open) gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace velorin
