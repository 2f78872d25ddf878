#pragma once
// Replacing the program's executable with a new build and starting it.
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace velorin {

class SelfInstall {
 public:
  virtual ~SelfInstall() = default;
  // Writes `bytes` to a new file beside `target`, syncs it to disk, gives it the mode of
  // `target` and renames it over `target` in one step. On any failure `target` is left as it
  // was and no new file remains; the error says what failed.
  virtual Status<> replace_program(const std::filesystem::path& target, std::string_view bytes) = 0;
  // Starts `program` with no arguments as a process of its own, which outlives this one.
  virtual Status<> start_program(const std::filesystem::path& program) = 0;
};

}  // namespace velorin
