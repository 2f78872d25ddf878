// Text highlighted in a terminal or in Emacs, with the whole program on the real desktop: xterm
// runs a script that writes a file when it is interrupted, Emacs has C-c C-c bound to writing
// one. The hotkey takes what is highlighted there and sends neither program a key: Ctrl+C would
// interrupt the script, and twice (the chord and its resend) would run Emacs' C-c C-c. Where
// nothing of that program's is highlighted, the user reads that no text is selected; an inline
// answer is shown in the result window, since a paste chord would be a command there too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/x11_clipboard.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/test_app/test_app_process.h"

// Last: they bring Xlib's macros.
#include "desktop/in_process_suite.h"
#include "desktop/source_apps.h"

namespace velorin::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kLine = "Trakai castle stands on an island of Lake Galve.";
const std::string kUserClipboard = "what the user had on the clipboard";
const std::string kAnswer = "Trakai: an island castle.";

enum class Source { Xterm, Emacs };

struct TerminalCase {
  const char* name;
  Source source;
  bool highlighted;  // the line is highlighted there; else only another program's text is
  Place place;
};

void PrintTo(const TerminalCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminalSource : public FrontProgramSuite,
                       public ::testing::WithParamInterface<TerminalCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClipboardSuite::SetUp());
    Settings settings = onboarded_settings();
    // Proofreading is a mode whose answer may go back in place of the text.
    settings.modes[Mode::Proofread].place = GetParam().place;
    ASSERT_NO_FATAL_FAILURE(start_counting_chords(settings, "AIza-terminal-test-key"));
  }

  // Starts the terminal or Emacs showing kLine, in front.
  void open(Source source) {
    const std::string title = source == Source::Xterm ? "velorin-xterm" : "velorin-emacs";
    if (source == Source::Xterm) {
      testing::write_file(dir_ / "interruptible.sh",
                          "trap 'echo interrupted >> \"$1\"' INT\n"
                          "printf '%s\\n' '" +
                              kLine +
                              "'\n"
                              "while :; do sleep 0.1; done\n");
      program_in_front_ = std::make_unique<DesktopProgram>(std::vector<std::string>{
          "xterm", "-title", title, "-geometry", "70x6+40+40", "-fa", "DejaVu Sans Mono", "-fs",
          "11", "-e", "sh", (dir_ / "interruptible.sh").string(), marker().string()});
    } else {
      const std::string lisp =
          "(progn (setq inhibit-startup-screen t) (menu-bar-mode -1) (tool-bar-mode -1)"
          " (global-set-key (kbd \"C-c C-c\") (lambda () (interactive)"
          "   (with-temp-file \"" +
          marker().string() +
          "\" (insert \"C-c C-c\"))))"
          " (switch-to-buffer \"velorin\") (insert \"" +
          kLine +
          "\")"
          " (goto-char (point-min))"
          // Named last, so that the window is found only once all of the above is done.
          " (set-frame-parameter nil 'title \"" +
          title + "\"))";
      program_in_front_ = std::make_unique<DesktopProgram>(
          std::vector<std::string>{"emacs", "-Q", "--geometry", "70x8+40+40", "--eval", lisp});
    }
    ASSERT_TRUE(program_in_front_->started());
    window_ = DesktopProgram::find_window("--name '^" + title + "$'");
    ASSERT_NE(window_, 0u) << title << " never showed";
    ASSERT_NO_FATAL_FAILURE(bring_to_front(window_));
  }

  // Highlights kLine as a user would, dragging over it with the mouse, until the program offers
  // it as the highlighted text.
  void highlight(Source source) {
    const std::string window = "--window " + std::to_string(window_);
    // From the left of the line's first letter: Emacs keeps a fringe there.
    const std::string from = source == Source::Xterm ? " 1 10" : " 12 10";
    std::optional<std::string> seen;
    ASSERT_TRUE(pump_until([&] {
      xdotool("mousemove " + window + from + " mousedown 1 mousemove " + window +
              " 300 10 mousemove " + window + " 640 10 mouseup 1");
      return pump_until(
          [&] {
            seen = clipboard_->read_selection_text();
            return seen && seen->find(kLine) != std::string::npos;
          },
          2s);
    })) << "the line was never highlighted: "
        << ::testing::PrintToString(seen)
        << (save_screenshot("terminal-source-not-highlighted") ? "" : " (no screenshot)");
    highlighted_ = *seen;
  }

  std::filesystem::path marker() const { return dir_ / "interrupted"; }

  testing::TempDir dir_;
  std::unique_ptr<DesktopProgram> program_in_front_;
  unsigned long window_ = 0;
  std::string highlighted_;
};

