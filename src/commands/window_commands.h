#pragma once
// Window commands of the pages: fitting a window to its content, opening the settings.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "commands/args.h"
#include "platform/geometry.h"

namespace velorin {

class App;

struct FitHeightArgs {
  double height = 0;    // CSS pixels of the calling window's page
  bool center = false;  // also centre the window on its work area
};
struct OpenSettingsArgs {
  std::optional<std::string> tab;
};

// Resizes the calling window so that its page is `height` CSS pixels high (that many times the
// page zoom in logical pixels), capped to a share of its monitor's work area, keeping its width;
// moves it up when its bottom would end below the work area, and centres it when `center` is
// true. Main thread.
Result<ordered_json> fit_height(App& app, const CommandInput& in, const FitHeightArgs& args);

// The highest logical height fit_height allows: 94 % (centred) or 85 % of the work area's
// height, or 900 when the window's monitor is unknown.
double fit_height_cap(const std::optional<Rect>& work_area, double scale, bool center);

// Hides the result window and the menu, then shows the settings window, on `tab` when it is
// one of the settings tabs.
Result<ordered_json> open_settings(App& app, const CommandInput& in, const OpenSettingsArgs& args);

}  // namespace velorin
