#pragma once
// The tray's menu: the one table of its items, which the tray builds the menu from, its handler
// tells the chosen item by, and the update check renames its item through.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velorin {

class App;

enum class TrayItem { Status, Menu, Snip, Settings, Pause, Update, Quit };

struct TrayItemRecord {
  TrayItem item;
  std::string_view id;  // how the tray names the item, and reports it chosen
  std::string_view text;
  // The text while the program is paused; none for an item that keeps its text.
  std::optional<std::string_view> paused_text = std::nullopt;
  bool enabled = true;
  bool line_before = false;  // a separator stands above the item
};

// Top to bottom; indexed by TrayItem.
inline constexpr std::array<TrayItemRecord, 7> kTrayItems = {{
    {.item = TrayItem::Status,
     .id = "status",
     .text = "Velorin \u2013 running",
     .paused_text = "Velorin \u2013 paused",
     .enabled = false},
    // Fixed: it does not follow the configured menu hotkey.
    {.item = TrayItem::Menu,
     .id = "menu",
     .text = "Open the menu (Ctrl+Space)",
     .line_before = true},
    {.item = TrayItem::Snip, .id = "snip", .text = "Screen area\u2026"},
    {.item = TrayItem::Settings, .id = "settings", .text = "Settings"},
    {.item = TrayItem::Pause, .id = "pause", .text = "Pause", .paused_text = "Resume"},
    // Renamed "Update to <version>" once a check finds an update.
    {.item = TrayItem::Update, .id = "update", .text = "Check for updates"},
    {.item = TrayItem::Quit, .id = "quit", .text = "Quit", .line_before = true},
}};

static_assert([] {
  for (size_t i = 0; i < kTrayItems.size(); ++i)
    if (static_cast<size_t>(kTrayItems[i].item) != i) return false;
  return true;
}());

constexpr const TrayItemRecord& tray_item_record(TrayItem item) {
  return kTrayItems[static_cast<size_t>(item)];
}

// The item the tray reports by `id`; none for an id the menu does not have (ids are exact).
constexpr std::optional<TrayItem> tray_item_by_id(std::string_view id) {
  for (const TrayItemRecord& record : kTrayItems)
    if (record.id == id) return record.item;
  return std::nullopt;
}

// Gives the item `text` on the main thread: at once when called there (a handler of the tray's
// own sees its texts changed when it returns), else posted. Before start-up has built the tray
// there is no item, and nothing is asked of the tray. Any thread; failures are ignored.
void rename_tray_item(App& app, TrayItem item, std::string text);

}  // namespace velorin