TEST_P(TerminalSource, TheHighlightedTextIsTakenAndNoKeyIsSentThere) {
  const TerminalCase& c = GetParam();
  gemini_.stream().push(testing::gemini_answer_stream({kAnswer}, 0ms));
  ClipboardData before;
  before.text = kUserClipboard;
  ASSERT_TRUE(clipboard_->write(before));
  // Another program's highlighted text, which is not the terminal's selection.
  ASSERT_NO_FATAL_FAILURE(open_source("highlighted in another program"));
  ASSERT_NO_FATAL_FAILURE(open(c.source));
  if (c.highlighted) {
    ASSERT_NO_FATAL_FAILURE(highlight(c.source));
  }

  xdotool(c.place == Place::Inline ? "key ctrl+shift+8" : "key ctrl+shift+1");
  ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                        name === "run:error"))"))
      << "the hotkey showed nothing";
  EXPECT_TRUE(program_->wait_clipboard_free());
  const json seen = page("return window.__seen;");
  ASSERT_GE(seen.size(), 2u) << seen.dump();
  EXPECT_EQ(seen[0][0], "run:start") << seen.dump();
  if (c.highlighted) {
    EXPECT_EQ(seen[0][1]["original"], highlighted_) << seen.dump();
    EXPECT_EQ(seen.back()[0], "run:done") << seen.dump();
    std::string shown;
    std::vector<std::string> notes;
    for (const json& e : seen) {
      if (e[0] == "run:text") shown += e[1]["chunk"].get<std::string>();
      if (e[0] == "run:note") notes.push_back(e[1]["message"]);
    }
    EXPECT_EQ(shown, kAnswer);
    if (c.place == Place::Inline) {
      EXPECT_EQ(seen[0][1]["mode"], "istaisyti") << seen.dump();
      EXPECT_EQ(notes,
                std::vector<std::string>{"Could not paste \u2013 the result is in the window."});
    }
    ASSERT_EQ(gemini_streams().size(), 1u);
    EXPECT_EQ(json::parse(gemini_streams()[0].body)["contents"][0]["parts"][0]["text"],
              "Text:\n" + highlighted_);
  } else {
    EXPECT_EQ(seen.back()[0], "run:error") << seen.dump();
    EXPECT_EQ(seen.back()[1]["title"], "No text selected") << seen.dump();
    EXPECT_TRUE(gemini_streams().empty());
  }
  EXPECT_TRUE(visible("result"));

  // Nothing was typed into the program, and the clipboard was never borrowed.
  EXPECT_EQ(keyboard_->copy_chords(), 0);
  EXPECT_EQ(keyboard_->paste_chords(), 0);
  EXPECT_FALSE(std::filesystem::exists(marker()))
      << "the program was sent C-c: " << testing::read_file(marker());
  EXPECT_EQ(clipboard_->read_text(), kUserClipboard);

  // The program does take a C-c typed there as it should: the look above could have seen one.
  ASSERT_NO_FATAL_FAILURE(bring_to_front(window_));
  EXPECT_TRUE(pump_until([&] {
    xdotool(c.source == Source::Xterm ? "key ctrl+c" : "key ctrl+c ctrl+c");
    return pump_until([&] { return std::filesystem::exists(marker()); }, 2s);
  })) << "a typed C-c never reached the program";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, TerminalSource,
    ::testing::Values(TerminalCase{"xterm_highlighted", Source::Xterm, true, Place::Window},
                      TerminalCase{"xterm_highlighted_inline", Source::Xterm, true, Place::Inline},
                      TerminalCase{"xterm_nothing_highlighted", Source::Xterm, false,
                                   Place::Window},
                      TerminalCase{"emacs_region", Source::Emacs, true, Place::Window},
                      TerminalCase{"emacs_no_region", Source::Emacs, false, Place::Window}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
