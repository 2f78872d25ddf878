#pragma once
// Modal message boxes. They block the calling thread (a blocking-pool thread) until answered.
// Beside them, the desktop's notifications.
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
  // A notice the desktop shows by itself (its notification service), for something the user
  // should know but need not answer. Returns at once; a desktop that shows none drops it.
  virtual void notify(const std::string& title, const std::string& text) = 0;
  // For the program's end: every open box closes as if dismissed (No when it asks, else OK),
  // and every later one gives that answer at once without appearing. Main thread only.
  virtual void close_all() = 0;
};

}  // namespace velorin
