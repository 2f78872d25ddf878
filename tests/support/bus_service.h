#pragma once
// A service of the test's own on a message bus (the session bus, or the bus at a given address),
// as a desktop runs one: a connection of its own that exports one object and owns one name. Its
// calls are answered on the main context of the thread that made it, which the test pumps.
// Desktop tier only.
#include <gio/gio.h>

#include <cstdlib>
#include <string>

namespace velorin::testing {

class BusService {
 public:
  // `xml` describes the object's one interface; `vtable` and `data` answer it.
  BusService(const char* name, const char* path, const char* xml,
             const GDBusInterfaceVTable* vtable, void* data, std::string address = {}) {
    if (address.empty()) {
      const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      if (!session) return;
      address = session;
    }
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    registration_ = g_dbus_connection_register_object(connection_, path, info_->interfaces[0],
                                                      vtable, data, nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(
        connection_, name, G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer self) {
          static_cast<BusService*>(self)->owned_ = true;
        },
        nullptr, this, nullptr);
  }
  ~BusService() {
    if (!connection_) return;
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(connection_, registration_);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  bool connected() const { return connection_ != nullptr; }
  // The name is the service's: whoever asks from now on reaches it.
  bool owned() const { return owned_; }
  GDBusConnection* connection() const { return connection_; }

 private:
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  bool owned_ = false;
};

}  // namespace velorin::testing
