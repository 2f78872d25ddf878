#pragma once
// Opening addresses and files with the desktop's default application.
#include <string>

#include "base/result.h"

namespace velorin {

class Opener {
 public:
  virtual ~Opener() = default;
  virtual Status<> open_url(const std::string& url) = 0;
  virtual Status<> open_file(const std::string& path) = 0;
};

}  // namespace velorin
