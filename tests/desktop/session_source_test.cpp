// Programs of a whole session as sources, with the whole program on the real desktop:
// - LibreOffice Writer, which reads the clipboard through an X connection of its own, and
//   alacritty, which owns the highlighted text from another one: each is one program, by its
//   process, whichever connection it speaks through;
// - zathura and xpdf, which copy a selection only to the highlighted text (PRIMARY) and copy
//   nothing on Ctrl+C;
// - Tk (a tkinter Text, the toolkit of IDLE and git gui), which claims the clipboard once and
//   changes its content in place on later copies;
// - Mousepad with nothing selected, where the user copies with their own Ctrl+C while the capture
//   that found nothing still watches for late copies.
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/x11_clipboard.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

// Last: they bring Xlib's macros.
#include "desktop/in_process_suite.h"
#include "desktop/source_apps.h"

namespace velorin::e2e {
namespace {

using namespace std::chrono_literals;

const std::string kUserClipboard = "what the user had on the clipboard";

class SessionSourceTest : public FrontProgramSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClipboardSuite::SetUp());
    Settings settings = onboarded_settings();
    // Proofreading is a mode whose answer goes back in place of the text.
    settings.modes[Mode::Proofread].place = Place::Inline;
    ASSERT_NO_FATAL_FAILURE(start_counting_chords(settings, "AIza-session-test-key"));
    ASSERT_TRUE(clipboard_->write(text_data(kUserClipboard)));
  }

  static ClipboardData text_data(const std::string& text) {
    ClipboardData data;
    data.text = text;
    return data;
  }

  // Starts `args` and returns its window, found by `what` (xdotool's search terms), in front.
  unsigned long open(std::vector<std::string> args, const std::string& what) {
    program_in_front_ = std::make_unique<DesktopProgram>(std::move(args));
    EXPECT_TRUE(program_in_front_->started());
    const unsigned long window = DesktopProgram::find_window(what, 60s);
    EXPECT_NE(window, 0u) << what << " never showed";
    if (window != 0) bring_to_front(window);
    return window;
  }

  void expect_user_clipboard_back() {
    EXPECT_TRUE(program_->wait_clipboard_free());
    std::optional<std::string> back;
    EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == kUserClipboard; }))
        << "the clipboard holds " << ::testing::PrintToString(back);
  }

  // The run whose events `seen` holds took `text` and ended with an answer.
  static void expect_taken(const json& seen, const std::string& text) {
    ASSERT_GE(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[0][0], "run:start") << seen.dump();
    EXPECT_EQ(seen[0][1]["original"], text) << seen.dump();
    EXPECT_EQ(seen.back()[0], "run:done") << seen.dump();
  }

  testing::TempDir dir_;
  std::unique_ptr<DesktopProgram> program_in_front_;
};

// The whole of Writer's document, as Writer copies it (the test's keys, the program's clipboard
// put back afterwards).
std::optional<std::string> document_text(x11::X11Clipboard& clipboard) {
  const uint32_t before = clipboard.sequence_number();
  xdotool("key ctrl+a ctrl+c");
  std::optional<std::string> text;
  pump_until(
      [&] { return clipboard.sequence_number() != before && (text = clipboard.read_text()); }, 30s);
  return text;
}

