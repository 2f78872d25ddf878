#pragma once
// A StatusNotifierWatcher on a bus connection of its own, as a panel that hosts tray items runs
// it: it records the item that registers and plays the host's part in calls to the item. The
// calls are asynchronous and pumped on this thread's main context, where the item lives.
// Desktop tier only.
#include <gio/gio.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/bus_service.h"
#include "support/glib_loop.h"

namespace velorin::testing {

class FakeSniWatcher {
 public:
  FakeSniWatcher()
      : service_("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kXml, &kVtable, this) {}

  bool ready() const { return service_.connected(); }

  // Calls the registered item and pumps until the reply; null when the call failed.
  GVariant* call(const std::string& path, const char* interface, const char* method,
                 GVariant* params) {
    struct Wait {
      GVariant* reply = nullptr;
      bool done = false;
    } wait;
    g_dbus_connection_call(
        service_.connection(), item_sender.c_str(), path.c_str(), interface, method, params,
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* w = static_cast<Wait*>(data);
          w->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          w->done = true;
        },
        &wait);
    pump_until([&] { return wait.done; });
    return wait.reply;
  }
  bool call_item(const char* method, GVariant* params) {
    GVariant* reply = call(item_path, "org.kde.StatusNotifierItem", method, params);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }
  // Calls the item's `method` `times` times at once, as a host does for the clicks of a double
  // click (it waits for no reply before the next), and pumps until every reply is in; true when
  // every call succeeded.
  bool call_item_at_once(const char* method, GVariant* params, int times) {
    struct Wait {
      int replies = 0;
      int failures = 0;
    } wait;
    g_variant_ref_sink(params);
    for (int i = 0; i < times; ++i)
      g_dbus_connection_call(
          service_.connection(), item_sender.c_str(), item_path.c_str(),
          "org.kde.StatusNotifierItem", method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* w = static_cast<Wait*>(data);
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
            if (reply)
              g_variant_unref(reply);
            else
              ++w->failures;
            ++w->replies;
          },
          &wait);
    g_variant_unref(params);
    pump_until([&] { return wait.replies == times; });
    return wait.replies == times && wait.failures == 0;
  }
  // A property of the item; the caller owns the value (null when the call failed).
  GVariant* item_property(const char* name) {
    GVariant* reply = call(item_path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string item_string(const char* name) {
    GVariant* value = item_property(name);
    if (!value) return "<failed>";
    std::string out = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(value, nullptr)
                          : "<not a string>";
    g_variant_unref(value);
    return out;
  }
  // The menu as the host sees it: labels ("-" for separators) with their item ids.
  std::vector<std::pair<std::string, int>> menu_layout(const std::string& menu_path) {
    std::vector<std::pair<std::string, int>> out;
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (!reply) return out;
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      gint32 id = 0;
      g_variant_get_child(child, 0, "i", &id);
      GVariant* props = g_variant_get_child_value(child, 1);
      const gchar* label = nullptr;
      const gchar* type = nullptr;
      gboolean enabled = TRUE;
      g_variant_lookup(props, "label", "&s", &label);
      g_variant_lookup(props, "type", "&s", &type);
      g_variant_lookup(props, "enabled", "b", &enabled);
      std::string text = g_strcmp0(type, "separator") == 0 ? "-" : (label ? label : "");
      if (!enabled) text += " (disabled)";
      out.emplace_back(text, id);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return out;
  }
  // Clicks a menu entry as the host does.
  bool click_menu_item(const std::string& menu_path, int id) {
    GVariant* reply = call(menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
  }

  std::string item_sender;
  std::string item_path;
  int registrations = 0;

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface></node>";
  static void method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* name, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeSniWatcher*>(data);
    if (g_strcmp0(name, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // The item names itself by an object path (on the caller's connection) or a bus name.
      self->item_sender = service[0] == '/' ? sender : service;
      self->item_path = service[0] == '/' ? service : "/StatusNotifierItem";
      ++self->registrations;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar* name, GError**, gpointer) {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    return g_variant_new_strv(nullptr, 0);
  }
  static constexpr GDBusInterfaceVTable kVtable = {
      &FakeSniWatcher::method, &FakeSniWatcher::property, nullptr, {}};

  BusService service_;
};

}  // namespace velorin::testing
