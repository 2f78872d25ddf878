#pragma once
// A message bus of the test's own (a dbus-daemon it starts), that starts no services: only what
// the test puts on it answers there. Stopped when this goes. Desktop tier only.
#include <optional>
#include <string>

#include "support/gtk_test_support.h"
#include "support/temp_dir.h"

namespace velorin::testing {

class PrivateBus {
 public:
  PrivateBus()
      : config_(write_config(folder_)),
        daemon_({"dbus-daemon", "--config-file=" + config_, "--nofork", "--print-address=1"}, {},
                "", true),
        address_(daemon_.line()) {}

  bool up() const { return address_ && !address_->empty(); }
  // What DBUS_SESSION_BUS_ADDRESS would say for it.
  const std::string& address() const { return *address_; }

 private:
  static std::string write_config(const TempDir& folder) {
    const auto path = folder / "bus.conf";
    write_file(path,
               "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
               "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:dir=" +
                   folder.path().string() +
                   "</listen><auth>EXTERNAL</auth>"
                   "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    return path.string();
  }

  TempDir folder_;
  std::string config_;
  linux_desktop::test_support::Child daemon_;
  std::optional<std::string> address_;
};

}  // namespace velorin::testing
