/*
 * Takes a picture of the whole screen by asking the desktop's portal over D-Bus, then cuts the
 * wanted area out of it. A capture gets the screen's size from X, opens a bus connection of its
 * own, subscribes to the answer's path, makes the request and serves a private main context until
 * the answer or the deadline comes. The file named in the answer is read, decoded and scaled to X
 * pixels. Subscribing has to come before the request, and one deadline covers both the call and
 * the wait for the answer.
 */
#include "platform/linux/screen_capture_portal.h"

#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "platform/files.h"
// Last: Xlib's macros.
#include <gdk/gdkx.h>

#include "platform/linux/x11_include.h"

namespace velorin {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The path the portal answers a request on: the caller's unique name without its colon, dots
// turned into underscores, then the token.
std::string request_path(const char* unique_name, const std::string& token) {
  // For example, the name ":1.42" and the token "velorin3" give
  // "/org/freedesktop/portal/desktop/request/1_42/velorin3". This must match the portal's own
  // construction exactly, since the subscription filters on it and the returned handle is compared
  // with it.
  std::string sender = unique_name && unique_name[0] == ':' ? unique_name + 1 : unique_name;
  std::replace(sender.begin(), sender.end(), '.', '_');
  // Appended piece by piece: GCC 12 warns falsely about the copies of a chain of operator+.
  std::string path = kPortalPath;
  path.append("/request/").append(sender).append("/").append(token);
  return path;
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards; null is
// allowed.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "no reason given";
  if (error) g_error_free(error);
  return text;
}

// What the callbacks write and the waiting code reads. Both run on the thread that iterates the
// exchange's context, so there is no lock.
struct Answer {
  bool came = false;
  bool timed_out = false;
  // Starts as neither 0 (success) nor 1 (refused), so a response that was never filled in cannot
  // pass for either.
  guint32 response = 2;
  std::string uri;
  bool released = false;  // the subscription's last callback is done with this
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* params, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // Only the first well-formed answer counts. The type is checked first because g_variant_get
  // requires a value that matches its format.
  if (answer->came || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
  GVariant* results = nullptr;
  g_variant_get(params, "(u@a{sv})", &answer->response, &results);
  const gchar* uri = nullptr;
  // "&s" borrows the text from the results, so it is copied before they are released.
  if (g_variant_lookup(results, "uri", "&s", &uri)) answer->uri = uri;
  g_variant_unref(results);
  answer->came = true;
}

// The exchange's own main context on this thread, where the portal's answer is delivered, and a
// connection of its own; both gone with it.
class Exchange {
 public:
  explicit Exchange(const std::string& address) : context_(g_main_context_new()) {
    // GDBus delivers a subscription's signals on the context that is the thread's default when
    // subscribing, so this has to precede watch(). The destructor pops it, so an exchange must be
    // destroyed on the thread that made it.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // A private connection, not the process's shared one. The message bus flag makes it say hello
    // to the bus, which gives it the unique name that request_path needs.
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection_) why_ = take_error(error);
  }
  // The subscription holds a pointer to answer_, so it has to let go before the members are
  // destroyed; the connection and the context must outlive that step.
  ~Exchange() {
    if (subscription_) {
      g_dbus_connection_signal_unsubscribe(connection_, subscription_);
      // The subscription lets go of the answer on this context, once what it queued is done.
      while (!answer_.released) g_main_context_iteration(context_, TRUE);
    }
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  GDBusConnection* connection() const { return connection_; }
  const std::string& why() const { return why_; }
  Answer& answer() { return answer_; }

  // Watched before the request is made, so that no answer can come first.
  void watch(const std::string& path) {
    // One subscription per exchange: only the last id is kept for the destructor. The path filter
    // leaves out answers to other requests.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection_, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response, &answer_,
        +[](gpointer data) { static_cast<Answer*>(data)->released = true; });
  }

