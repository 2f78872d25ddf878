#include "commands/window_link_commands.h"

#include <string>

#include "core/app.h"
#include "core/focus.h"
#include "core/windows.h"

namespace velorin {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMailto = "mailto:";

// When the menu is still there and shown, it gets the front and the keyboard focus back.
// Main thread; failures are ignored.
void refocus_menu(App& app) {
  WindowHost& windows = app.platform().windows;
  if (!windows.exists("menu")) return;
  auto visible = windows.is_visible("menu");
  if (visible && *visible) focus_window(app, "menu");
}

}  // namespace

Result<ordered_json> close_window(App& app, const CommandInput& in) {
  const std::string label(in.label);
  if (label == "settings" || label == "onboarding")
    (void)app.platform().windows.destroy(label);
  else
    hide_window(app, label);
  return ordered_json(nullptr);
}

bool may_open_url(std::string_view url, std::string_view report_mailbox) {
  if (url.starts_with(kHttps)) return true;
  if (report_mailbox.starts_with(kMailto)) report_mailbox.remove_prefix(kMailto.size());
  if (report_mailbox.empty() || !url.starts_with(kMailto)) return false;
  url.remove_prefix(kMailto.size());
  if (!url.starts_with(report_mailbox)) return false;
  // The mailbox must end where the address ends: "<mailbox>.example.org" and
  // "<mailbox>,someone@else" only begin with it.
  url.remove_prefix(report_mailbox.size());
  return url.empty() || url.front() == '?';
}

Result<ordered_json> open_url(App& app, const CommandInput& in) {
  auto url = read_string(in, "url");
  if (!url) return fail(url.error());
  if (may_open_url(*url, app.config().report_mailbox)) (void)app.platform().opener.open_url(*url);
  return ordered_json(nullptr);
}

Result<ordered_json> menu_blurred_early(App& app, const CommandInput&) {
  Platform& platform = app.platform();
  const NativeWindow front = platform.foreground.current();
  if (front != 0 && !is_shell_window(app, front)) {
    const auto process = platform.foreground.process_of(front);
    if (!process || !process->ours) {
      hide_window(app, "menu");
      return ordered_json(nullptr);
    }
  }
  // After the reply: the menu's own blur handling has run by then.
  platform.main_loop.post([&app] { refocus_menu(app); });
  return ordered_json(nullptr);
}

}  // namespace velorin
