#pragma once
// A desktop's settings daemon for tests: owns the XSETTINGS selection of screen 0 on a connection
// of its own and publishes integer settings there (Xft/DPI, say), as the settings daemons of
// GNOME, KDE and Xfce do, in the freedesktop.org XSETTINGS format. Programs on the display (GTK
// among them) read the settings when it takes the selection and again at each change. Gives the
// selection up when it goes.
#include <cstdint>
#include <map>
#include <string>

namespace velorin::testing {

class XSettingsOwner {
 public:
  // Connects to the display that DISPLAY names; owns() tells whether the selection is held.
  XSettingsOwner();
  ~XSettingsOwner();
  XSettingsOwner(const XSettingsOwner&) = delete;
  XSettingsOwner& operator=(const XSettingsOwner&) = delete;

  bool owns() const { return owns_; }
  // Publishes the setting `name` with `value` (and every one set before) under a new serial.
  void set(const std::string& name, int32_t value);

 private:
  void publish();

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  bool owns_ = false;
  uint32_t serial_ = 0;
  std::map<std::string, int32_t> settings_;
};

}  // namespace velorin::testing
