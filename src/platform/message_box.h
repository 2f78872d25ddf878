#pragma once
// Modal message boxes. They block the calling thread (a blocking-pool thread) until answered.
#include <string>

namespace velorin {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { Info, Warning, Error };
enum class MessageAnswer { Ok, Yes, No };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual MessageAnswer show(const std::string& title, const std::string& text,
                             MessageButtons buttons, MessageIcon icon) = 0;
  // For the program's end: every open box closes as if dismissed (No when it asks, else OK),
  // and every later one gives that answer at once without appearing. Main thread only.
  virtual void close_all() = 0;
};

}  // namespace velorin
