// A mode hotkey let go of the way hands let go of it, with the whole program on the real
// desktop: the keys are pressed and released through XTest in a chosen order, and the copy chord
// the program sends must reach the application with the selection, not the program itself,
// whichever key comes up last. Every copy chord the program sent is counted beside the copies the
// application made, so a chord lost to the program's own grab shows however fast the machine is;
// the digit comes up after the program has seen Ctrl and Shift up, never after a set time.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/keyboard.h"
#include "platform/platform.h"
#include "support/test_app/test_app_process.h"

// Last: it brings Xlib's macros.
#include "desktop/in_process_suite.h"

namespace velorin::e2e {
namespace {

const std::string kSelection = "Trakai island castle stands on Lake Galv\xC4\x97.";

// The program's keyboard, counting the copy chords it sent and the times it found Ctrl and
// Shift up.
class CountingKeyboard final : public Keyboard {
 public:
  explicit CountingKeyboard(Keyboard& real) : real_(real) {}
  Result<KeyTime> send_chord(Chord chord) override {
    Result<KeyTime> sent = real_.send_chord(chord);
    if (chord == Chord::CtrlC) copy_chords_.fetch_add(1);
    return sent;
  }
  ModifierState modifiers() override {
    const ModifierState state = real_.modifiers();
    if (!state.ctrl && !state.shift) modifiers_up_.fetch_add(1);
    return state;
  }
  int copy_chords() const { return copy_chords_.load(); }
  int seen_modifiers_up() const { return modifiers_up_.load(); }

 private:
  Keyboard& real_;
  std::atomic<int> copy_chords_{0};
  std::atomic<int> modifiers_up_{0};
};

// When the hotkey's digit comes up: before Ctrl and Shift, or after them, once the program has
// found them up once, or a few times.
enum class DigitUp { First, RightAfterTheModifiers, AWhileAfterTheModifiers };

struct ReleaseCase {
  const char* name;
  DigitUp digit_up;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) {
  *out << c.name;
}

class HotkeyRelease : public InProcessTest, public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    testing::InProcessOptions options{.config = loopback_config(),
                                      .settings = onboarded_settings(),
                                      .api_key = std::string("AIza-release-test-key")};
    options.hooks.wrap_ports = [this](Platform p, PlatformHost&) {
      keyboard_ = std::make_unique<CountingKeyboard>(p.keyboard);
      return replace_ports(p, {.keyboard = keyboard_.get()});
    };
    ASSERT_NO_FATAL_FAILURE(start_program(std::move(options)));
    ASSERT_NO_FATAL_FAILURE(record_run_events());
  }

  // Through XTest; xdotool has the server's answer before it ends.
  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  WindowManagerForTest wm_;
  std::unique_ptr<CountingKeyboard> keyboard_;  // outlives the program, which the suite ends
};

TEST_P(HotkeyRelease, TheFirstCopyChordReachesTheApplicationWhicheverKeyComesUpLast) {
  gemini_.stream().push(
      testing::gemini_answer_stream({"Santrauka."}, std::chrono::milliseconds(0)));
  ASSERT_NO_FATAL_FAILURE(open_source(kSelection));

  if (GetParam().digit_up == DigitUp::First) {
    xdotool("keydown Control_L Shift_L 1 keyup 1 Shift_L Control_L");
  } else {
    xdotool("keydown Control_L Shift_L 1 keyup Shift_L Control_L");
    const int looks = GetParam().digit_up == DigitUp::RightAfterTheModifiers ? 1 : 5;
    EXPECT_TRUE(pump_until([&] { return keyboard_->seen_modifiers_up() >= looks; }))
        << "the program never found Ctrl and Shift up";
    xdotool("keyup 1");
  }

  ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:start"))"))
      << "the hotkey started nothing";
  const json seen = page("return window.__seen;");
  EXPECT_EQ(seen[0][1]["original"], kSelection) << seen.dump();
  EXPECT_TRUE(program_->wait_clipboard_free());
  // The application made one copy for every chord: none went to the program's own grab. (A busy
  // machine may make the program send its second chord; that one arrives as well.)
  const int chords = keyboard_->copy_chords();
  EXPECT_GE(chords, 1);
  EXPECT_TRUE(pump_until([&] { return source_->copies() >= chords; }))
      << chords << " copy chords sent, " << source_->copies() << " reached the application";
  EXPECT_EQ(source_->copies(), chords);
}

INSTANTIATE_TEST_SUITE_P(Orders, HotkeyRelease,
                         ::testing::Values(ReleaseCase{"digit_first", DigitUp::First},
                                           ReleaseCase{"digit_right_after_the_modifiers",
                                                       DigitUp::RightAfterTheModifiers},
                                           ReleaseCase{"digit_a_while_after_the_modifiers",
                                                       DigitUp::AWhileAfterTheModifiers}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
