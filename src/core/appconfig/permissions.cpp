/*
 * Decides whether a window may call a built-in command. A constant capability names app windows,
 * one origin and four permissions; resolve_capability expands those permissions through the sets
 * into a flat list with one grant per command. check_builtin_command then looks a call up in such
 * a list.
 */
#include "core/appconfig/permissions.h"

#include <algorithm>
#include <array>

#include "core/windows.h"
#include "platform/windows.h"

namespace velorin {
namespace {

constexpr std::array<std::string_view, 2> kEventDefault{kBuiltinListen, kBuiltinUnlisten};
constexpr std::array<std::string_view, 1> kWindowDefault{kBuiltinToggleMaximize};
constexpr std::array<std::string_view, 1> kWindowAllowDragging{kBuiltinStartDragging};
constexpr std::array<std::string_view, 1> kWindowAllowResize{kBuiltinStartResizeDragging};

// The sets only view the arrays above, which have static storage, so the spans handed out stay
// valid for the whole run.
constexpr std::array<PermissionSet, 4> kSets{{
    {"event:default", kEventDefault},
    {"window:default", kWindowDefault},
    {"window:allow-start-dragging", kWindowAllowDragging},
    {"window:allow-start-resize-dragging", kWindowAllowResize},
}};

// Every window of the program, by label in alphabetical order.
constexpr std::array<std::string_view, kWindowTable.size()> kAppWindows = [] {
  std::array<std::string_view, kWindowTable.size()> labels{};
  for (size_t i = 0; i < kWindowTable.size(); ++i) labels[i] = kWindowTable[i].label;
  std::sort(labels.begin(), labels.end());
  return labels;
}();
constexpr std::array<std::string_view, 4> kGranted{"event:default", "window:default",
                                                   "window:allow-start-dragging",
                                                   "window:allow-start-resize-dragging"};

const Capability kWindowCapability{kAppWindows, kAppOrigin, kGranted};

}  // namespace

std::span<const PermissionSet> builtin_permission_sets() {
  return kSets;
}

const Capability& window_capability() {
  return kWindowCapability;
}

Result<std::vector<Grant>> resolve_capability(std::span<const PermissionSet> sets,
                                              const Capability& capability) {
  std::vector<Grant> grants;
  // Keeps one grant per command however many permissions lead to it; check_builtin_command relies
  // on this, as it looks no further than the first grant of a command.
  auto add = [&](std::string_view command) {
    for (const Grant& g : grants)
      if (g.command == command) return;
    grants.push_back(
        {std::string(command),
         std::vector<std::string>(capability.windows.begin(), capability.windows.end()),
         std::string(capability.origin)});
  };
  for (std::string_view permission : capability.permissions) {
    bool found = false;
    for (const PermissionSet& set : sets) {
      // A set name brings in its whole set: "event:default" adds kBuiltinListen, then
      // kBuiltinUnlisten.
      if (set.name == permission) {
        for (std::string_view command : set.commands) add(command);
        found = true;
        break;
      }
      // Otherwise the permission may be a single command of this set, and then only that command
      // is granted, not its neighbours.
      for (std::string_view command : set.commands) {
        if (command == permission) {
          add(command);
          found = true;
          break;
        }
      }
      if (found) break;
    }
    // One unknown name fails the whole call, and the grants gathered so far are dropped.
    if (!found) return fail("unknown permission " + std::string(permission));
  }
  return grants;
}

Status<> check_builtin_command(std::span<const Grant> grants, std::string_view label,
                               std::string_view origin, std::string_view command) {
  for (const Grant& grant : grants) {
    if (grant.command != command) continue;
    // A wrong origin ends the search at once, and the caller gets the same message as for an
    // unknown command or window.
    if (origin != grant.origin) break;
    for (const std::string& window : grant.windows)
      if (window == label) return ok();
    break;
  }
  return fail("Command " + std::string(command) + " not allowed by ACL");
}

}  // namespace velorin
