/*
 * Follows the menu from its opening to the run of the picked mode, in an app built on fakes. A
 * hotkey, the tray, a screen area or a link fills the menu session, show_mode_menu announces it to
 * the menu page, and run_picked_mode consumes it and starts a run, shows a notice or first asks
 * about the clipboard. The tests read the events sent to the menu and result pages, pumping the
 * fake main loop until they arrive. Within a test the session, the settings and the event lists
 * are shared by all its steps, so events are counted from a position noted beforehand.
 */
#include "pipeline/menu.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/app.h"
#include "core/mode_suggestion.h"
#include "pipeline/mode_hotkey.h"
#include "pipeline/snip.h"
#include "support/app_fixture.h"
#include "support/scripted_http.h"
#include "support/stream_fixture.h"

namespace velorin {
namespace {

using namespace std::chrono_literals;
using fake::FakeSourceApp;

constexpr NativeWindow kMenuSource = 0x5150;

// Gets the scam mode suggested. It also contains a link, yet the payload's link flag stays false
// for it; the flag is expected for a text that is nothing but a link.
const std::string kScamText = "URGENT: your account is suspended, https://b.example";

// Builds the expected payload with the same menu_open_json the program uses, so the table checks
// the values, while MenuPayload below pins the written form. A null pointer means no mode; any
// other key must be a valid one, because the parse result is dereferenced unchecked.
ordered_json open_payload(std::optional<std::string> preview, bool ask, const char* pending,
                          bool image, bool link, const char* suggest) {
  return menu_open_json(MenuOpen{
      preview, ask, pending ? std::optional<Mode>(*parse_mode_key(pending)) : std::nullopt, image,
      link, suggest ? std::optional<Mode>(*parse_mode_key(suggest)) : std::nullopt});
}

class MenuRoads : public ::testing::Test {
 public:
  MenuRoads() {
    f.register_state();
    for (const char* label : {"result", "menu", "snip"})
      testing::create_window(f.fake.windows, label);
    f.fake.foreground.set_process(kMenuSource, {77, false, false});
    for (const char* label : {"result", "menu", "snip"})
      f.fake.foreground.set_process(*f.fake.windows.native_handle(label), {1, false, true});
  }
  // Members are destroyed in reverse order, so source would go before f. Ending the app here lets
  // its capture threads finish while the source and the fakes still exist.
  ~MenuRoads() override { f.app.reset(); }

  void select(std::optional<std::string> text) {
    // Without this the new source would be built while the old one still exists, with both on the
    // same keyboard and clipboard.
    source.reset();
    source = std::make_unique<FakeSourceApp>(
        f.fake.keyboard, f.fake.clipboard, f.fake.clock,
        FakeSourceApp::Script{text ? FakeSourceApp::text(*text) : ClipboardData{}, {}, 30ms});
  }
  // The number n counts from the start of the test, not from the last call, and the whole list is
  // returned.
  std::vector<std::pair<std::string, ordered_json>> menu_events(size_t n) {
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] {
      return f.fake.pages.events_of("menu").size() >= n;
    })) << "waited for menu event "
        << n;
    return f.fake.pages.events_of("menu");
  }
  // The result window's first `count` events since `before`: a run's start, or a notice's
  // start and error.
  testing::WindowEvents run_events(size_t before, size_t count) {
    EXPECT_TRUE(f.fake.main_loop.pump_until([&] {
      auto events = f.fake.pages.events_of("result");
      return events.size() >= before + count;
    }));
    auto events = f.fake.pages.events_of("result");
    events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
    return events;
  }
  AppState& state() { return f.app->state(); }

  // Declared before f, whose initializer already uses it.
  std::shared_ptr<testing::ScriptedHttp> http = std::make_shared<testing::ScriptedHttp>();
  testing::AppFixture f{http};
  std::unique_ptr<FakeSourceApp> source;
};

struct Pick {
  Mode mode;
  bool use_clipboard = false;
  bool stop_asking = false;
};

