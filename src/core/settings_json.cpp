// The JSON form of Settings: a writer with a fixed member order and layout, and a strict
// event-driven reader. A lenient DOM read would let repeated members, wrapped negative counters
// and fractions through, so the reader checks every value as it arrives.
#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>
#include <map>
#include <variant>

#include "base/json.h"
#include "core/settings.h"

namespace velorin {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for compilers without deduction for aggregates (clang before 17).
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A member of the record; its type says how the value is read and written.
using ModesMember = std::map<Mode, ModeSettings> Settings::*;
using FieldMember =
    std::variant<ModesMember, std::string Settings::*, bool Settings::*, uint64_t Settings::*,
                 uint32_t Settings::*, AnswerLanguage Settings::*, Theme Settings::*>;

struct FieldSpec {
  std::string_view key;
  FieldMember member;
};

// Every member of the record, in the written order; a key's position here is its field index.
constexpr auto kFields = std::to_array<FieldSpec>({
    {"modes", &Settings::modes},
    {"menu_hotkey", &Settings::menu_hotkey},
    {"snip_hotkey", &Settings::snip_hotkey},
    {"answer_language", &Settings::answer_language},
    {"model", &Settings::model},
    {"start_with_windows", &Settings::start_with_windows},
    {"theme", &Settings::theme},
    {"onboarded", &Settings::onboarded},
    {"generations", &Settings::generations},
    {"coffee_shown", &Settings::coffee_shown},
    {"install_id", &Settings::install_id},
    {"saved_seconds", &Settings::saved_seconds},
    {"saved_synced", &Settings::saved_synced},
    {"saved_anon_synced", &Settings::saved_anon_synced},
    {"rate_asked", &Settings::rate_asked},
    {"rated", &Settings::rated},
    {"ask_clipboard", &Settings::ask_clipboard},
    {"auto_update", &Settings::auto_update},
    {"suggest_mode", &Settings::suggest_mode},
    {"suggest_v2", &Settings::suggest_v2},
    {"translate_to", &Settings::translate_to},
});
constexpr size_t kFieldCount = kFields.size();
static_assert(kFieldCount == 21, "settings_field_index answers 21 for a key it does not know");

std::string_view expected_text(const FieldMember& member) {
  return std::visit(
      Overloaded{
          [](ModesMember) -> std::string_view { return "a map"; },
          [](std::string Settings::*) -> std::string_view { return "a string"; },
          [](bool Settings::*) -> std::string_view { return "a boolean"; },
          [](uint64_t Settings::*) -> std::string_view { return "u64"; },
          [](uint32_t Settings::*) -> std::string_view { return "u32"; },
          [](AnswerLanguage Settings::*) -> std::string_view { return "a variant name"; },
          [](Theme Settings::*) -> std::string_view { return "a variant name"; },
      },
      member);
}

// The members of a mode entry that the reader knows.
enum class EntryMember { Enabled, Hotkey, Place };
constexpr std::array<std::string_view, 3> kEntryMemberNames = {"enabled", "hotkey", "place"};

std::string_view member_expected(EntryMember member) {
  switch (member) {
    case EntryMember::Enabled:
      return "a boolean";
    case EntryMember::Hotkey:
      return "a string or null";
    case EntryMember::Place:
      return "a variant name";
  }
  return "";
}

// One scalar JSON value as the parser hands it over.
struct Scalar {
  enum class Type { Null, Boolean, Negative, Unsigned, Float, String };
  explicit Scalar(Type t) : type(t) {}
  Type type;
  bool boolean = false;
  int64_t negative = 0;
  uint64_t unsigned_value = 0;
  std::string text;  // the string, or the raw token of a float

  // A whole number too large for 64 bits, which the parser hands over as a float.
  bool is_overflowing_integer() const {
    return type == Type::Float && text.find_first_of(".eE") == std::string::npos;
  }

  std::string describe() const {
    switch (type) {
      case Type::Null:
        return "null";
      case Type::Boolean:
        return fmt::format("boolean `{}`", boolean);
      case Type::Negative:
        return fmt::format("integer `{}`", negative);
      case Type::Unsigned:
        return fmt::format("integer `{}`", unsigned_value);
      case Type::Float:
        return fmt::format("{} `{}`", is_overflowing_integer() ? "integer" : "floating point",
                           text);
      case Type::String:
        return fmt::format("string {}", dump_compact(json(text)));
    }
    return "";
  }
};

// Reads the events of one JSON text into a Settings record. Any callback that returns false
// stops the parser; the reason is kept in error_.
class SettingsReader final : public nlohmann::json_sax<json> {
 public:
  explicit SettingsReader(Settings base) : out_(std::move(base)) {}

