/*
 * Tests the command that writes the result's HTML to a page in a private folder and opens it in
 * the browser. The fixture sends it through the dispatcher from a visible result window, with a
 * fake clock fixing the page's name and a fake opener recording what was opened. The files are
 * real ones in a temporary folder, so modes, links and ages are checked on disk. Failures are
 * tried both without a run and with finished, streaming and newer runs, because the run decides
 * whether the window comes back with a note.
 */
#include "commands/browser_page.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/result_pages.h"
#include "pipeline/result_relay.h"
#include "pipeline/run_events.h"
#include "support/app_fixture.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Uses lstat, so a link reports its own type instead of its target's; S_ISREG on the result
// therefore proves the page is itself a regular file. If the call fails, the test is marked failed
// and the zeroed mode 0 is returned.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

// Sets access and modification time alike, in whole seconds, and on a link itself rather than its
// target. The ASSERT leaves just this helper, so the calling test goes on after a failure here.
void set_modified(const fs::path& path, WallTime t) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
  timespec times[2] = {{since.count(), 0}, {since.count(), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(ResultPageName, IsTheLocalTimeStampToTheSecond) {
  using namespace date::literals;
  const std::pair<date::local_seconds, const char*> cases[] = {
      {date::local_days{2025_y / date::March / 14} + 9h + 30min + 5s,
       "kestrix-20250314-093005.html"},
      {date::local_days{2025_y / date::December / 31} + 23h + 59min + 59s,
       "kestrix-20251231-235959.html"},
      {date::local_days{2026_y / date::January / 1}, "kestrix-20260101-000000.html"},
  };
  // The last case is midnight on New Year's Day: month, day and time are all padded with zeros,
  // which keeps the names at one length.
  for (const auto& [local, name] : cases) EXPECT_EQ(result_page_name(local), name);
}

// The members depend on their order: pages and name are computed from f, and name is the stamp of
// the fake clock at construction. Once a test advances the clock, name no longer matches the next
// page.
class OpenInBrowser : public ::testing::Test {
 protected:
  OpenInBrowser() {
    f.register_state(Settings{});
    testing::create_window(f.fake.windows, "result");
    EXPECT_TRUE(f.fake.windows.show("result"));
  }
  CommandReply open(const std::string& html) {
    return f.call("result", "open_in_browser", {{"html", html}});
  }
  AppFixture f;
  const fs::path pages = f.fake.paths.result_pages_dir();
  const std::string name = result_page_name(f.fake.clock.wall_now());
};

TEST_F(OpenInBrowser, WritesAPrivatePageOpensItAndRemovesOldOnes) {
  // The folder must not exist yet, or the mode check below would say nothing about how the command
  // creates it.
  ASSERT_FALSE(fs::exists(pages));
  CommandReply reply = open("<h1>Santrauka ✓</h1>");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, nullptr);
  // The mask removes the file type and keeps the permission and special bits, so a setuid, setgid
  // or sticky bit would fail the check too.
  EXPECT_EQ(mode_of(pages) & 07777, 0700u);
  const fs::path page = pages / name;
  EXPECT_TRUE(S_ISREG(mode_of(page)));
  EXPECT_EQ(mode_of(page) & 07777, 0600u);
  EXPECT_EQ(read_file(page), "<h1>Santrauka ✓</h1>");
  EXPECT_EQ(f.fake.opener.opened(), std::vector<std::string>{page.string()});
  EXPECT_FALSE(f.fake.windows.window("result")->visible);

  // Both older files are put there after the first page was written, so it is the second call that
  // removes one. Their ages, 48 hours and 1 hour, lie on either side of the limit; what happens
  // between them is left open.
  const WallTime now = f.fake.clock.wall_now();
  write_file(pages / "kestrix-old.html", "two days old");
  set_modified(pages / "kestrix-old.html", now - 48h);
  write_file(pages / "kestrix-recent.html", "an hour old");
  set_modified(pages / "kestrix-recent.html", now - 1h);
  // One second gives the second page a stamp of its own. Without it the name would be taken and
  // the page would get a numbered name, which the lookup below does not expect.
  f.fake.clock.advance(1s);
  reply = open("");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_FALSE(fs::exists(pages / "kestrix-old.html"));
  EXPECT_TRUE(fs::exists(pages / "kestrix-recent.html"));
  const fs::path empty = pages / result_page_name(f.fake.clock.wall_now());
  EXPECT_NE(empty, page);
  // Empty HTML is no error: the page is created with no bytes and opened like the first.
  EXPECT_EQ(fs::file_size(empty), 0u);
  EXPECT_EQ(f.fake.opener.opened().back(), empty.string());
}

TEST_F(OpenInBrowser, NeverWritesOverOrThroughWhatAlreadyHasTheName) {
  ASSERT_TRUE(ensure_private_dir(pages));
  // Cuts off the five characters of ".html", so that a number can go before the extension.
  const std::string stem = name.substr(0, name.size() - 5);
  const fs::path outside = f.dir / "the user's file";
  write_file(outside, "keep me");
  write_file(pages / name, "an earlier page");                        // the same second
  fs::create_symlink(outside, pages / (stem + "-2.html"));            // a planted link
  // A check that follows links would take this name for free, and writing through it would create
  // the file "nowhere". The test later makes sure that no such file appeared.
  fs::create_symlink(f.dir / "nowhere", pages / (stem + "-3.html"));  // a dangling one

  const CommandReply reply = open("<p>new</p>");
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(read_file(pages / name), "an earlier page");
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_TRUE(fs::is_symlink(pages / (stem + "-2.html")));
  EXPECT_FALSE(fs::exists(f.dir / "nowhere"));
  // The plain name, -2 and -3 are all occupied, so the first free name is -4.
  const fs::path page = pages / (stem + "-4.html");
  EXPECT_EQ(read_file(page), "<p>new</p>");
  EXPECT_EQ(f.fake.opener.opened(), std::vector<std::string>{page.string()});
}

TEST_F(OpenInBrowser, AFolderThatCannotBeUsedFailsAndOpensNothing) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const fs::path elsewhere = f.dir / "elsewhere";
  const Case cases[] = {
      {"a file in the way",
       [&] {
         fs::create_directories(pages.parent_path());
         write_file(pages, "x");
       },
       pages.string() + " is not a folder"},
      {"a link in its place",
       [&] {
         fs::create_directories(elsewhere);
         fs::create_symlink(elsewhere, pages);
       },
       pages.string() + " is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. remove_all deletes a link without following it, so the
    // folder behind it survives for the last check.
    fs::remove_all(pages);
    c.arrange();
    // Shown again for each case, because the command hides the window even when it fails here,
    // with no run whose answer could be shown.
    ASSERT_TRUE(f.fake.windows.show("result"));
    const CommandReply reply = open("<p>x</p>");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    EXPECT_TRUE(f.fake.opener.opened().empty());
    EXPECT_FALSE(f.fake.windows.window("result")->visible);
  }
  // The link led here, so a page written through it would be lying in this folder.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

// A finished browser run whose page cannot be made or opened: the answer is in the result
// window after all, which says why; a newer run keeps the window as it is.
TEST_F(OpenInBrowser, AnAnswerThatCannotReachTheBrowserIsShownInTheWindowWithTheReason) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"a file where the folder belongs",
       [&] {
         fs::create_directories(pages.parent_path());
         write_file(pages, "x");
       },
       pages.string() + " is not a folder"},
      {"no program opens the page", [&] { f.fake.opener.fail_opening("no application opens it"); },
       "no application opens it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(pages);
    // The reset has to come before arrange, since the second case uses arrange to make the opener
    // fail.
    f.fake.opener.fail_opening(std::nullopt);
    c.arrange();
    emit_run_start(*f.app, 7,
                   RunRequest{.mode = Mode::Summary, .text = "the text", .place = Place::Browser});
    send_text(*f.app, 7, "**Answer**");
    // The run must be finished: the last part of this test shows that a run still streaming does
    // not bring the window back.
    send_done(*f.app, 7, {.ms = 900, .coffee = std::nullopt, .saved = {}, .rate = false});
    // Hidden beforehand, so that the window being visible afterwards is the command's doing.
    ASSERT_TRUE(f.fake.windows.hide("result"));
    const size_t before = testing::result_events(f.fake).size();

    const CommandReply reply = open("<p>Answer</p>");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
    const testing::WindowEvents sent = testing::result_events(f.fake);
    // Exactly one event more than before: the note is sent once and the answer is not sent again.
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().first, "run:note");
    EXPECT_EQ(sent.back().second,
              (ordered_json{{"message",
                             "Could not open the page in the browser \u2013 the result "
                             "is in the window (" +
                                 c.error + ")."},
                            {"runId", 7}}));
    EXPECT_TRUE(f.fake.windows.window("result")->visible) << "the answer is not shown";
    EXPECT_EQ(f.app->state().result_events.lock()->events.back().name, "run:note")
        << "a reloaded page would not say why";
    EXPECT_TRUE(f.fake.opener.opened().empty());
  }

  // The page of an earlier run fails while a newer browser run streams, or a window run has
  // started: neither is shown early nor given the earlier run's note.
  for (const Place place : {Place::Browser, Place::Window}) {
    SCOPED_TRACE(place_id(place));
    // Run 8 takes the place of run 7 and gets no send_done, so it is still under way when the page
    // fails. The opener still refuses, as the last case above arranged and nothing has reset.
    emit_run_start(*f.app, 8, RunRequest{.mode = Mode::Summary, .text = "newer", .place = place});
    send_text(*f.app, 8, "half an answ");
    ASSERT_TRUE(f.fake.windows.hide("result"));
    const size_t before = testing::result_events(f.fake).size();
    EXPECT_FALSE(open("<p>Answer</p>").ok);
    EXPECT_EQ(testing::result_events(f.fake).size(), before);
    EXPECT_FALSE(f.fake.windows.window("result")->visible);
  }
}

// Calls the writer directly, without the step that creates the folder. The missing folder is
// reported, not created, and the error ends with the system's own text.
TEST(WriteResultPage, FailsWithTheFileSystemsTextWhenTheFolderIsGone) {
  testing::TempDir dir;
  const auto page = write_result_page(dir / "missing", "kestrix-x.html", "x");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(),
            "cannot open the folder " + (dir / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace velorin