  // Serves the context until the answer has come or `deadline` passed.
  void wait(std::chrono::steady_clock::time_point deadline) {
    // Rounded up so that the wait does not end a fraction of a millisecond early. A deadline
    // already past gives a timer of 0, which fires at the first chance instead of wrapping to a
    // huge unsigned interval.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, left.count())));
    g_source_set_callback(
        timer,
        +[](gpointer data) -> gboolean {
          static_cast<Answer*>(data)->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        &answer_, nullptr);
    g_source_attach(timer, context_);
    while (!answer_.came && !answer_.timed_out) g_main_context_iteration(context_, TRUE);
    // When the answer came first the timer is still attached and points at answer_, so it is
    // removed here; after it has fired this does no harm.
    g_source_destroy(timer);
    g_source_unref(timer);
  }

 private:
  GMainContext* context_;
  GDBusConnection* connection_ = nullptr;
  std::string why_;
  Answer answer_;
  // 0 means that nothing is subscribed, as when the connection failed.
  guint subscription_ = 0;
};

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // At least 1, because GDBus reads -1 as its default timeout; a deadline that has passed must not
  // turn into that longer wait. With 1500.2 ms left the result is 1501.
  return static_cast<int>(
      std::clamp<int64_t>(left.count(), 1, std::numeric_limits<int32_t>::max()));
}

Unexpected<std::string> unreadable(const std::string& why) {
  std::string text(kUnreadableScreen);
  text.append(": ").append(why);
  return fail(std::move(text));
}

}  // namespace

bool xwayland_session() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // Either variable is enough: an unset or empty WAYLAND_DISPLAY still passes when the session
  // type is "wayland".
  if (!(wayland && *wayland) && g_strcmp0(std::getenv("XDG_SESSION_TYPE"), "wayland") != 0)
    return false;
  GdkDisplay* display = gdk_display_get_default();
  // With GTK on its Wayland backend there is no X display to ask, and the X calls below would be
  // given the wrong kind of display.
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  int opcode = 0, event = 0, error = 0;
  // Newer XWayland servers say what they are; older ones name their outputs after themselves.
  if (XQueryExtension(GDK_DISPLAY_XDISPLAY(display), "XWAYLAND", &opcode, &event, &error))
    return true;
  const int monitors = gdk_display_get_n_monitors(display);
  // Every monitor has to carry the prefix; one without a model or with another name means no, and
  // so does having no monitors.
  for (int i = 0; i < monitors; ++i) {
    const char* model = gdk_monitor_get_model(gdk_display_get_monitor(display, i));
    if (!model || !g_str_has_prefix(model, "XWAYLAND")) return false;
  }
  return monitors > 0;
}

Result<std::string> portal_screenshot(const PortalOptions& options, const std::string& token) {
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  std::string address = options.bus_address;
  if (address.empty()) {
    GError* error = nullptr;
    gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!session) return fail("no session bus: " + take_error(error));
    address = session;
    g_free(session);
  }
  Exchange exchange(address);
  if (!exchange.connection())
    return fail("the session bus could not be reached: " + exchange.why());
  const std::string path =
      request_path(g_dbus_connection_get_unique_name(exchange.connection()), token);
  exchange.watch(path);

  GVariantBuilder request;
  g_variant_builder_init(&request, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&request, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&request, "{sv}", "interactive", g_variant_new_boolean(FALSE));
  g_variant_builder_add(&request, "{sv}", "modal", g_variant_new_boolean(FALSE));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      exchange.connection(), kPortalName, kPortalPath, "org.freedesktop.portal.Screenshot",
      "Screenshot", g_variant_new("(sa{sv})", "", &request), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NONE, milliseconds_left(deadline), nullptr, &error);
  if (!reply) return fail("the desktop's screenshot portal did not answer: " + take_error(error));
  const gchar* handle = nullptr;
  // The handle points into the reply, so it is compared before the reply is released.
  g_variant_get(reply, "(&o)", &handle);
  // A portal older than handle tokens answers on a path of its own choosing.
  const bool elsewhere = path != handle;
  g_variant_unref(reply);
  if (elsewhere) return fail("the desktop's screenshot portal answers where it was not asked to");

  exchange.wait(deadline);
  const Answer& answer = exchange.answer();
  // Checked by arrival, not by timed_out, so an answer that came in the same round as the timer
  // still counts.
  if (!answer.came) return fail("the desktop's screenshot portal gave no picture in time");
  if (answer.response == 1) return fail("the desktop refused the screenshot");
  if (answer.response != 0) return fail("the desktop's screenshot portal failed");
  gchar* file = g_filename_from_uri(answer.uri.c_str(), nullptr, nullptr);
  if (!file) return fail("the desktop's screenshot is not in a file: " + answer.uri);
  std::string bytes;
  const FileRead read = read_regular_file(file, bytes);
  g_free(file);
  if (read != FileRead::Ok) return fail("the desktop's screenshot could not be read");
  return bytes;
}

