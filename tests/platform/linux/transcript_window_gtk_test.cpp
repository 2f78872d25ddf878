// The real transcript window on WebKitGTK against the fake video site: the injected script
// declines the consent page, opens the transcript panel and reports; a video without captions
// and a consent page it cannot decline end as they should; a frame's forged report is ignored;
// assistive technologies are not shown the window.
#include "platform/linux/transcript_window_gtk.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "pipeline/link/transcript.h"
#include "platform/linux/main_loop.h"
#include "platform/linux/random.h"
#include "platform/system_clock.h"
#include "support/app_fixture.h"
#include "support/fake_video_site.h"
#include "support/gtk_test_support.h"

namespace velorin::linux_desktop {
namespace {

using test_support::ensure_gtk;
using test_support::pump_until;
using test_support::unlisted_beside_a_shown_window;
using velorin::testing::FakeVideoSite;

// Runs the real fetch against the fake site, with a fresh site, main loop and window set for each
// test. The order of the members matters: the windows take the loop and the site's proxy address
// when constructed, and are destroyed before both.
class TranscriptWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }

  // The fetch runs on a worker thread while this one keeps the GTK main loop turning, on which the
  // windows and their pages depend. Call it from the test thread.
  Result<LinkContent, LinkError> read(const std::string& link) {
    std::optional<Result<LinkContent, LinkError>> result;
    bool done = false;
    std::thread worker([&] {
      result.emplace(fetch_transcript(TranscriptDeps{windows, clock, random, site}, link));
      done = true;
    });
    // Running out of the 60 seconds is recorded as a failure but does not end the function: the
    // join still waits for the worker, so the result is filled when it is moved out.
    EXPECT_TRUE(pump_until([&] { return done; }, std::chrono::seconds(60)));
    worker.join();
    return std::move(*result);
  }

  FakeVideoSite video;
  GtkMainLoop loop;
  GtkTranscriptWindows windows{loop, {video.proxy()}};
  SystemClock clock;
  KernelRandom random;
  const VideoSite site = video_site(velorin::testing::test_config());
};

// The segments joined by single spaces, with none in front: "one" and "two" would give "one two".
std::string talk_text() {
  std::string text;
  for (const auto& segment : FakeVideoSite::talk_segments())
    text += (text.empty() ? "" : " ") + segment;
  return text;
}

TEST_F(TranscriptWindowTest, AWatchPageWithATranscriptPanelGivesItsTranscript) {
  const auto result = read("http://www.video.test/watch?v=talk");
  ASSERT_TRUE(result.ok()) << static_cast<int>(result.error());
  // The frame's forged report came first and was not taken.
  EXPECT_EQ(result->title,
            fmt::format("{} ({})", FakeVideoSite::kTalkTitle, FakeVideoSite::kTalkAuthor));
  EXPECT_EQ(result->text, talk_text());
  EXPECT_EQ(result->url, "http://www.video.test/watch?v=talk");
  // The fetch has closed its window by the time it returns; the test of a video without captions
  // checks the same after an error.
  EXPECT_EQ(windows.open_windows(), 0u);
  // Without this check the test would also pass if the frame had never loaded, and would then
  // prove nothing about forged reports.
  bool forger_loaded = false;
  for (const auto& address : video.requested())
    forger_loaded |= address == "http://www.video.test/forger";
  EXPECT_TRUE(forger_loaded) << "the forging frame never ran";
}

TEST_F(TranscriptWindowTest, TheConsentPageIsDeclinedAndTheVideoReadAfterIt) {
  const auto result = read("http://www.video.test/watch?v=consent");
  ASSERT_TRUE(result.ok()) << static_cast<int>(result.error());
  EXPECT_EQ(result->text, talk_text());
  const auto requested = video.requested();
  // The entries at 1 and 2 are read next, so there must be three; further requests may follow
  // them. Their order shows that the consent page came before the video.
  ASSERT_GE(requested.size(), 3u);
  EXPECT_EQ(requested[1], "http://consent.consent-site.test/m?v=consent");
  EXPECT_EQ(requested[2], "http://www.video.test/watch?v=talk");
}

TEST_F(TranscriptWindowTest, AVideoWithoutCaptionsHasNoTranscript) {
  const auto result = read("http://www.video.test/watch?v=silent");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), LinkError::NoTranscript);
  EXPECT_EQ(windows.open_windows(), 0u);
}

TEST_F(TranscriptWindowTest, TheHiddenWindowIsNotListedForAssistiveTechnologies) {
  // The window is made directly, without a fetch: a blank page and an empty script are enough,
  // since just the window's listing is tested.
  const TranscriptWindowSpec spec{.label = "yt-unlisted",
                                  .title = "Video window under test",
                                  .url = "about:blank",
                                  .width = 1280,
                                  .height = 900,
                                  .script = "",
                                  .on_navigation = [](const std::string&) { return true; }};
  ASSERT_TRUE(windows.create(spec));
  // The window is found by its title among all toplevels of the process. The list is ours to free
  // but its widgets are not, so `hidden` is borrowed and must not be used after the destroy below.
  GtkWidget* hidden = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_OFFSCREEN_WINDOW(l->data) &&
        std::string_view(gtk_window_get_title(GTK_WINDOW(l->data)) ?: "") == spec.title)
      hidden = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  ASSERT_NE(hidden, nullptr) << "no offscreen window holds the page";

  EXPECT_TRUE(unlisted_beside_a_shown_window(hidden)) << "the hidden window";
  EXPECT_TRUE(windows.destroy(spec.label));
}

TEST_F(TranscriptWindowTest, AConsentPageWithoutADecliningButtonFailsTheVideo) {
  const auto result = read("http://www.video.test/watch?v=stubborn");
  ASSERT_FALSE(result.ok());
  // The error differs from NoTranscript: the video was not reached, so nothing is known about its
  // captions.
  EXPECT_EQ(result.error(), LinkError::VideoFailed);
}

}  // namespace
}  // namespace velorin::linux_desktop
