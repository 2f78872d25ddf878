#include "pipeline/selection_source.h"

#include <gtest/gtest.h>

#include <functional>

#include "pipeline/capture.h"
#include "platform/fake/platform.h"
#include "support/app_fixture.h"
#include "support/clipboard_data.h"
#include "support/wait.h"

namespace velorin {
namespace {

using fake::FakeSourceApp;
using testing::text_data;

constexpr NativeWindow kSource = 0x600001;
constexpr NativeWindow kOtherWindow = 0x600002;  // another window of the source's program
constexpr NativeWindow kManager = 0x900001;      // a clipboard manager's own window
constexpr NativeWindow kOtherProgram = 0x800003;

void know_the_programs(fake::FakePlatform& p) {
  p.foreground.set_program(kSource, 6);
  p.foreground.set_program(kOtherWindow, 6);
  p.foreground.set_program(kManager, 9);
  p.foreground.set_program(kOtherProgram, 8);
}

// A capture of a sentence the source held as the selection, and what became of the selection
// and the clipboard before the next press: a clipboard manager that keeps the two alike took the
// selection over in answer to the capture's copy and its restore (the source's highlight gone
// with it), or the user went on. The next capture takes the same sentence again without a key
// only in the first case; otherwise it asks for a copy as ever.
TEST(SelectionSourceTest, ASelectionTakenOverByTheCapturesOwnCopyIsTakenAgainWithoutAKey) {
  const struct {
    const char* name;
    uintptr_t first_owner;  // who held the selection at the first capture
    std::function<void(fake::FakePlatform&)> then;
    NativeWindow second_source = kSource;
    bool taken_again = false;  // without a key
  } cases[] = {
      {"the manager holds what the capture put back", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kManager, "the user's clipboard"); },
       kSource, true},
      {"the manager holds the sentence", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kManager, "the sentence"); }, kSource,
       true},
      {"the source holds it still", kSource, [](fake::FakePlatform&) {}},
      {"the source holds another selection of its own", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kOtherWindow, "another sentence"); }},
      {"another program's own selection", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kOtherProgram, "elsewhere"); }},
      {"the user copied since", kSource,
       [](fake::FakePlatform& p) {
         p.clipboard.set_selection(kManager, "the user's clipboard");
         p.clipboard.set_content(text_data("copied since"), kOtherProgram);
       }},
      {"the selection was let go of", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(0, std::nullopt); }},
      {"a capture of another window", kSource,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kManager, "the user's clipboard"); },
       kOtherProgram},
      {"the source never held the selection", kOtherProgram,
       [](fake::FakePlatform& p) { p.clipboard.set_selection(kManager, "the user's clipboard"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::AppFixture f;
    fake::FakePlatform& p = f.fake;
    App& app = *f.app;
    know_the_programs(p);
    p.foreground.set_current(kSource);
    p.clipboard.set_content(text_data("the user's clipboard"));
    p.clipboard.set_selection(c.first_owner, "the sentence");
    FakeSourceApp source(p.keyboard, p.clipboard, p.clock, {FakeSourceApp::text("the sentence")});

    const Result<std::string, CaptureError> first = capture_selection(app);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "the sentence");
    testing::wait_until([&app] { return !app.clipboard_busy(); });
    const size_t chords = p.keyboard.chords().size();
    ASSERT_EQ(chords, 1u);
    c.then(p);
    p.foreground.set_current(c.second_source);

    const Result<std::string, CaptureError> second = capture_selection(app);
    ASSERT_TRUE(second) << static_cast<int>(second.error());
    EXPECT_EQ(*second, "the sentence");
    EXPECT_EQ(p.keyboard.chords().size(), c.taken_again ? chords : chords + 1);
    testing::wait_until([&app] { return !app.clipboard_busy(); });
    if (c.taken_again) {
      EXPECT_EQ(p.clipboard.content().text, "the user's clipboard") << "the clipboard was touched";
    }
  }
}

// A paste back into a window whose program held the selection at the capture replaces the text
// only while it holds it; into a window whose program never held it (a browser's address bar),
// and into any other window, it goes as ever.
TEST(SelectionSourceTest, ASelectionIsKeptOnlyWhileTheProgramThatHeldItHoldsItStill) {
  testing::AppFixture f;
  fake::FakePlatform& p = f.fake;
  App& app = *f.app;
  know_the_programs(p);
  p.clipboard.set_selection(kOtherWindow, "the sentence");
  note_selection_source(app, kSource);
  EXPECT_TRUE(selection_kept(app, kSource));
  EXPECT_TRUE(selection_kept(app, kOtherProgram));
  p.clipboard.set_selection(kManager, "the sentence");
  EXPECT_FALSE(selection_kept(app, kSource));
  EXPECT_TRUE(selection_kept(app, kOtherProgram));
  EXPECT_TRUE(selection_kept(app, 0));

  note_selection_source(app, kOtherProgram);  // held by none of its windows
  EXPECT_TRUE(selection_kept(app, kOtherProgram));
  EXPECT_TRUE(selection_kept(app, kSource));
}

}  // namespace
}  // namespace velorin
