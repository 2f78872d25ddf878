#pragma once
// One instance per user session through a GApplication on the session bus.
#include <string>
#include <vector>

#include "platform/single_instance.h"

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace velorin::linux_desktop {

inline constexpr const char* kApplicationId = "com.lurvik.velorin";

class GtkSingleInstance final : public SingleInstance {
 public:
  // `args` are this start's arguments as the process got them (argv), handed to the running
  // instance when this one is not the first; empty means read them from /proc/self/cmdline.
  explicit GtkSingleInstance(std::vector<std::string> args = {},
                             std::string app_id = kApplicationId);
  ~GtkSingleInstance() override;
  GtkSingleInstance(const GtkSingleInstance&) = delete;
  GtkSingleInstance& operator=(const GtkSingleInstance&) = delete;

  // Without a session bus there is no one to ask: this process counts as the only instance.
  bool acquire(
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second) override;
  Status<> release() override;
  Status<> reclaim() override;

 private:
  static int on_command_line(GApplication* app, GApplicationCommandLine* line, void* self);

  std::vector<std::string> args_;
  std::string app_id_;
  GApplication* app_;
  std::function<void(std::vector<std::string>, std::string)> on_second_;
  bool released_ = false;  // the bus name was given up by release()
};

}  // namespace velorin::linux_desktop
