/*
 * Changes a tray item's text through one closure, run in place or posted.
 */
#include "core/tray_menu.h"

#include <utility>

#include "core/app.h"
#include "platform/platform.h"

namespace velorin {

void rename_tray_item(App& app, TrayItem item, std::string text) {
  if (!app.tray_built()) return;
  // Owns the text, since a posted run can come after this call returns; `app` must still exist
  // then.
  auto rename = [&app, item, text = std::move(text)] {
    (void)app.platform().tray.set_item_text(std::string(tray_item_record(item).id), text);
  };
  MainLoop& loop = app.platform().main_loop;
  if (loop.on_main_thread())
    rename();
  else
    loop.post(std::move(rename));
}

}  // namespace velorin