TEST_F(SessionSourceTest, AnInlineAnswerPastedIntoWriterIsTakenThereAndShowsNoWindow) {
  const std::string original = "Trakai castle stand on a island.";
  const std::string answer = "Trakai Castle stands on an island.";
  gemini_.stream().push(testing::gemini_answer_stream({answer}, 0ms));
  const unsigned long window = open({"soffice", "--writer", "--norestore", "--nologo",
                                     "-env:UserInstallation=file://" + (dir_ / "office").string()},
                                    "--class '^libreoffice-writer$'");
  ASSERT_NE(window, 0u);
  // Typed until Writer holds it: the first keys may come before its document is ready.
  std::optional<std::string> typed;
  ASSERT_TRUE(pump_until(
      [&] {
        xdotool("key ctrl+a BackSpace");
        xdotool("type --delay 20 '" + original + "'");
        typed = document_text(*clipboard_);
        return typed && typed->starts_with(original);
      },
      120s))
      << "Writer holds " << ::testing::PrintToString(typed);
  ASSERT_TRUE(clipboard_->write(text_data(kUserClipboard)));
  xdotool("key ctrl+a");

  ASSERT_EQ(page("window.__seen = []; return true;"), true);
  xdotool("key ctrl+shift+8");
  ASSERT_TRUE(pump_until([&] { return keyboard_->paste_chords() > 0; }, 60s))
      << "no paste came: " << page("return window.__seen;").dump();
  expect_user_clipboard_back();
  // Writer took the answer: no window opens after the paste's wait for it (3 s).
  pump_until([] { return false; }, 4s);
  EXPECT_FALSE(visible("result"));
  EXPECT_EQ(page("return window.__seen;"), json::array());

  std::optional<std::string> now = document_text(*clipboard_);
  ASSERT_TRUE(now);
  EXPECT_TRUE(now->starts_with(answer)) << *now;
  EXPECT_EQ(now->find(original), std::string::npos) << *now;
  ASSERT_EQ(gemini_streams().size(), 1u);
  EXPECT_EQ(json::parse(gemini_streams()[0].body)["contents"][0]["parts"][0]["text"],
            "Text:\n" + original);
}

TEST_F(SessionSourceTest, TextSelectedInAlacrittyIsTaken) {
  const std::string line = "Trakai castle stands on an island of Lake Galve.";
  gemini_.stream().push(testing::gemini_answer_stream({"Santrauka."}, 0ms));
  const unsigned long window =
      open({"alacritty", "--title", "velorin-alacritty", "-o", "window.dimensions.columns=70", "-o",
            "window.dimensions.lines=6", "-e", "sh", "-c",
            "printf '%s\\n' '" + line + "'; while :; do sleep 1; done"},
           "--name '^velorin-alacritty$'");
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(select_by_dragging(window, {2, 8}, {640, 10}, 1, line));

  const json seen = press_hotkey();
  ASSERT_NO_FATAL_FAILURE(expect_taken(seen, line));
  EXPECT_EQ(keyboard_->copy_chords(), 0) << "a terminal is sent no key";
  EXPECT_EQ(clipboard_->read_text(), kUserClipboard);
}

// Viewers that copy only to the highlighted text: the line selected with the mouse, which zathura
// reports as "Copied selected text to selection primary".
struct ViewerCase {
  const char* name;
  std::vector<std::string> args;  // the PDF's path follows
  std::string window;             // xdotool's search terms
  // A drag over the whole line from within the page (xpdf starts no selection outside it), in
  // the window's coordinates.
  std::pair<int, int> from, to;
};

void PrintTo(const ViewerCase& c, std::ostream* out) {
  *out << c.name;
}

class PrimaryViewer : public SessionSourceTest, public ::testing::WithParamInterface<ViewerCase> {};

TEST_P(PrimaryViewer, ALineSelectedThereIsTaken) {
  const ViewerCase& c = GetParam();
  const std::string line = "Trakai castle on the lake";
  gemini_.stream().push(testing::gemini_answer_stream({"Santrauka."}, 0ms));
  testing::write_file(dir_ / "castle.pdf", one_line_pdf(line));
  std::vector<std::string> args = c.args;
  args.push_back((dir_ / "castle.pdf").string());
  const unsigned long window = open(args, c.window);
  ASSERT_NE(window, 0u);
  ASSERT_NO_FATAL_FAILURE(select_by_dragging(window, c.from, c.to, 1, line));

  const json seen = press_hotkey();
  ASSERT_NO_FATAL_FAILURE(expect_taken(seen, line));
  ASSERT_NO_FATAL_FAILURE(expect_user_clipboard_back());
  ASSERT_EQ(gemini_streams().size(), 1u);
  EXPECT_EQ(json::parse(gemini_streams()[0].body)["contents"][0]["parts"][0]["text"],
            "Text:\n" + line);
}

