/*
 * Turns the JSON payload of a command into typed values, or into an error text that names the key
 * and the command. read_arg picks a reader by the kind in the spec and wraps its result in an
 * ArgValue. The readers look their key up through find, or through find_present where null counts
 * as no value, and build their errors with refuse. Nothing is kept between calls, so arguments can
 * be read in any order.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace velorin {
namespace {

Unexpected<std::string> refuse(const CommandInput& in, std::string_view key,
                               std::string_view reason) {
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", key, in.name, reason));
}

Unexpected<std::string> missing(const CommandInput& in, std::string_view key) {
  // refuse adds its own prefix, so both names appear twice: key "a" of command "c" gives "invalid
  // args `a` for command `c`: command c missing required key a".
  return refuse(in, key, fmt::format("command {} missing required key {}", in.name, key));
}

Unexpected<std::string> wrong_type(const CommandInput& in, std::string_view key, const json& found,
                                   std::string_view expected) {
  return refuse(in, key,
                fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected));
}

// The value under `key`; nothing when the key is missing. A payload that is not an object has
// no keys.
const json* find(const CommandInput& in, std::string_view key) {
  if (!in.args.is_object()) return nullptr;
  auto it = in.args.find(key);
  // The pointer refers into in.args, so it holds only while the payload lives unchanged.
  return it == in.args.end() ? nullptr : &*it;
}

// Missing and null both mean "no value" for an optional argument.
const json* find_present(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  return value && !value->is_null() ? value : nullptr;
}

// Naming T selects the ArgValue alternative of exactly the reader's type, so an empty optional
// string stays distinct from an empty optional number. Errors pass through unchanged.
template <class T>
Result<ArgValue> as_value(Result<T> r) {
  if (!r) return fail(r.error());
  return ArgValue(std::in_place_type<T>, std::move(r).value());
}

}  // namespace

// Words a found value for an error message. Scalars are shown with their content, so 1.5 gives
// "floating point `1.5`", while arrays and objects are named by kind only, which keeps a large
// payload out of the message.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string:
      return "string " + dump_compact(value);
    case json::value_t::array:
      return "a sequence";
    case json::value_t::object:
      return "a map";
    case json::value_t::binary:
      return "bytes";
    default:
      return "null";
  }
}

// A null counts as present here, so it is refused as "invalid type: null, expected a string" and
// not as a missing key.
Result<std::string> read_string(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  if (!value->is_string()) return wrong_type(in, key, *value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const CommandInput& in,
                                                        std::string_view key) {
  const json* value = find_present(in, key);
  // Success without a value; an empty string, by contrast, comes back as a value.
  if (!value) return std::optional<std::string>{};
  if (!value->is_string()) return wrong_type(in, key, *value, "a string");
  return std::optional<std::string>{value->get<std::string>()};
}

Result<double> read_number(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  // Integers pass too: 3 is read as 3.0, and one beyond 2^53 may be rounded to a nearby double.
  if (!value->is_number()) return wrong_type(in, key, *value, "f64");
  return value->get<double>();
}

Result<std::optional<double>> read_optional_number(const CommandInput& in, std::string_view key) {
  const json* value = find_present(in, key);
  if (!value) return std::optional<double>{};
  if (!value->is_number()) return wrong_type(in, key, *value, "f64");
  return std::optional<double>{value->get<double>()};
}

Result<uint64_t> read_unsigned(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  // The JSON reader would wrap -1 into 18446744073709551615 and truncate 1.5: check the kind
  // it parsed first. Above 2^64 - 1 and any fraction or exponent form parse as floats.
  if (value->is_number_unsigned()) return value->get<uint64_t>();
  // This test is also true for unsigned numbers, but those have returned above, so only signed
  // ones get here: -1 is refused as "invalid value: integer `-1`, expected u64".
  if (value->is_number_integer()) {
    if (value->get<int64_t>() == 0) return uint64_t{0};  // "-0"
    return refuse(in, key, fmt::format("invalid value: integer `{}`, expected u64", value->dump()));
  }
  return wrong_type(in, key, *value, "u64");
}

// Missing, null and false all give false, so the caller cannot tell them apart.
Result<bool> read_optional_bool(const CommandInput& in, std::string_view key) {
  const json* value = find_present(in, key);
  if (!value) return false;
  if (!value->is_boolean()) return wrong_type(in, key, *value, "a boolean");
  return value->get<bool>();
}

Result<Mode> read_mode(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  if (!value->is_string()) return wrong_type(in, key, *value, "a mode id");
  // get_ref throws on any other kind, so the string check has to come first.
  auto mode = parse_mode_key(value->get_ref<const std::string&>());
  if (!mode) return refuse(in, key, mode.error());
  return *mode;
}

Result<std::optional<Mode>> read_optional_mode(const CommandInput& in, std::string_view key) {
  if (!find_present(in, key)) return std::optional<Mode>{};
  auto mode = read_mode(in, key);
  // read_mode has already put key and command into this text; calling refuse again would double
  // the prefix.
  if (!mode) return fail(mode.error());
  return std::optional<Mode>{*mode};
}

Result<RunOptions> read_run_options(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  if (!value->is_object()) return wrong_type(in, key, *value, "struct RunOptions");
  RunOptions options;
  // Pairs each JSON name with the field it fills. The size must match the entries: a spare element
  // would hold an empty name and a null pointer.
  const std::array<std::pair<std::string_view, std::optional<std::string>*>, 6> fields = {{
      {"tone", &options.tone},
      {"style", &options.style},
      {"direction", &options.direction},
      {"context", &options.context},
      {"previous", &options.previous},
      {"shorter", &options.shorter},
  }};
  // Keys outside the table are ignored, and a missing or null one leaves its field empty.
  for (const auto& [name, field] : fields) {
    auto it = value->find(name);
    if (it == value->end() || it->is_null()) continue;
    // The message names the outer key, not the field, but describes the field's value.
    if (!it->is_string()) return wrong_type(in, key, *it, "a string");
    *field = it->get<std::string>();
  }
  return options;
}

Result<Settings> read_settings_record(const CommandInput& in, std::string_view key) {
  const json* value = find(in, key);
  if (!value) return missing(in, key);
  // Written out again below, which recurses once per level of nesting.
  if (nested_deeper_than(*value, kMaxJsonDepth)) return refuse(in, key, "JSON nested too deeply");
  // No kind is checked here: any value, null included, goes on as text to read_settings_value,
  // whose error becomes the reason.
  auto settings = read_settings_value(dump_compact(*value), default_settings());
  if (!settings) return refuse(in, key, settings.error());
  return std::move(settings).value();
}

// A new kind needs a case here, and its reader's result type must be an alternative of ArgValue.
Result<ArgValue> read_arg(const CommandInput& in, const ArgSpec& spec) {
  switch (spec.kind) {
    case ArgKind::String:
      return as_value(read_string(in, spec.key));
    case ArgKind::OptionalString:
      return as_value(read_optional_string(in, spec.key));
    case ArgKind::Number:
      return as_value(read_number(in, spec.key));
    case ArgKind::OptionalNumber:
      return as_value(read_optional_number(in, spec.key));
    case ArgKind::Unsigned:
      return as_value(read_unsigned(in, spec.key));
    case ArgKind::OptionalBoolean:
      return as_value(read_optional_bool(in, spec.key));
    case ArgKind::ModeId:
      return as_value(read_mode(in, spec.key));
    case ArgKind::OptionalModeId:
      return as_value(read_optional_mode(in, spec.key));
    case ArgKind::RunOptionsRecord:
      return as_value(read_run_options(in, spec.key));
    case ArgKind::SettingsRecord:
      return as_value(read_settings_record(in, spec.key));
  }
  // Reached only when the kind matches no case, so even then the caller gets an error.
  return fail(fmt::format("command {} has an argument {} of no known kind", in.name, spec.key));
}

}  // namespace velorin