Result<Image> cut_area(const RgbaImage& picture, Rect screen, Rect area) {
  const Rect cut = intersect(area, screen);
  if (cut.width <= 0 || cut.height <= 0) return fail("the area lies off the screen");
  if (picture.width == 0 || picture.height == 0 || screen.width <= 0 || screen.height <= 0)
    return fail("the desktop's screenshot is empty");
  // The scales are separate and may be fractional: a picture 2880 wide over a screen 1920 wide
  // gives 1.5.
  const double sx = static_cast<double>(picture.width) / screen.width;
  const double sy = static_cast<double>(picture.height) / screen.height;
  // The picture's pixels [first, end) under X pixels [p, p + 1).
  const auto span = [](int64_t p, double scale, size_t size) {
    // At a scale of 2, X pixel 5 covers [10, 12). At 0.5, pixel 4 would give the empty range [2,
    // 2), so the end is raised to 3. Holding first to size - 1 keeps that raised end within the
    // picture.
    const auto first =
        std::min<size_t>(static_cast<size_t>(std::floor(static_cast<double>(p) * scale)), size - 1);
    const auto end = std::clamp<size_t>(
        static_cast<size_t>(std::floor(static_cast<double>(p + 1) * scale)), first + 1, size);
    return std::pair{first, end};
  };
  Image out;
  out.width = cut.width;
  out.height = cut.height;
  out.rgba.resize(static_cast<size_t>(cut.width) * cut.height * 4);
  auto* dst = reinterpret_cast<uint8_t*>(out.rgba.data());
  for (int32_t j = 0; j < cut.height; ++j) {
    // The cut lies inside the screen, so this offset from the screen's corner is never negative;
    // 64 bits keep the subtraction from overflowing.
    const auto [y0, y1] = span(int64_t{cut.y} - screen.y + j, sy, picture.height);
    for (int32_t i = 0; i < cut.width; ++i, dst += 4) {
      const auto [x0, x1] = span(int64_t{cut.x} - screen.x + i, sx, picture.width);
      uint64_t sum[3] = {0, 0, 0};
      for (size_t y = y0; y < y1; ++y)
        for (size_t x = x0; x < x1; ++x)
          for (size_t c = 0; c < 3; ++c) sum[c] += picture.pixels[(y * picture.width + x) * 4 + c];
      const uint64_t count = (y1 - y0) * (x1 - x0);
      // The span holds at least one pixel each way, so count is never 0. The division drops the
      // fraction: 10, 11, 11 and 11 sum to 43 and give 10.
      for (size_t c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>(sum[c] / count);
      // The picture's own alpha is ignored and the result is opaque.
      dst[3] = 255;
    }
  }
  return out;
}

// The screen's size is asked first, so without an X screen the portal is never called. Each step's
// failure goes through unreadable(), which puts the common prefix before the reason.
Result<Image> PortalScreenCapture::capture(Rect area) {
  auto screen = x11_.screen_bounds();
  if (!screen) return unreadable(screen.error());
  // A token of this capture's own: every capture asks on a connection, and so a path, of its own.
  const std::string token = "velorin" + std::to_string(++requests_);
  auto png = portal_screenshot(options_, token);
  if (!png) return unreadable(png.error());
  auto picture = decode_png(*png);
  if (!picture) return unreadable("the desktop's screenshot is no picture");
  auto image = cut_area(*picture, *screen, area);
  if (!image) return unreadable(image.error());
  return image;
}

}  // namespace velorin