  bool null() override { return scalar(Scalar(Scalar::Type::Null)); }
  bool boolean(bool v) override {
    Scalar s(Scalar::Type::Boolean);
    s.boolean = v;
    return scalar(std::move(s));
  }
  bool number_integer(number_integer_t v) override {
    // The parser reports only numbers written with a minus sign this way ("-0" included).
    Scalar s(Scalar::Type::Negative);
    s.negative = v;
    return scalar(std::move(s));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Scalar s(Scalar::Type::Unsigned);
    s.unsigned_value = v;
    return scalar(std::move(s));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    // Fractions, exponents and integers too large for 64 bits all arrive here.
    Scalar s(Scalar::Type::Float);
    s.text = raw;
    return scalar(std::move(s));
  }
  bool string(string_t& v) override {
    Scalar s(Scalar::Type::String);
    s.text = std::move(v);
    return scalar(std::move(s));
  }
  bool binary(binary_t&) override { return refuse("binary data is not JSON"); }

  bool start_object(std::size_t) override;
  bool end_object() override;
  bool start_array(std::size_t) override;
  bool end_array() override;
  bool key(string_t& name) override;
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) override;

  const std::string& error() const { return error_; }
  Settings& result() { return out_; }

 private:
  // Where the parser stands: outside everything, in the settings object, in `modes`, or in
  // one mode entry.
  enum class Level { Outside, Settings, Modes, Entry };
  // What the next value is for.
  enum class Want { Nothing, Root, Field, Entry, EntryMember, Skip };

