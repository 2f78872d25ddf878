#pragma once
// The tray icon: a StatusNotifierItem through libayatana-appindicator where the panel hosts
// those, and an XEmbed status icon where it does not (the indicator's own fallback, replaced by
// ours). Only the XEmbed icon reports clicks: an indicator host opens the menu on a click
// itself, and shows the title as its tooltip. Main thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tray.h"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkMenu GtkMenu;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;

namespace velorin {

class IndicatorTray final : public Tray {
 public:
  IndicatorTray() = default;
  ~IndicatorTray() override;
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

  Status<> create(const TraySpec& spec) override;
  Status<> set_item_text(const std::string& id, const std::string& text) override;
  Status<> set_item_enabled(const std::string& id, bool enabled) override;
  Status<> set_tooltip(const std::string& text) override;
  void set_menu_handler(std::function<void(const std::string& id)> h) override;
  void set_icon_handler(std::function<void(TrayIconEvent)> h) override;

  // --- inspection, for tests and diagnostics ---
  GtkMenu* menu() const { return menu_; }
  // Our XEmbed icon; visible while no indicator host has taken the indicator.
  GtkStatusIcon* status_icon() const { return status_icon_; }
  bool status_icon_shown() const { return fallen_back_; }
  AppIndicator* indicator() const { return indicator_; }

 private:
  struct ItemHandle;
  friend struct TrayCallbacks;
  GtkWidget* find_item(const std::string& id) const;
  void choose(const std::string& id);
  void icon_event(TrayIconEvent event);

  std::string icon_dir_;
  std::string icon_path_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  bool fallen_back_ = false;
  std::vector<std::pair<std::string, GtkWidget*>> items_;
  std::function<void(const std::string&)> menu_handler_;
  std::function<void(TrayIconEvent)> icon_handler_;
};

}  // namespace velorin
