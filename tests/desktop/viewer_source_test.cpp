// Sources that make the capture wait, with the whole program on the real desktop: MuPDF, which
// stamps its copy with the time of the mouse release that made the selection (a clipboard taken
// over at a later time before the chord keeps that copy off it), and an application that is busy
// at the hotkey and makes its copies only after the capture gave up (the test application,
// stopped and continued), whose late copies must not replace what the user had on the clipboard.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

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

const std::string kLine = "Trakai castle on the lake";
const std::string kUserClipboard = "what the user had on the clipboard";

class ViewerSourceTest : public FrontProgramSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClipboardSuite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start_counting_chords(onboarded_settings(), "AIza-viewer-test-key"));
    ClipboardData before;
    before.text = kUserClipboard;
    ASSERT_TRUE(clipboard_->write(before));
  }

  testing::TempDir dir_;
};

TEST_F(ViewerSourceTest, ALineSelectedInMuPdfIsTakenEachTime) {
  gemini_.stream().push(testing::gemini_answer_stream({"Pirmas."}, 0ms));
  gemini_.stream().push(testing::gemini_answer_stream({"Antras."}, 0ms));
  testing::write_file(dir_ / "castle.pdf", one_line_pdf(kLine));
  DesktopProgram viewer({"mupdf", "-r", "72", (dir_ / "castle.pdf").string()});
  ASSERT_TRUE(viewer.started());
  const unsigned long window = DesktopProgram::find_window("--class '^MuPDF$'");
  ASSERT_NE(window, 0u) << "MuPDF never showed";
  ASSERT_NO_FATAL_FAILURE(bring_to_front(window));

  // MuPDF selects text with the right button held.
  ASSERT_NO_FATAL_FAILURE(select_by_dragging(window, {4, 50}, {396, 60}, 3, kLine));

  // A second mode over the same selection works as the first did.
  for (const char* answer : {"Pirmas.", "Antras."}) {
    SCOPED_TRACE(answer);
    ASSERT_NO_FATAL_FAILURE(bring_to_front(window));
    const json seen = press_hotkey();
    ASSERT_GE(seen.size(), 2u) << seen.dump();
    EXPECT_EQ(seen[0][1]["original"], kLine) << seen.dump();
    EXPECT_EQ(seen.back()[0], "run:done") << seen.dump();
    EXPECT_TRUE(program_->wait_clipboard_free());
    std::optional<std::string> back;
    EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == kUserClipboard; }))
        << "the clipboard holds " << ::testing::PrintToString(back);
  }
  ASSERT_EQ(gemini_streams().size(), 2u);
  for (const auto& stream : gemini_streams())
    EXPECT_EQ(json::parse(stream.body)["contents"][0]["parts"][0]["text"], "Text:\n" + kLine);
}

// Two ways of being busy: stopped while the chords come, its copies then stamped with the chords'
// times; or copying a while after each chord, stamped with the time the copy is made. The latter
// answers for the text it highlights meanwhile, and that is taken when no copy came in time.
struct BusyCase {
  const char* name;
  bool stopped;
  std::vector<std::string> options;
  bool highlight_taken;
};

void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.name;
}

class BusySource : public ViewerSourceTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusySource, CopiesMadeAfterTheCaptureGaveUpAreTakenBack) {
  const BusyCase& c = GetParam();
  const std::string selected = "Selected while the application was busy.";
  gemini_.stream().push(testing::gemini_answer_stream({"Santrauka."}, 0ms));
  source_ = std::make_unique<testing::TestAppProcess>(selected, "velorin-busy-app", c.options);
  ASSERT_TRUE(source_->started());
  bool ready = false;
  ASSERT_TRUE(pump_until([&] { return ready || (ready = source_->wait_ready(5ms)); }))
      << "the test application did not take the focus";
  ASSERT_NO_FATAL_FAILURE(bring_to_front(source_->window()));
  if (c.stopped) {
    ASSERT_EQ(kill(source_->pid(), SIGSTOP), 0);
  }

  const json seen = press_hotkey();
  ASSERT_FALSE(seen.empty());
  if (c.highlight_taken) {
    EXPECT_EQ(seen[0][1]["original"], selected) << seen.dump();
    EXPECT_EQ(seen.back()[0], "run:done") << seen.dump();
  } else {
    EXPECT_EQ(seen.back()[0], "run:error") << seen.dump();
    EXPECT_EQ(seen.back()[1]["title"], "No text selected") << seen.dump();
  }
  EXPECT_TRUE(program_->wait_clipboard_free());
  const int chords = keyboard_->copy_chords();
  EXPECT_GE(chords, 1);
  if (c.stopped) {
    ASSERT_EQ(kill(source_->pid(), SIGCONT), 0);
  }

  // It answers every chord it was sent; the user's clipboard comes back over each copy.
  EXPECT_TRUE(pump_until([&] { return source_->copies() >= chords; }, 30s))
      << source_->copies() << " of " << chords << " chords answered";
  std::optional<std::string> now;
  EXPECT_TRUE(pump_until([&] { return (now = clipboard_->read_text()) == kUserClipboard; }, 10s))
      << "the late copy stayed: the clipboard holds " << ::testing::PrintToString(now);
  EXPECT_TRUE(program_->wait_clipboard_free());
  EXPECT_EQ(clipboard_->read_text(), kUserClipboard);
  EXPECT_EQ(source_->copies(), chords);
  EXPECT_EQ(keyboard_->copy_chords(), chords) << "the program tried again";
}

INSTANTIATE_TEST_SUITE_P(Ways, BusySource,
                         ::testing::Values(BusyCase{"stopped_at_the_hotkey", true, {}, false},
                                           BusyCase{"copies_1600_ms_after_each_chord",
                                                    false,
                                                    {"--copy-after", "1600"},
                                                    true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