  bool scalar(Scalar value);
  bool field_value(const Scalar& value);
  bool entry_member_value(const Scalar& value);
  bool refuse(std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool wrong_type(const std::string& found, std::string_view expected);
  // What every opening and closing bracket does first. An opening gives the handler's answer
  // where its work ends there: inside a skipped value (go on) or nested too deeply (refused).
  std::optional<bool> open_level();
  // True where the bracket closed part of a skipped value: all there is to do then.
  bool close_level();

  Settings out_;
  Level level_ = Level::Outside;
  Want want_ = Want::Root;
  bool done_ = false;
  // Nesting inside a value that is being skipped: only counted, never bounded, since the
  // parser keeps its own levels on the heap and a member the record does not know is ignored
  // whatever it holds.
  size_t skip_depth_ = 0;
  int depth_ = 0;  // the arrays and objects open that are read, bounded as all outside JSON

  std::bitset<kFieldCount> seen_fields_;
  const FieldSpec* field_ = &kFields[0];

  Mode mode_ = Mode::Summary;
  ModeSettings entry_;
  std::bitset<3> seen_members_;
  EntryMember member_ = EntryMember::Enabled;

  std::string error_;
};

bool SettingsReader::wrong_type(const std::string& found, std::string_view expected) {
  return refuse(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool SettingsReader::scalar(Scalar value) {
  if (skip_depth_ > 0) return true;
  switch (want_) {
    case Want::Root:
      return wrong_type(value.describe(), "struct Settings");
    case Want::Field:
      if (!field_value(value)) return false;
      break;
    case Want::Entry:
      return wrong_type(value.describe(), "struct ModeSettings");
    case Want::EntryMember:
      if (!entry_member_value(value)) return false;
      break;
    case Want::Skip:
    case Want::Nothing:
      break;
  }
  want_ = Want::Nothing;
  return true;
}

bool SettingsReader::field_value(const Scalar& v) {
  const std::string_view expected = expected_text(field_->member);
  auto text_field = [&](std::string& target) {
    if (v.type != Scalar::Type::String) return wrong_type(v.describe(), expected);
    target = v.text;
    return true;
  };
  auto bool_field = [&](bool& target) {
    if (v.type != Scalar::Type::Boolean) return wrong_type(v.describe(), expected);
    target = v.boolean;
    return true;
  };
  auto counter = [&](auto& target) {
    using T = std::remove_reference_t<decltype(target)>;
    if (v.type == Scalar::Type::Negative || v.is_overflowing_integer())
      return refuse(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
    if (v.type != Scalar::Type::Unsigned) return wrong_type(v.describe(), expected);
    if (v.unsigned_value > std::numeric_limits<T>::max())
      return refuse(fmt::format("invalid value: {}, expected {}", v.describe(), expected));
    target = static_cast<T>(v.unsigned_value);
    return true;
  };
  auto variant = [&](auto parse, auto& target) {
    if (v.type != Scalar::Type::String) return wrong_type(v.describe(), expected);
    auto parsed = parse(v.text);
    if (!parsed) return refuse(parsed.error());
    target = *parsed;
    return true;
  };

  return std::visit(
      Overloaded{
          [&](ModesMember) { return wrong_type(v.describe(), expected); },
          [&](std::string Settings::*m) { return text_field(out_.*m); },
          [&](bool Settings::*m) { return bool_field(out_.*m); },
          [&](uint64_t Settings::*m) { return counter(out_.*m); },
          [&](uint32_t Settings::*m) { return counter(out_.*m); },
          [&](AnswerLanguage Settings::*m) { return variant(parse_answer_language, out_.*m); },
          [&](Theme Settings::*m) { return variant(parse_theme, out_.*m); },
      },
      field_->member);
}

bool SettingsReader::entry_member_value(const Scalar& v) {
  switch (member_) {
    case EntryMember::Enabled:
      if (v.type != Scalar::Type::Boolean)
        return wrong_type(v.describe(), member_expected(member_));
      entry_.enabled = v.boolean;
      return true;
    case EntryMember::Hotkey:
      if (v.type == Scalar::Type::Null) {
        entry_.hotkey.reset();
        return true;
      }
      if (v.type != Scalar::Type::String) return wrong_type(v.describe(), member_expected(member_));
      entry_.hotkey = v.text;
      return true;
    case EntryMember::Place: {
      if (v.type != Scalar::Type::String) return wrong_type(v.describe(), member_expected(member_));
      auto place = parse_place(v.text);
      if (!place) return refuse(place.error());
      entry_.place = *place;
      return true;
    }
  }
  return true;
}

std::optional<bool> SettingsReader::open_level() {
  if (skip_depth_ > 0 || want_ == Want::Skip) {
    ++skip_depth_;
    return true;
  }
  if (++depth_ > kMaxJsonDepth) return refuse("JSON nested too deeply");
  return std::nullopt;
}

bool SettingsReader::close_level() {
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) want_ = Want::Nothing;
    return true;
  }
  --depth_;
  return false;
}

bool SettingsReader::start_object(std::size_t) {
  if (const std::optional<bool> ended = open_level()) return *ended;
  switch (want_) {
    case Want::Root:
      level_ = Level::Settings;
      break;
    case Want::Field:
      if (!std::holds_alternative<ModesMember>(field_->member))
        return wrong_type("map", expected_text(field_->member));
      (out_.*std::get<ModesMember>(field_->member)).clear();
      level_ = Level::Modes;
      break;
    case Want::Entry:
      entry_ = ModeSettings{};
      seen_members_.reset();
      level_ = Level::Entry;
      break;
    case Want::EntryMember:
      return wrong_type("map", member_expected(member_));
    default:
      break;
  }
  want_ = Want::Nothing;
  return true;
}

bool SettingsReader::end_object() {
  if (close_level()) return true;
  switch (level_) {
    case Level::Entry: {
      const char* missing = !seen_members_[static_cast<size_t>(EntryMember::Enabled)] ? "enabled"
                            : !seen_members_[static_cast<size_t>(EntryMember::Place)] ? "place"
                                                                                      : nullptr;
      if (missing) return refuse(fmt::format("missing field `{}`", missing));
      // A mode named twice: the later entry counts.
      out_.modes.insert_or_assign(mode_, entry_);
      level_ = Level::Modes;
      break;
    }
    case Level::Modes:
      level_ = Level::Settings;
      break;
    case Level::Settings:
      level_ = Level::Outside;
      done_ = true;
      break;
    case Level::Outside:
      break;
  }
  want_ = Want::Nothing;
  return true;
}

bool SettingsReader::start_array(std::size_t) {
  if (const std::optional<bool> ended = open_level()) return *ended;
  switch (want_) {
    case Want::Root:
      return wrong_type("sequence", "struct Settings");
    case Want::Field:
      return wrong_type("sequence", expected_text(field_->member));
    case Want::Entry:
      return wrong_type("sequence", "struct ModeSettings");
    case Want::EntryMember:
      return wrong_type("sequence", member_expected(member_));
    default:
      return true;
  }
}

bool SettingsReader::end_array() {
  close_level();
  return true;
}

bool SettingsReader::key(string_t& name) {
  if (skip_depth_ > 0) return true;
  switch (level_) {
    case Level::Settings: {
      const size_t index = settings_field_index(name);
      if (index >= kFieldCount) {
        want_ = Want::Skip;
        return true;
      }
      if (seen_fields_[index]) return refuse(fmt::format("duplicate field `{}`", name));
      seen_fields_[index] = true;
      field_ = &kFields[index];
      want_ = Want::Field;
      return true;
    }
    case Level::Modes: {
      auto mode = parse_mode_key(name);
      if (!mode) return refuse(mode.error());
      mode_ = *mode;
      want_ = Want::Entry;
      return true;
    }
    case Level::Entry: {
      for (size_t i = 0; i < kEntryMemberNames.size(); ++i) {
        if (kEntryMemberNames[i] != name) continue;
        if (seen_members_[i]) return refuse(fmt::format("duplicate field `{}`", name));
        seen_members_[i] = true;
        member_ = static_cast<EntryMember>(i);
        want_ = Want::EntryMember;
        return true;
      }
      want_ = Want::Skip;
      return true;
    }
    case Level::Outside:
      return true;
  }
  return true;
}

bool SettingsReader::parse_error(std::size_t position, const std::string&,
                                 const nlohmann::detail::exception& ex) {
  if (done_) {
    error_ = fmt::format("trailing characters after the settings object (byte {})", position);
    return false;
  }
  // Drop the library's "[json.exception.parse_error.101] " prefix.
  std::string_view text = ex.what();
  if (const auto close = text.find("] ");
      text.starts_with("[json.exception.") && close != std::string_view::npos)
    text.remove_prefix(close + 2);
  error_ = std::string(text);
  return false;
}

Result<Settings> read_from(std::string_view text, Settings base) {
  // JSON allows no byte-order mark, but the parser would skip one silently.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("expected a JSON value at byte 0, found a byte-order mark");
  SettingsReader reader(std::move(base));
  bool parsed = false;
  try {
    parsed = json::sax_parse(text.data(), text.data() + text.size(), &reader,
                             json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!parsed) return fail(reader.error().empty() ? std::string("invalid JSON") : reader.error());
  return std::move(reader.result());
}

}  // namespace

size_t settings_field_index(std::string_view key) {
  for (size_t i = 0; i < kFieldCount; ++i)
    if (kFields[i].key == key) return i;
  return kFieldCount;
}

std::string write_settings_json(const Settings& s) {
  auto modes_json = [](const std::map<Mode, ModeSettings>& modes) {
    ordered_json out = ordered_json::object();
    for (const auto& [mode, entry] : modes) {
      ordered_json e = ordered_json::object();
      e["enabled"] = entry.enabled;
      e["hotkey"] = entry.hotkey ? ordered_json(*entry.hotkey) : ordered_json(nullptr);
      e["place"] = place_id(entry.place);
      out[std::string(mode_id(mode))] = std::move(e);
    }
    return out;
  };
  ordered_json out = ordered_json::object();
  for (const FieldSpec& field : kFields)
    out[std::string(field.key)] = std::visit(
        Overloaded{
            [&](ModesMember m) { return modes_json(s.*m); },
            [&](AnswerLanguage Settings::*m) { return ordered_json(answer_language_id(s.*m)); },
            [&](Theme Settings::*m) { return ordered_json(theme_id(s.*m)); },
            [&](auto m) { return ordered_json(s.*m); },
        },
        field.member);
  return dump_pretty(out);
}

Result<Settings> read_settings_json(std::string_view text) {
  return read_from(text, default_settings());
}

Result<Settings> read_settings_value(std::string_view json_text, const Settings& base) {
  return read_from(json_text, base);
}

}  // namespace velorin
