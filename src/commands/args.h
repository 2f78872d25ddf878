#pragma once
// Reading a command's arguments from the page's JSON object. Each reader checks the kind (and,
// for unsigned integers, the range) itself, and fails with the whole text the page receives:
// "invalid args `<key>` for command `<command>`: <reason>".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "core/mode.h"
#include "core/run_types.h"
#include "core/settings.h"

namespace velorin {

// One call as a command body sees it.
struct CommandInput {
  std::string_view name;   // the command
  std::string_view label;  // the calling window, as the shell knows it
  const json& args;        // the page's arguments; keys not read are ignored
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

// Reads one argument of the kind and drops the value: the dispatcher's check before a body runs.
Status<> check_arg(const CommandInput& in, const ArgSpec& spec);

// How a JSON value is named in a reason: `integer `-1``, `string "1"`, `a map`.
std::string describe_json_value(const json& value);

}  // namespace velorin
