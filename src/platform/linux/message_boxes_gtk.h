#pragma once
// Message boxes as GTK message dialogs. The caller (a blocking-pool thread) waits while the box
// is open; the box itself lives on the main thread without a nested loop, so other work posted
// there, another box included, goes on meanwhile.
#include <atomic>
#include <set>
#include <string>
#include <utility>

#include "platform/main_loop.h"
#include "platform/message_box.h"

typedef struct _GtkWidget GtkWidget;

namespace velorin {

class GtkMessageBoxes final : public MessageBoxes {
 public:
  // Notifications name the program as `app_name` and show the icon and the menu entry of
  // `app_id`.
  explicit GtkMessageBoxes(MainLoop& loop, std::string app_name = {}, std::string app_id = {})
      : loop_(loop), app_name_(std::move(app_name)), app_id_(std::move(app_id)) {}
  // The box has no owner window and is kept above other windows. Closing it without a button
  // counts as OK, or as No when it asks.
  MessageAnswer show(const std::string& title, const std::string& text, MessageButtons buttons,
                     MessageIcon icon) override;
  // Through the desktop's notification service (org.freedesktop.Notifications on the session
  // bus), which D-Bus starts where it is not running yet. Main thread.
  void notify(const std::string& title, const std::string& text) override;
  void close_all() override;

 private:
  MainLoop& loop_;
  std::string app_name_;
  std::string app_id_;
  std::atomic<bool> closed_{false};
  std::set<GtkWidget*> open_;  // main thread only
};

}  // namespace velorin