INSTANTIATE_TEST_SUITE_P(
    Viewers, PrimaryViewer,
    ::testing::Values(
        ViewerCase{"zathura", {"zathura"}, "--class '^Zathura$'", {10, 200}, {790, 400}},
        ViewerCase{"xpdf",
                   {"xpdf", "-geometry", "800x400+100+100"},
                   "--class '^Xpdf$'",
                   {150, 120},
                   {640, 230}}),
    [](const auto& info) { return std::string(info.param.name); });

// A Text widget with two lines, in front.
constexpr const char* kTkNotes = R"(import sys, tkinter
root = tkinter.Tk()
root.title("velorin-tk")
text = tkinter.Text(root, width=60, height=4)
text.insert("1.0", sys.argv[1] + "\n" + sys.argv[2])
text.pack()
text.focus_set()
root.mainloop()
)";

TEST_F(SessionSourceTest, InTkTheSelectionIsTakenAndTheUsersClipboardComesBack) {
  const std::string first = "Line one of the notes.";
  const std::string second = "Line two, selected later.";
  gemini_.stream().push(testing::gemini_answer_stream({"Santrauka."}, 0ms));
  testing::write_file(dir_ / "notes.py", kTkNotes);
  const unsigned long window =
      open({"python3", (dir_ / "notes.py").string(), first, second}, "--name '^velorin-tk$'");
  ASSERT_NE(window, 0u);
  // The user copies the first line with their own Ctrl+C: Tk owns the clipboard from then on.
  std::optional<std::string> copied;
  ASSERT_TRUE(pump_until(
      [&] {
        xdotool("key ctrl+Home shift+End ctrl+c");
        return pump_until([&] { return (copied = clipboard_->read_text()) == first; }, 2s);
      },
      30s))
      << "the clipboard holds " << ::testing::PrintToString(copied);
  xdotool("key Down Home shift+End");
  ASSERT_TRUE(pump_until([&] { return clipboard_->read_selection_text() == second; }))
      << "the second line was never selected";

  const json seen = press_hotkey();
  ASSERT_NO_FATAL_FAILURE(expect_taken(seen, second));
  EXPECT_TRUE(program_->wait_clipboard_free());
  std::optional<std::string> back;
  EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == first; }))
      << "the clipboard holds " << ::testing::PrintToString(back);
}

// Nothing selected in the editor: the capture finds no text. The user then selects the line and
// copies it with their own Ctrl+C, while the capture still watches for the copies that a busy
// program would make late; the user's copy stays.
class UsersOwnCopy : public SessionSourceTest,
                     public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(UsersOwnCopy, AfterNothingWasSelectedStays) {
  const std::string line = "Trakai castle stands on an island.";
  testing::write_file(dir_ / "notes.txt", line + "\n");
  const unsigned long window =
      open({"mousepad", "--disable-server", (dir_ / "notes.txt").string()}, "--class '^Mousepad$'");
  ASSERT_NE(window, 0u);
  xdotool("key ctrl+Home");

  const json seen = press_hotkey();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back()[0], "run:error") << seen.dump();
  EXPECT_EQ(seen.back()[1]["title"], "No text selected") << seen.dump();
  ASSERT_NO_FATAL_FAILURE(expect_user_clipboard_back());

  pump_until([] { return false; }, GetParam());
  ASSERT_NO_FATAL_FAILURE(bring_to_front(window));
  xdotool("key shift+End ctrl+c");
  std::optional<std::string> now;
  ASSERT_TRUE(pump_until([&] { return (now = clipboard_->read_text()) == line; }))
      << "the user's copy is not on the clipboard, which holds " << ::testing::PrintToString(now);
  // Past the few seconds of the watch, which began before the notice.
  pump_until([] { return false; }, 3500ms);
  EXPECT_EQ(clipboard_->read_text(), line);
}

INSTANTIATE_TEST_SUITE_P(Delays, UsersOwnCopy, ::testing::Values(0ms, 1500ms),
                         [](const auto& info) {
                           return std::to_string(info.param.count()) + "_ms_after_the_notice";
                         });

}  // namespace
}  // namespace velorin::e2e
