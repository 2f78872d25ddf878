#pragma once
// Message boxes as GTK message dialogs. The caller (a blocking-pool thread) waits while the box
// is open; the box itself lives on the main thread without a nested loop, so other work posted
// there, another box included, goes on meanwhile.
#include <atomic>
#include <set>

#include "platform/main_loop.h"
#include "platform/message_box.h"

typedef struct _GtkWidget GtkWidget;

namespace velorin {

class GtkMessageBoxes final : public MessageBoxes {
 public:
  explicit GtkMessageBoxes(MainLoop& loop) : loop_(loop) {}
  // The box has no owner window and is kept above other windows. Closing it without a button
  // counts as OK, or as No when it asks.
  MessageAnswer show(const std::string& title, const std::string& text, MessageButtons buttons,
                     MessageIcon icon) override;
  void close_all() override;

 private:
  MainLoop& loop_;
  std::atomic<bool> closed_{false};
  std::set<GtkWidget*> open_;  // main thread only
};

}  // namespace velorin