// One way into the menu with what must come of it. An image road has an empty original and not
// nullopt, because a run does start there, only without text.
struct Road {
  const char* name;
  std::function<void(MenuRoads&)> open;
  ordered_json payload;
  Pick pick;
  // The clipboard question: the second opening and the pick that answers it.
  std::optional<ordered_json> question;
  std::optional<Pick> answer;
  // What runs: the text and the place announced, or nullopt for "No text selected".
  std::optional<std::string> original;
  const char* place = "window";
  bool image = false;
};

TEST_F(MenuRoads, EveryRoadOpensTheMenuAndItsPickRunsTheRightInput) {
  // Arranges what a click on the tray finds. With remembered at 0 there is no window to copy from,
  // which leaves the clipboard; when the remembered window does have a selection, that wins over
  // the clipboard text.
  auto tray = [](NativeWindow remembered, std::optional<std::string> selection,
                 std::optional<std::string> clipboard, bool ask) {
    return [=](MenuRoads& t) {
      t.state().settings.lock()->ask_clipboard = ask;
      t.state().last_foreign_window.store(remembered);
      t.select(selection);
      t.f.fake.clipboard.set_content(ClipboardData{clipboard, {}, {}});
      open_menu_from_tray(*t.f.app);
    };
  };
  // An image cannot be answered inline, so a mode set to Inline is announced in the window, while
  // Browser is kept.
  auto snip = [](Mode mode, Place place) {
    return [=](MenuRoads& t) {
      t.state().settings.lock()->modes[mode].place = place;
      // A selection captured before is dropped by the capture.
      t.state().menu_session.lock()->captured_text = "earlier selection";
      capture_snip(*t.f.app, Rect{10, 10, 40, 30});
    };
  };
  // The outer spaces are there on purpose: the preview is trimmed, but the run must get the text
  // unchanged.
  const std::string clip = "  Clipboard words,\n kept whole  ";
  // With the question on, picking a mode for clipboard text starts no run yet. The menu opens a
  // second time with the preview and the picked mode as pendingMode, and the second pick decides:
  // use_clipboard true runs the text, false ends in the notice that no text is selected. With the
  // question off the first pick runs the text directly.
  const Road roads[] = {
      {"hotkey over a selection",
       [](MenuRoads& t) {
         t.select(kScamText);
         t.f.fake.foreground.set_current(kMenuSource);
         on_menu_hotkey(*t.f.app);
       },
       open_payload(std::nullopt, true, nullptr, false, false, "scam"),
       {Mode::Summary},
       {},
       {},
       kScamText},
      {"hotkey with nothing selected",
       [](MenuRoads& t) {
         t.select(std::nullopt);
         t.f.fake.foreground.set_current(kMenuSource);
         on_menu_hotkey(*t.f.app);
       },
       open_payload(std::nullopt, true, nullptr, false, false, nullptr),
       {Mode::Summary},
       {},
       {},
       std::nullopt},
      {"tray, the remembered window has a selection",
       tray(kMenuSource, "Words in the source", "clipboard text", true),
       open_payload(std::nullopt, true, nullptr, false, false, nullptr),
       {Mode::Translate},
       {},
       {},
       "Words in the source"},
      {"tray, clipboard text, the question on",
       tray(0, std::nullopt, clip, true),
       open_payload(std::nullopt, true, nullptr, false, false, nullptr),
       {Mode::Scam},
       open_payload("Clipboard words,\n kept whole", true, "scam", false, false, nullptr),
       Pick{Mode::Scam, true, true},
       clip},
      {"tray, clipboard text, the question off",
       tray(0, std::nullopt, clip, false),
       open_payload(std::nullopt, false, nullptr, false, false, nullptr),
       {Mode::Scam},
       {},
       {},
       clip},
      {"tray, clipboard text, the question declined",
       tray(0, std::nullopt, clip, true),
       open_payload(std::nullopt, true, nullptr, false, false, nullptr),
       {Mode::Scam},
       open_payload("Clipboard words,\n kept whole", true, "scam", false, false, nullptr),
       Pick{Mode::Scam, false, false},
       std::nullopt},
      {"tray, an empty clipboard",
       tray(kMenuSource, std::nullopt, std::nullopt, true),
       open_payload(std::nullopt, true, nullptr, false, false, nullptr),
       {Mode::Summary},
       {},
       {},
       std::nullopt},
      {"a screen area, a mode set to inline",
       snip(Mode::Proofread, Place::Inline),
       open_payload(std::nullopt, true, nullptr, true, false, nullptr),
       {Mode::Proofread},
       {},
       {},
       "",
       "window",
       true},
      {"a screen area, a mode set to the browser",
       snip(Mode::Explain, Place::Browser),
       open_payload(std::nullopt, true, nullptr, true, false, nullptr),
       {Mode::Explain},
       {},
       {},
       "",
       "browser",
       true},
      {"a link entered over a selection",
       [](MenuRoads& t) {
         t.select("Some selected words here");
         t.f.fake.foreground.set_current(kMenuSource);
         const size_t before = t.f.fake.pages.events_of("menu").size();
         on_menu_hotkey(*t.f.app);
         // Waits until the hotkey's capture has finished, because it would otherwise write its own
         // text over the link set next.
         t.menu_events(before + 1);
         // What the link command leaves behind, then the menu is prepared again.
         t.state().menu_session.lock()->captured_text = "https://example.com/article";
         show_mode_menu(*t.f.app, std::nullopt, std::nullopt);
       },
       open_payload(std::nullopt, true, nullptr, false, true, nullptr),
       {Mode::Summary},
       {},
       {},
       "https://example.com/article"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    ASSERT_TRUE(f.fake.windows.hide("menu"));
    const size_t opened = f.fake.pages.events_of("menu").size();
    const size_t results = f.fake.pages.events_of("result").size();
    road.open(*this);
    const bool link_road = std::string_view(road.name).starts_with("a link");
    auto events = menu_events(opened + (link_road ? 2 : 1));
    ASSERT_EQ(events.back().first, "menu:open");
    // Compared as written text, so the order of the keys counts too.
    EXPECT_EQ(events.back().second.dump(), road.payload.dump());

    run_picked_mode(*f.app, road.pick.mode, road.pick.use_clipboard, road.pick.stop_asking);
    if (road.question) {
      events = menu_events(opened + 2);
      EXPECT_EQ(events.back().second.dump(), road.question->dump());
      run_picked_mode(*f.app, road.answer->mode, road.answer->use_clipboard,
                      road.answer->stop_asking);
    }
    auto ran = run_events(results, road.original ? 1 : 2);
    ASSERT_FALSE(ran.empty());
    ASSERT_EQ(ran[0].first, "run:start");
    const Mode mode = road.answer ? road.answer->mode : road.pick.mode;
    EXPECT_EQ(ran[0].second["mode"], std::string(mode_id(mode)));
    if (road.original) {
      EXPECT_EQ(ran[0].second["original"], *road.original);
      EXPECT_EQ(ran[0].second["place"], road.place);
      EXPECT_EQ(state().current_run.copy()->asked.image.has_value(), road.image);
    } else {
      ASSERT_EQ(ran.size(), 2u);
      EXPECT_EQ(ran[1].second["kind"], "nothing_selected");
      EXPECT_EQ(ran[1].second["title"], kNoTextTitle);
    }
    EXPECT_FALSE(f.fake.windows.window("menu")->visible) << "a pick hides the menu";
    // Every pick consumes the whole input.
    const MenuSession left = state().menu_session.copy();
    EXPECT_EQ(left.captured_text, std::nullopt);
    EXPECT_EQ(left.pending_clipboard, std::nullopt);
    EXPECT_FALSE(left.image_pending);
    EXPECT_FALSE(left.from_tray);
    // The pick has switched the setting off for good. It goes back on because the hotkey, screen
    // area and link roads do not set it themselves and expect askClipboard to be true.
    if (road.answer && road.answer->stop_asking) {
      EXPECT_FALSE(settings_snapshot(state()).ask_clipboard);
      state().settings.lock()->ask_clipboard = true;
    }
    // The screen area roads do not call select, so an earlier source would otherwise still be
    // there to answer a copy.
    source.reset();
  }
}

// The parked clipboard text serves as a marker: a second press that prepared the menu anew would
// replace it, copy again, send a second event or make the menu itself the target window.
TEST_F(MenuRoads, AHotkeyOverTheShownMenuOnlyBringsItForward) {
  select("Words");
  f.fake.foreground.set_current(kMenuSource);
  on_menu_hotkey(*f.app);
  menu_events(1);
  const size_t copies = source->copies();
  f.fake.foreground.set_current(*f.fake.windows.native_handle("menu"));
  state().menu_session.lock()->pending_clipboard = "parked";
  on_menu_hotkey(*f.app);
  f.fake.main_loop.run_pending();
  EXPECT_TRUE(f.fake.windows.window("menu")->visible);
  EXPECT_EQ(f.fake.pages.events_of("menu").size(), 1u);
  EXPECT_EQ(source->copies(), copies);
  EXPECT_EQ(state().menu_session.copy().pending_clipboard, "parked") << "the state was touched";
  EXPECT_EQ(state().target_window.load(), kMenuSource);
}

TEST_F(MenuRoads, APausedProgramOpensNothing) {
  state().paused = true;
  select("Words");
  f.fake.foreground.set_current(kMenuSource);
  f.fake.desktop.set_pointer(Point{10, 10});
  on_menu_hotkey(*f.app);
  open_menu_from_tray(*f.app);
  begin_snip(*f.app);
  // Ending the app waits for its capture threads, so a copy started by mistake would have pressed
  // its keys by the time the fakes are checked.
  f.app.reset();
  EXPECT_TRUE(f.fake.pages.events_of("menu").empty());
  EXPECT_TRUE(f.fake.pages.events_of("snip").empty());
  EXPECT_TRUE(f.fake.keyboard.chords().empty());
  EXPECT_EQ(f.executor.pending(), 0u) << "a warm-up was spawned";
}

TEST_F(MenuRoads, TheSuggestionFollowsItsSettingAndNeverComesWithAnImage) {
  struct Case {
    bool setting;
    bool image;
    const char* suggest;
  };
  for (const Case& c :
       {Case{true, false, "scam"}, Case{false, false, nullptr}, Case{true, true, nullptr}}) {
    SCOPED_TRACE(::testing::Message() << c.setting << c.image);
    state().settings.lock()->suggest_mode = c.setting;
    {
      // The braces around this release the lock before show_mode_menu needs the session.
      auto session = state().menu_session.lock();
      session->captured_text = kScamText;
      session->image_pending = c.image;
    }
    const size_t n = f.fake.pages.events_of("menu").size();
    show_mode_menu(*f.app, std::nullopt, std::nullopt);
    const auto payload = menu_events(n + 1).back().second;
    EXPECT_EQ(payload["suggest"], c.suggest ? ordered_json(c.suggest) : ordered_json());
  }
}

// The input starts with two spaces and an em space, so trimming has to know Unicode spaces and not
// just ASCII ones. The 160 characters are counted after it.
TEST(MenuPreview, TrimsAndKeepsTheFirst160Characters) {
  const std::string long_text = "  \u2003" + std::string(500, 'a') + "\n";
  EXPECT_EQ(clip_preview(long_text), std::string(160, 'a'));
  std::string lt;
  for (int i = 0; i < 170; ++i) lt += "ž";
  // Each ž takes two bytes in UTF-8, so 160 of the 170 characters make 320 bytes.
  EXPECT_EQ(clip_preview(lt).size(), 320u) << "characters, not bytes";
  EXPECT_EQ(clip_preview(" short "), "short");
}

// Absent values are written as null and not left out, and a default MenuOpen has the clipboard
// question on. Modes appear under their stored keys, so Translate is written as vertimas.
TEST(MenuPayload, KeysInOrderAndNullsWritten) {
  EXPECT_EQ(menu_open_json(MenuOpen{}).dump(),
            R"({"clipPreview":null,"askClipboard":true,"pendingMode":null,"image":false,)"
            R"("link":false,"suggest":null})");
  EXPECT_EQ(menu_open_json(MenuOpen{"x", false, Mode::Translate, true, true, Mode::Scam}).dump(),
            R"({"clipPreview":"x","askClipboard":false,"pendingMode":"vertimas","image":true,)"
            R"("link":true,"suggest":"scam"})");
}

}  // namespace
}  // namespace velorin
