#pragma once
// One instance per user session.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin {

class SingleInstance {
 public:
  virtual ~SingleInstance() = default;
  // Returns true when this process is the first instance; `on_second` is then called on the
  // main thread whenever the program is started again. Returns false after handing this start
  // to the running instance: the caller ends the process.
  virtual bool acquire(
      std::function<void(std::vector<std::string> args, std::string cwd)> on_second) = 0;
  // Gives up being the first instance, so that a program started next becomes the first one
  // (an update starts its new build and then ends this process). Fails when the name may still
  // be this process's: a program started then would hand its start to this one and end.
  virtual Status<> release() = 0;
  // Takes the name back after release(), when the new build could not be started; later
  // starts reach `on_second` again.
  virtual Status<> reclaim() = 0;
};

}  // namespace velorin
