// The JSON form of Settings: a writer with a fixed member order and layout, and a strict
// event-driven reader. A lenient DOM read would let repeated members, wrapped negative counters
// and fractions through, so the reader checks every value as it arrives.
#include <fmt/format.h>

#include <array>
#include <bitset>
#include <limits>

#include "base/json.h"
#include "core/settings.h"

namespace velorin {
namespace {

constexpr size_t kFieldCount = 21;
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {
    "modes",         "menu_hotkey",        "snip_hotkey",  "answer_language",
    "model",         "start_with_windows", "theme",        "onboarded",
    "generations",   "coffee_shown",       "install_id",   "saved_seconds",
    "saved_synced",  "saved_anon_synced",  "rate_asked",   "rated",
    "ask_clipboard", "auto_update",        "suggest_mode", "suggest_v2",
    "translate_to",
};

enum class Field : size_t {
  Modes,
  MenuHotkey,
  SnipHotkey,
  AnswerLanguage,
  Model,
  StartWithWindows,
  Theme,
  Onboarded,
  Generations,
  CoffeeShown,
  InstallId,
  SavedSeconds,
  SavedSynced,
  SavedAnonSynced,
  RateAsked,
  Rated,
  AskClipboard,
  AutoUpdate,
  SuggestMode,
  SuggestV2,
  TranslateTo,
};

enum class Kind { Text, Boolean, U64, U32, Language, Theme, Map };

Kind field_kind(Field f) {
  switch (f) {
    case Field::Modes:
      return Kind::Map;
    case Field::MenuHotkey:
    case Field::SnipHotkey:
    case Field::Model:
    case Field::InstallId:
    case Field::TranslateTo:
      return Kind::Text;
    case Field::AnswerLanguage:
      return Kind::Language;
    case Field::Theme:
      return Kind::Theme;
    case Field::Generations:
    case Field::SavedSeconds:
    case Field::SavedSynced:
    case Field::SavedAnonSynced:
      return Kind::U64;
    case Field::CoffeeShown:
    case Field::RateAsked:
      return Kind::U32;
    default:
      return Kind::Boolean;
  }
}

std::string_view expected_text(Kind kind) {
  switch (kind) {
    case Kind::Text:
      return "a string";
    case Kind::Boolean:
      return "a boolean";
    case Kind::U64:
      return "u64";
    case Kind::U32:
      return "u32";
    case Kind::Language:
    case Kind::Theme:
      return "a variant name";
    case Kind::Map:
      return "a map";
  }
  return "";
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

  Settings out_;
  Level level_ = Level::Outside;
  Want want_ = Want::Root;
  bool done_ = false;
  size_t skip_depth_ = 0;  // nesting inside a value that is being skipped
  int depth_ = 0;          // the arrays and objects open, bounded as every JSON from outside

  std::bitset<kFieldCount> seen_fields_;
  Field field_ = Field::Modes;

  Mode mode_ = Mode::Santrauka;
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
  const Kind kind = field_kind(field_);
  auto text_field = [&](std::string& target) {
    if (v.type != Scalar::Type::String) return wrong_type(v.describe(), expected_text(kind));
    target = v.text;
    return true;
  };
  auto bool_field = [&](bool& target) {
    if (v.type != Scalar::Type::Boolean) return wrong_type(v.describe(), expected_text(kind));
    target = v.boolean;
    return true;
  };
  auto counter = [&](auto& target) {
    using T = std::remove_reference_t<decltype(target)>;
    if (v.type == Scalar::Type::Negative || v.is_overflowing_integer())
      return refuse(
          fmt::format("invalid value: {}, expected {}", v.describe(), expected_text(kind)));
    if (v.type != Scalar::Type::Unsigned) return wrong_type(v.describe(), expected_text(kind));
    if (v.unsigned_value > std::numeric_limits<T>::max())
      return refuse(
          fmt::format("invalid value: {}, expected {}", v.describe(), expected_text(kind)));
    target = static_cast<T>(v.unsigned_value);
    return true;
  };
  auto variant = [&](auto parse, auto& target) {
    if (v.type != Scalar::Type::String) return wrong_type(v.describe(), expected_text(kind));
    auto parsed = parse(v.text);
    if (!parsed) return refuse(parsed.error());
    target = *parsed;
    return true;
  };

  switch (field_) {
    case Field::Modes:
      return wrong_type(v.describe(), "a map");
    case Field::MenuHotkey:
      return text_field(out_.menu_hotkey);
    case Field::SnipHotkey:
      return text_field(out_.snip_hotkey);
    case Field::AnswerLanguage:
      return variant(parse_answer_language, out_.answer_language);
    case Field::Model:
      return text_field(out_.model);
    case Field::StartWithWindows:
      return bool_field(out_.start_with_windows);
    case Field::Theme:
      return variant(parse_theme, out_.theme);
    case Field::Onboarded:
      return bool_field(out_.onboarded);
    case Field::Generations:
      return counter(out_.generations);
    case Field::CoffeeShown:
      return counter(out_.coffee_shown);
    case Field::InstallId:
      return text_field(out_.install_id);
    case Field::SavedSeconds:
      return counter(out_.saved_seconds);
    case Field::SavedSynced:
      return counter(out_.saved_synced);
    case Field::SavedAnonSynced:
      return counter(out_.saved_anon_synced);
    case Field::RateAsked:
      return counter(out_.rate_asked);
    case Field::Rated:
      return bool_field(out_.rated);
    case Field::AskClipboard:
      return bool_field(out_.ask_clipboard);
    case Field::AutoUpdate:
      return bool_field(out_.auto_update);
    case Field::SuggestMode:
      return bool_field(out_.suggest_mode);
    case Field::SuggestV2:
      return bool_field(out_.suggest_v2);
    case Field::TranslateTo:
      return text_field(out_.translate_to);
  }
  return true;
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

bool SettingsReader::start_object(std::size_t) {
  if (++depth_ > kMaxJsonDepth) return refuse("JSON nested too deeply");
  if (skip_depth_ > 0 || want_ == Want::Skip) {
    ++skip_depth_;
    return true;
  }
  switch (want_) {
    case Want::Root:
      level_ = Level::Settings;
      break;
    case Want::Field:
      if (field_ != Field::Modes) return wrong_type("map", expected_text(field_kind(field_)));
      out_.modes.clear();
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
  --depth_;
  if (skip_depth_ > 0) {
    if (--skip_depth_ == 0) want_ = Want::Nothing;
    return true;
  }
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
  if (++depth_ > kMaxJsonDepth) return refuse("JSON nested too deeply");
  if (skip_depth_ > 0 || want_ == Want::Skip) {
    ++skip_depth_;
    return true;
  }
  switch (want_) {
    case Want::Root:
      return wrong_type("sequence", "struct Settings");
    case Want::Field:
      return wrong_type("sequence", expected_text(field_kind(field_)));
    case Want::Entry:
      return wrong_type("sequence", "struct ModeSettings");
    case Want::EntryMember:
      return wrong_type("sequence", member_expected(member_));
    default:
      return true;
  }
}

bool SettingsReader::end_array() {
  --depth_;
  if (skip_depth_ > 0 && --skip_depth_ == 0) want_ = Want::Nothing;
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
      field_ = static_cast<Field>(index);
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
    if (kFieldNames[i] == key) return i;
  return kFieldCount;
}

std::string write_settings_json(const Settings& s) {
  ordered_json modes = ordered_json::object();
  for (const auto& [mode, entry] : s.modes) {
    ordered_json e = ordered_json::object();
    e["enabled"] = entry.enabled;
    e["hotkey"] = entry.hotkey ? ordered_json(*entry.hotkey) : ordered_json(nullptr);
    e["place"] = place_id(entry.place);
    modes[std::string(mode_id(mode))] = std::move(e);
  }
  ordered_json out = ordered_json::object();
  out["modes"] = std::move(modes);
  out["menu_hotkey"] = s.menu_hotkey;
  out["snip_hotkey"] = s.snip_hotkey;
  out["answer_language"] = answer_language_id(s.answer_language);
  out["model"] = s.model;
  out["start_with_windows"] = s.start_with_windows;
  out["theme"] = theme_id(s.theme);
  out["onboarded"] = s.onboarded;
  out["generations"] = s.generations;
  out["coffee_shown"] = s.coffee_shown;
  out["install_id"] = s.install_id;
  out["saved_seconds"] = s.saved_seconds;
  out["saved_synced"] = s.saved_synced;
  out["saved_anon_synced"] = s.saved_anon_synced;
  out["rate_asked"] = s.rate_asked;
  out["rated"] = s.rated;
  out["ask_clipboard"] = s.ask_clipboard;
  out["auto_update"] = s.auto_update;
  out["suggest_mode"] = s.suggest_mode;
  out["suggest_v2"] = s.suggest_v2;
  out["translate_to"] = s.translate_to;
  return dump_pretty(out);
}

Result<Settings> read_settings_json(std::string_view text) {
  return read_from(text, default_settings());
}

Result<Settings> read_settings_value(std::string_view json_text, const Settings& base) {
  return read_from(json_text, base);
}

}  // namespace velorin
