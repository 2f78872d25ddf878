#pragma once
// Which of the shell's built-in page commands a window may call. The program's own commands
// are not in here: every page of the app origin in an app window may call them.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velorin {

// The built-in commands themselves ("area:command") are named in platform/windows.h.

// A named set of built-in commands that grants are made of.
struct PermissionSet {
  std::string_view name;  // "event:default"
  std::span<const std::string_view> commands;
};

// The one grant the program makes.
struct Capability {
  std::span<const std::string_view> windows;      // exact labels
  std::string_view origin;                        // pages of exactly this origin
  std::span<const std::string_view> permissions;  // set names or single command names
};

// One allowed built-in command, with who may call it.
struct Grant {
  std::string command;
  std::vector<std::string> windows;
  std::string origin;
};

struct Permissions {
  std::span<const PermissionSet> sets;  // the shell's built-in sets
  std::vector<Grant> grants;            // the capability, resolved
};

std::span<const PermissionSet> builtin_permission_sets();
const Capability& window_capability();

// Expands every permission of the capability into single commands; fails on a name that is
// neither a set nor a command of one.
Result<std::vector<Grant>> resolve_capability(std::span<const PermissionSet> sets,
                                              const Capability& capability);

// Allows the call when the command has a grant, the page's origin is the grant's and the
// window's label is one of its windows; otherwise "Command <name> not allowed by ACL".
Status<> check_builtin_command(std::span<const Grant> grants, std::string_view label,
                               std::string_view origin, std::string_view command);

}  // namespace velorin
