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

// A one-page PDF of 400 x 100 points with kLine in Helvetica, 24 points high, 40 up from the
// bottom.
std::string one_line_pdf() {
  const std::string content = "BT /F1 24 Tf 20 40 Td (" + kLine + ") Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 100] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

class ViewerSourceTest : public SourceAppSuite {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ClipboardSuite::SetUp());
    ASSERT_NO_FATAL_FAILURE(start_counting_chords(onboarded_settings(), "AIza-viewer-test-key"));
    ClipboardData before;
    before.text = kUserClipboard;
    ASSERT_TRUE(clipboard_->write(before));
  }

  static void xdotool(const std::string& args) {
    ASSERT_EQ(std::system(("xdotool " + args).c_str()), 0) << args;
  }

  void bring_to_front(unsigned long window) {
    Foreground& foreground = app_->platform().foreground;
    ASSERT_TRUE(pump_until([&] {
      if (foreground.current() == window) return true;
      xdotool("windowactivate " + std::to_string(window));
      return pump_until([&] { return foreground.current() == window; }, 1s);
    })) << "the window is not in front";
  }

  // Presses the summary's hotkey and returns the events of the run it showed.
  json press_hotkey() {
    EXPECT_EQ(page("window.__seen = []; return true;"), true);
    xdotool("key ctrl+shift+1");
    EXPECT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done" ||
                                                          name === "run:error"))"))
        << "the hotkey showed nothing";
    return page("return window.__seen;");
  }

  testing::TempDir dir_;
};

TEST_F(ViewerSourceTest, ALineSelectedInMuPdfIsTakenEachTime) {
  gemini_.stream().push(testing::gemini_answer_stream({"Pirmas."}, 0ms));
  gemini_.stream().push(testing::gemini_answer_stream({"Antras."}, 0ms));
  testing::write_file(dir_ / "castle.pdf", one_line_pdf());
  DesktopProgram viewer({"mupdf", "-r", "72", (dir_ / "castle.pdf").string()});
  ASSERT_TRUE(viewer.started());
  const unsigned long window = DesktopProgram::find_window("--class '^MuPDF$'");
  ASSERT_NE(window, 0u) << "MuPDF never showed";
  ASSERT_NO_FATAL_FAILURE(bring_to_front(window));

  // MuPDF selects text with the right button held.
  std::optional<std::string> selected;
  ASSERT_TRUE(pump_until([&] {
    xdotool("mousemove --window " + std::to_string(window) +
            " 4 50 mousedown 3 mousemove --window " + std::to_string(window) +
            " 200 55 mousemove --window " + std::to_string(window) + " 396 60 mouseup 3");
    return pump_until([&] { return (selected = clipboard_->read_selection_text()) == kLine; }, 2s);
  })) << "the line was never selected: "
      << ::testing::PrintToString(selected);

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
// times; or copying a while after each chord, stamped with the time the copy is made.
struct BusyCase {
  const char* name;
  bool stopped;
  std::vector<std::string> options;
};

void PrintTo(const BusyCase& c, std::ostream* out) {
  *out << c.name;
}

class BusySource : public ViewerSourceTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusySource, CopiesMadeAfterTheCaptureGaveUpAreTakenBack) {
  const BusyCase& c = GetParam();
  source_ = std::make_unique<testing::TestAppProcess>("Selected while the application was busy.",
                                                      "velorin-busy-app", c.options);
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
  EXPECT_EQ(seen.back()[0], "run:error") << seen.dump();
  EXPECT_EQ(seen.back()[1]["title"], "No text selected") << seen.dump();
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

INSTANTIATE_TEST_SUITE_P(
    Ways, BusySource,
    ::testing::Values(BusyCase{"stopped_at_the_hotkey", true, {}},
                      BusyCase{"copies_1600_ms_after_each_chord", false, {"--copy-after", "1600"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velorin::e2e
