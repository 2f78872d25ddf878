#include "support/desktop/xsettings_owner.h"

#include <string_view>
#include <vector>

// Last: Xlib's macros would break the headers above.
#include "platform/linux/x11_include.h"

namespace velorin::testing {
namespace {

Display* as_display(void* display) {
  return static_cast<Display*>(display);
}

// The settings in XSETTINGS' layout, in the byte order of this machine: a header (byte order,
// serial, count), then per setting its type (0: integer), its name padded to four bytes, the
// serial of its last change and its value.
std::vector<unsigned char> encode(uint32_t serial, const std::map<std::string, int32_t>& settings) {
  std::vector<unsigned char> out;
  const auto card8 = [&](uint8_t v) { out.push_back(v); };
  const auto card16 = [&](uint16_t v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), b, b + 2);
  };
  const auto card32 = [&](uint32_t v) {
    const auto* b = reinterpret_cast<const unsigned char*>(&v);
    out.insert(out.end(), b, b + 4);
  };
  const uint16_t probe = 1;
  card8(*reinterpret_cast<const unsigned char*>(&probe) == 1 ? LSBFirst : MSBFirst);
  card8(0), card8(0), card8(0);
  card32(serial);
  card32(static_cast<uint32_t>(settings.size()));
  for (const auto& [name, value] : settings) {
    card8(0);  // an integer
    card8(0);
    card16(static_cast<uint16_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    while (out.size() % 4) card8(0);
    card32(serial);
    card32(static_cast<uint32_t>(value));
  }
  return out;
}

}  // namespace

XSettingsOwner::XSettingsOwner() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  display_ = display;
  const Window root = DefaultRootWindow(display);
  window_ = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
  const Atom selection = XInternAtom(display, "_XSETTINGS_S0", False);
  XSetSelectionOwner(display, selection, window_, CurrentTime);
  owns_ = XGetSelectionOwner(display, selection) == window_;
  if (!owns_) return;
  publish();
  // The announcement clients wait for when the selection changes hands.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = root;
  event.xclient.message_type = XInternAtom(display, "MANAGER", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = static_cast<long>(selection);
  event.xclient.data.l[2] = static_cast<long>(window_);
  XSendEvent(display, root, False, StructureNotifyMask, &event);
  XSync(display, False);
}

XSettingsOwner::~XSettingsOwner() {
  if (!display_) return;
  Display* display = as_display(display_);
  XDestroyWindow(display, window_);
  XCloseDisplay(display);
}

void XSettingsOwner::set(const std::string& name, int32_t value) {
  settings_[name] = value;
  if (owns_) publish();
}

void XSettingsOwner::publish() {
  Display* display = as_display(display_);
  const std::vector<unsigned char> bytes = encode(++serial_, settings_);
  const Atom property = XInternAtom(display, "_XSETTINGS_SETTINGS", False);
  XChangeProperty(display, window_, property, property, 8, PropModeReplace, bytes.data(),
                  static_cast<int>(bytes.size()));
  XSync(display, False);
}

}  // namespace velorin::testing
