#pragma once
// Reading a command's arguments from the page's JSON object. Each reader checks the kind (and,
// for unsigned integers, the range) itself, and fails with the whole text the page receives:
// "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.h"
#include "base/result.h"
#include "core/mode.h"
#include "core/run_types.h"
#include "core/settings.h"
#include "core/windows.h"

namespace velorin {

// One argument as read: of the type its kind reads to (ArgType below).
using ArgValue =
    std::variant<std::string, std::optional<std::string>, double, std::optional<double>, uint64_t,
                 bool, Mode, std::optional<Mode>, RunOptions, Settings>;

// One call as a command body sees it.
struct CommandInput {
  std::string_view name;  // the command
  // The calling window, from the label the shell knows it by: none for a window that is not
  // one of the program's own.
  std::optional<WindowId> window;
  const json& args;  // the page's arguments; keys not read are ignored
  // The command's arguments once read, in the order of its table entry; empty before.
  std::span<const ArgValue> values = {};
};

enum class ArgKind {
  String,
  OptionalString,
  Number,
  OptionalNumber,
  Unsigned,
  OptionalBoolean,  // missing and null read as false
  ModeId,
  OptionalModeId,
  RunOptionsRecord,
  SettingsRecord,
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

// The type an argument of the kind reads to.
template <ArgKind K>
struct ArgType;
template <>
struct ArgType<ArgKind::String> {
  using type = std::string;
};
template <>
struct ArgType<ArgKind::OptionalString> {
  using type = std::optional<std::string>;
};
template <>
struct ArgType<ArgKind::Number> {
  using type = double;
};
template <>
struct ArgType<ArgKind::OptionalNumber> {
  using type = std::optional<double>;
};
template <>
struct ArgType<ArgKind::Unsigned> {
  using type = uint64_t;
};
template <>
struct ArgType<ArgKind::OptionalBoolean> {
  using type = bool;
};
template <>
struct ArgType<ArgKind::ModeId> {
  using type = Mode;
};
template <>
struct ArgType<ArgKind::OptionalModeId> {
  using type = std::optional<Mode>;
};
template <>
struct ArgType<ArgKind::RunOptionsRecord> {
  using type = RunOptions;
};
template <>
struct ArgType<ArgKind::SettingsRecord> {
  using type = Settings;
};

Result<std::string> read_string(const CommandInput& in, std::string_view key);
Result<std::optional<std::string>> read_optional_string(const CommandInput& in,
                                                        std::string_view key);
Result<double> read_number(const CommandInput& in, std::string_view key);
Result<std::optional<double>> read_optional_number(const CommandInput& in, std::string_view key);
Result<uint64_t> read_unsigned(const CommandInput& in, std::string_view key);
Result<bool> read_optional_bool(const CommandInput& in, std::string_view key);
Result<Mode> read_mode(const CommandInput& in, std::string_view key);
Result<std::optional<Mode>> read_optional_mode(const CommandInput& in, std::string_view key);
Result<RunOptions> read_run_options(const CommandInput& in, std::string_view key);
// A whole settings record; keys it leaves out take the default record's values.
Result<Settings> read_settings_record(const CommandInput& in, std::string_view key);

// Reads one argument of the kind, as the dispatcher does before a body runs.
Result<ArgValue> read_arg(const CommandInput& in, const ArgSpec& spec);

// How a JSON value is named in a reason: `integer `-1``, `string "1"`, `a map`.
std::string describe_json_value(const json& value);

}  // namespace velorin
