/*
 * Takes the notification service's name on the bus and answers its calls from one static handler.
 * GDBus passes the object back as user data, and the handler appends what Notify carried to
 * `received`, which tests read directly. The id returned to the sender comes from that same list.
 */
#pragma once
// A desktop's notification service (org.freedesktop.Notifications) on a bus connection of its
// own, as GNOME Shell or a notification daemon runs it: it records every notification it is
// sent. Desktop tier only.
#include <gio/gio.h>

#include <string>
#include <vector>

#include "support/bus_service.h"

namespace velorin::testing {

struct Notification {
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
};

class FakeNotifications {
 public:
  FakeNotifications()
      : service_("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml, &kVtable,
                 this) {}

  bool connected() const { return service_.connected(); }
  bool owned() const { return service_.owned(); }

  std::vector<Notification> received;

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "</interface></node>";
  static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeNotifications*>(data);
    if (g_strcmp0(name, "Notify") == 0) {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      // The "&s" strings are borrowed from `params`, so they are copied into a Notification before
      // the reply. Null pointers skip the replaced id, actions, hints and timeout, yet the format
      // must still name their types.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, nullptr, &icon, &summary, &body, nullptr,
                    nullptr, nullptr);
      self->received.push_back({app, icon, summary, body});
      // The id is the count after the append, so the first notification gets 1 and 0 is not handed
      // out while the list only grows. Clearing `received` starts the ids over.
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(u)", static_cast<guint32>(self->received.size())));
      return;
    }
    // The interface declares just two methods, so whatever isn't Notify is GetCapabilities.
    const gchar* capabilities[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
  }
  static constexpr GDBusInterfaceVTable kVtable = {
      &FakeNotifications::method, nullptr, nullptr, {}};

  // Declared after `received`, so the list exists before the service gets `this` and outlives it.
  BusService service_;
};

}  // namespace velorin::testing
