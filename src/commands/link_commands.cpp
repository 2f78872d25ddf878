/*
 * Decides which addresses may leave the program, and turns typed or clipboard text into links.
 * open_url puts each address to may_open_url and replies null either way, so its reply does not
 * tell a refusal from an opening. The two menu commands both rely on detect_link, but only
 * menu_set_link changes state, by starting a menu session with the link it found.
 */
#include "commands/link_commands.h"

#include "core/app.h"
#include "core/app_state.h"
#include "pipeline/capture.h"
#include "pipeline/link/detect_link.h"
#include "platform/platform.h"

namespace velorin {
namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kMailto = "mailto:";

}  // namespace

bool may_open_url(std::string_view url, std::string_view report_mailbox) {
  if (url.starts_with(kHttps)) return true;
  // Both sides lose the scheme before they are compared, so a mailbox configured with or without
  // it matches alike. An empty mailbox is refused below because it would be a prefix of every
  // address.
  if (report_mailbox.starts_with(kMailto)) report_mailbox.remove_prefix(kMailto.size());
  if (report_mailbox.empty() || !url.starts_with(kMailto)) return false;
  url.remove_prefix(kMailto.size());
  if (!url.starts_with(report_mailbox)) return false;
  // The mailbox must end where the address ends: "<mailbox>.example.org" and
  // "<mailbox>,someone@else" only begin with it.
  url.remove_prefix(report_mailbox.size());
  return url.empty() || url.front() == '?';
}

Result<ordered_json> open_url(App& app, const CommandInput&, const UrlArgs& args) {
  if (may_open_url(args.url, app.config().report_mailbox))
    (void)app.platform().opener.open_url(args.url);
  return ordered_json(nullptr);
}

Result<ordered_json> menu_set_link(App& app, const CommandInput&, const UrlArgs& args) {
  auto link = detect_link(args.url);
  if (!link) return ordered_json(nullptr);
  start_menu_session(app.state().menu_session, MenuOpening::Link, *link);
  return ordered_json(*link);
}

Result<ordered_json> clipboard_link(App& app, const CommandInput&) {
  const auto text = read_clipboard_text(app);
  if (!text) return ordered_json(nullptr);
  auto link = detect_link(*text);
  return link ? ordered_json(*link) : ordered_json(nullptr);
}

}  // namespace velorin
