#pragma once
// The desktop's screenshot portal (org.freedesktop.portal.Screenshot of
// org.freedesktop.portal.Desktop) on a bus of the test's choosing, as xdg-desktop-portal runs it,
// answering each request as the test scripts it. It answers on the request's handle path at once,
// before the call itself returns: a caller that only watches the path after the call misses the
// answer. Calls are answered on the main context of the thread that made it, which the test
// pumps. Desktop tier only.
#include <gio/gio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bus_service.h"
#include "support/temp_dir.h"

namespace velorin::testing {

class FakeScreenshotPortal {
 public:
  enum class Answer {
    Picture,  // writes `picture` to a file of its own and answers with its address
    Refused,  // the user or the desktop said no (response 1)
    Failed,   // response 2
    Silent,   // hands out the request and never answers it
    Error,    // the call itself fails
  };
  struct Request {
    std::string parent_window;
    std::string token;
    bool interactive = true;
    std::string handle;  // the path it was answered on
  };

  explicit FakeScreenshotPortal(const std::string& address)
      : service_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kXml,
                 &kVtable, this, address) {}

  bool connected() const { return service_.connected(); }
  bool owned() const { return service_.owned(); }

  Answer answer = Answer::Picture;
  std::string picture;  // PNG bytes
  std::vector<Request> requests;
  // The file each picture was written to; the portal's, to be left alone by its callers.
  std::vector<std::filesystem::path> files;

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.portal.Screenshot'>"
      "<method name='Screenshot'><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<property name='version' type='u' access='read'/>"
      "</interface></node>";

  static void method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                     const gchar*, GVariant* params, GDBusMethodInvocation* invocation,
                     gpointer data) {
    auto* self = static_cast<FakeScreenshotPortal*>(data);
    const gchar* parent = nullptr;
    GVariant* options = nullptr;
    g_variant_get(params, "(&s@a{sv})", &parent, &options);
    Request request;
    request.parent_window = parent;
    const gchar* token = nullptr;
    if (g_variant_lookup(options, "handle_token", "&s", &token)) request.token = token;
    gboolean interactive = TRUE;
    if (g_variant_lookup(options, "interactive", "b", &interactive))
      request.interactive = interactive;
    g_variant_unref(options);
    if (self->answer == Answer::Error) {
      self->requests.push_back(request);
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "the screenshot could not be taken");
      return;
    }
    std::string caller = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : caller)
      if (c == '.') c = '_';
    request.handle = "/org/freedesktop/portal/desktop/request/" + caller + "/" + request.token;
    self->requests.push_back(request);

    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    guint32 response = self->answer == Answer::Refused ? 1 : 2;
    if (self->answer == Answer::Picture) {
      const auto file =
          self->folder_ / ("Screenshot-" + std::to_string(self->files.size()) + ".png");
      write_file(file, self->picture);
      self->files.push_back(file);
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri));
      g_free(uri);
      response = 0;
    }
    if (self->answer != Answer::Silent)
      g_dbus_connection_emit_signal(connection, sender, request.handle.c_str(),
                                    "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", response, &results), nullptr);
    else
      g_variant_builder_clear(&results);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.handle.c_str()));
  }
  static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GError**, gpointer) {
    return g_variant_new_uint32(2);
  }
  static constexpr GDBusInterfaceVTable kVtable = {
      &FakeScreenshotPortal::method, &FakeScreenshotPortal::property, nullptr, {}};

  TempDir folder_;
  BusService service_;
};

}  // namespace velorin::testing
