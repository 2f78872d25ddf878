// An inline answer pasted into a real editor (Mousepad) that is busy when the paste comes: the
// editor is stopped just before the program sends Ctrl+V and let go later, as a large document
// or a loaded machine holds it up. The answer is what it pastes, or, when it comes too late,
// nothing is pasted and the result window shows the answer; the user's clipboard comes back
// either way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/app.h"
#include "core/settings.h"
#include "platform/keyboard.h"
#include "platform/linux/x11_clipboard.h"
#include "platform/platform.h"
#include "support/clipboard_data.h"
#include "support/fake_gemini.h"
#include "support/temp_dir.h"

// Last: they bring Xlib's macros.
#include "desktop/in_process_suite.h"
#include "desktop/source_apps.h"

namespace velorin::e2e {
namespace {

using testing::text_data;

constexpr const char* kBeforeText = "kas buvo i\xC5\xA1karpin\xC4\x97je \xE2\x9C\x93";
const std::string kOriginal = "Cia yra klaidingas tekstas";
const std::vector<std::string> kAnswerPieces = {"\n\xC4\x8Cia yra ",
                                                "i\xC5\xA1taisytas tekstas.\n"};
const std::string kAnswer = "\xC4\x8Cia yra i\xC5\xA1taisytas tekstas.";
constexpr const char* kWindowNote = "Could not paste \xE2\x80\x93 the result is in the window.";
// What the test types at the end of the editor's text before it saves it: the save is seen.
constexpr const char* kMark = ".";

// The state letter of a process (R, S, T for stopped, ...), from /proc.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t name_end = line.rfind(')');
  return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.ends_with('\n')) s.pop_back();
  return s;
}

// The program's keyboard, which stops the application in front (by its process id) just before
// the paste chord goes out, so the keys wait for it, and lets it go `busy` later.
class BusyAtPaste final : public Keyboard {
 public:
  explicit BusyAtPaste(Keyboard& real) : real_(real) {}
  ~BusyAtPaste() override { let_go(); }

  void stop_at_paste(pid_t pid, std::chrono::milliseconds busy) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    busy_ = busy;
  }
  bool stopped_once() const { return stopped_.load(); }
  // Lets the application go now, if it is still stopped.
  void let_go() {
    std::jthread waker;
    {
      std::lock_guard lock(mutex_);
      waker = std::move(waker_);
    }
    // Its end sends the signal that lets the application go on.
    if (waker.joinable()) waker.request_stop();
  }

  Result<KeyTime> send_chord(Chord chord) override {
    pid_t pid = 0;
    std::chrono::milliseconds busy{};
    {
      std::lock_guard lock(mutex_);
      if (chord == Chord::CtrlV && pid_ > 0 && !stopped_) std::swap(pid, pid_);
      busy = busy_;
    }
    if (pid > 0) {
      kill(pid, SIGSTOP);
      // Stopped before the keys go out, whatever the scheduler does.
      const auto end = std::chrono::steady_clock::now() + 10s;
      while (process_state(pid) != 'T' && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(1ms);
      std::lock_guard lock(mutex_);
      waker_ = std::jthread([pid, busy](std::stop_token stop) {
        std::mutex m;
        std::unique_lock wait(m);
        std::condition_variable_any().wait_for(wait, stop, busy, [] { return false; });
        kill(pid, SIGCONT);
      });
      stopped_ = true;
    }
    return real_.send_chord(chord);
  }
  ModifierState modifiers() override { return real_.modifiers(); }

 private:
  Keyboard& real_;
  std::mutex mutex_;
  pid_t pid_ = 0;
  std::chrono::milliseconds busy_{};
  std::atomic<bool> stopped_{false};
  std::jthread waker_;
};

class PasteTargetTest : public InProcessTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(wm_.ready()) << "no window manager could be started";
    ASSERT_EQ(std::system("command -v mousepad >/dev/null"), 0) << "mousepad is not installed";
    ASSERT_NO_FATAL_FAILURE(clear_data_folder());
    auto clipboard = x11::X11Clipboard::open();
    ASSERT_TRUE(clipboard) << clipboard.error();
    clipboard_ = std::move(clipboard.value());
  }
  void TearDown() override {
    if (keyboard_) keyboard_->let_go();
    editor_.reset();
    InProcessTest::TearDown();
  }

  // The program with proofreading pasted inline, its keyboard wrapped; `wrap` wraps its ports
  // further.
  void start(std::function<Platform(Platform)> wrap = {}) {
    Settings settings = onboarded_settings();
    settings.modes[Mode::Proofread].place = Place::Inline;
    testing::InProcessOptions options{.config = loopback_config(),
                                      .settings = settings,
                                      .api_key = std::string("AIza-paste-test-key")};
    options.hooks.wrap_ports = [this, wrap = std::move(wrap)](Platform ports, PlatformHost&) {
      keyboard_ = std::make_unique<BusyAtPaste>(ports.keyboard);
      Platform wrapped = replace_ports(ports, {.keyboard = keyboard_.get()});
      return wrap ? wrap(wrapped) : wrapped;
    };
    start_program(std::move(options));
    if (HasFatalFailure()) return;
    record_run_events();
  }

  // The user's text on the clipboard, the editor in front with the original selected, and the
  // proofreading hotkey pressed: the editor is stopped for `stopped` as the paste's keys go out.
  void paste_into_an_editor_stopped_for(std::chrono::milliseconds stopped) {
    start();
    if (HasFatalFailure()) return;
    gemini_.stream().push(testing::gemini_answer_stream(kAnswerPieces, 30ms));
    ASSERT_TRUE(clipboard_->write([] {
      ClipboardData d;
      d.text = kBeforeText;
      return d;
    }()));
    ASSERT_NO_FATAL_FAILURE(open_editor());
    keyboard_->stop_at_paste(editor_->pid(), stopped);
    press("ctrl+shift+8");
    ASSERT_TRUE(pump_until([&] { return keyboard_->stopped_once(); }, 30s))
        << "no paste came; events seen: " << ::testing::PrintToString(events_seen());
  }

  // Mousepad on a file holding the original, all of it selected, in front.
  void open_editor() {
    file_ = home_ / "text.txt";
    {
      std::ofstream out(file_, std::ios::binary);
      out << kOriginal;
    }
    const UserFolders folders = UserFolders::under(home_.path());
    editor_ = std::make_unique<Program>(
        std::vector<std::string>{"/usr/bin/mousepad", "--disable-server", file_.string()},
        private_environment(folders, "http://127.0.0.1:9"), home_ / "mousepad.log");
    ASSERT_TRUE(editor_->started());
    XConnection x;
    std::vector<ShownWindow> shown;
    ASSERT_TRUE(pump_until(
        [&] {
          shown = x.shown_windows_of(editor_->pid());
          return !shown.empty();
        },
        30s))
        << "mousepad showed no window";
    editor_window_ = shown.front().id;
    ASSERT_NO_FATAL_FAILURE(bring_editor_forward());
    press("ctrl+a");
  }

  void bring_editor_forward() {
    Foreground& foreground = app_->platform().foreground;
    ASSERT_TRUE(pump_until(
        [&] {
          if (foreground.current() == editor_window_) return true;
          (void)std::system(("xdotool windowactivate " + std::to_string(editor_window_)).c_str());
          pump_until([] { return false; }, 100ms);
          return foreground.current() == editor_window_;
        },
        30s))
        << "mousepad is not in front";
  }

  void press(const std::string& keys) {
    ASSERT_EQ(std::system(("xdotool key " + keys).c_str()), 0);
  }

  // What the editor holds, saved: the test's mark typed at its end, then Ctrl+S.
  std::optional<std::string> saved_text() {
    bring_editor_forward();
    press("ctrl+End period ctrl+s");
    std::string text;
    if (!pump_until([&] { return (text = file_text(file_)).ends_with(kMark); }, 30s))
      return std::nullopt;
    return text.substr(0, text.size() - std::string(kMark).size());
  }

  std::vector<std::string> events_seen() {
    std::vector<std::string> names;
    for (const json& e : page("return window.__seen;")) names.push_back(e[0]);
    return names;
  }

  // The result window shows the answer whole, with the note that it could not be pasted.
  void expect_the_answer_in_the_window() {
    ASSERT_TRUE(page_until(R"(window.__seen.some(([name]) => name === "run:done"))"))
        << "the window never showed the answer; events seen: "
        << ::testing::PrintToString(events_seen());
    EXPECT_TRUE(pump_until([&] { return visible("result"); }));
    std::vector<std::string> names;
    std::string text;
    std::string note;
    for (const json& e : page("return window.__seen;")) {
      names.push_back(e[0]);
      if (e[0] == "run:text") text += e[1]["chunk"].get<std::string>();
      if (e[0] == "run:note") note = e[1]["message"];
    }
    EXPECT_THAT(names, ::testing::ElementsAre("run:start", "run:text", "run:note", "run:done"));
    EXPECT_EQ(text, kAnswerPieces[0] + kAnswerPieces[1]);
    EXPECT_EQ(note, kWindowNote);
  }

  void expect_clipboard_back() {
    std::optional<std::string> back;
    EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == kBeforeText; }))
        << "the clipboard holds " << ::testing::PrintToString(back);
  }

  WindowManagerForTest wm_;
  std::unique_ptr<x11::X11Clipboard> clipboard_;  // the test's own, on a connection of its own
  std::unique_ptr<BusyAtPaste> keyboard_;
  testing::TempDir home_;
  std::filesystem::path file_;
  std::unique_ptr<Program> editor_;
  unsigned long editor_window_ = 0;
};

TEST_F(PasteTargetTest, AnEditorBusyWhenThePasteComesPastesTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(paste_into_an_editor_stopped_for(1200ms));
  ASSERT_TRUE(program_->wait_clipboard_free()) << "the paste never ended";
  EXPECT_EQ(saved_text(), kAnswer);
  expect_clipboard_back();
  // A pasted answer shows nothing.
  EXPECT_FALSE(visible("result"));
  EXPECT_THAT(events_seen(), ::testing::IsEmpty());
}

TEST_F(PasteTargetTest, AnEditorThatTakesTooLongGetsNothingAndTheWindowShowsTheAnswer) {
  ASSERT_NO_FATAL_FAILURE(paste_into_an_editor_stopped_for(5s));
  ASSERT_NO_FATAL_FAILURE(expect_the_answer_in_the_window());
  expect_clipboard_back();

  // The editor, let go, pastes nothing: not what the clipboard holds again.
  keyboard_->let_go();
  ASSERT_TRUE(pump_until([&] { return process_state(editor_->pid()) != 'T'; }));
  // A paste it still made would land meanwhile (the wait only gives a fault time to show).
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(saved_text(), kOriginal);
  expect_clipboard_back();
}

// ---- a paste the window never reads ---------------------------------------------------------

// The program's keyboard, whose paste keys go to a window of the test's own that holds the
// keyboard from just before them until the test lets go: the window in front never reads them,
// as a widget that does not paste would not.
class PasteKeysGoElsewhere final : public Keyboard {
 public:
  explicit PasteKeysGoElsewhere(Keyboard& real) : real_(real) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = StructureNotifyMask;
    window_ = XCreateWindow(x_.get(), x_.root(), 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapWindow(x_.get(), window_);
    XEvent mapped;
    XWindowEvent(x_.get(), window_, StructureNotifyMask, &mapped);
  }
  ~PasteKeysGoElsewhere() override { let_go(); }

  Result<KeyTime> send_chord(Chord chord) override {
    if (chord == Chord::CtrlV) {
      std::lock_guard lock(mutex_);
      if (!held_)
        held_ = XGrabKeyboard(x_.get(), window_, False, GrabModeAsync, GrabModeAsync,
                              CurrentTime) == GrabSuccess;
      XSync(x_.get(), False);
    }
    return real_.send_chord(chord);
  }
  ModifierState modifiers() override { return real_.modifiers(); }

  bool held() {
    std::lock_guard lock(mutex_);
    return held_;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    if (!held_) return;
    XUngrabKeyboard(x_.get(), CurrentTime);
    XSync(x_.get(), False);
    held_ = false;
  }

 private:
  Keyboard& real_;
  XConnection x_;
  Window window_ = 0;
  std::mutex mutex_;
  bool held_ = false;
};

class UnreadPasteTest : public PasteTargetTest {
 protected:
  void TearDown() override {
    if (keys_) keys_->let_go();
    PasteTargetTest::TearDown();
  }
  std::unique_ptr<PasteKeysGoElsewhere> keys_;
};

// The program's own paste keys never reach the editor, so the paste is given up and the answer
// shown in the window. The user's own Ctrl+V there a moment later pastes what their clipboard
// holds: only a paste of the program's keys would get nothing.
TEST_F(UnreadPasteTest, TheUsersOwnCtrlVAfterAPasteNeverReadPastesTheirClipboard) {
  ASSERT_NO_FATAL_FAILURE(start([this](Platform ports) {
    keys_ = std::make_unique<PasteKeysGoElsewhere>(ports.keyboard);
    return replace_ports(ports, {.keyboard = keys_.get()});
  }));
  gemini_.stream().push(testing::gemini_answer_stream(kAnswerPieces, 30ms));
  ASSERT_TRUE(clipboard_->write(text_data(kBeforeText)));
  ASSERT_NO_FATAL_FAILURE(open_editor());
  press("ctrl+shift+8");
  ASSERT_NO_FATAL_FAILURE(expect_the_answer_in_the_window());
  ASSERT_TRUE(keys_->held()) << "the paste keys reached the editor";
  keys_->let_go();
  expect_clipboard_back();

  ASSERT_NO_FATAL_FAILURE(bring_editor_forward());
  press("ctrl+v");
  EXPECT_EQ(saved_text(), kBeforeText) << "the user's own paste was refused";
}

// ---- two quick inline presses ----------------------------------------------------------------

// The program's foreground, which presses the hotkey once more when the first answer's paste
// brings the editor forward, and lets that paste go on once the second press's capture has sent
// its copy keys: the second press comes while the first answer is on its way, over the sentence
// still selected.
class PressAgainAtPaste final : public Foreground {
 public:
  PressAgainAtPaste(Foreground& real, const ChordCounter& chords, std::string keys)
      : real_(real), chords_(chords), keys_(std::move(keys)) {}

  NativeWindow current() override { return real_.current(); }
  std::optional<WindowProcess> process_of(NativeWindow window) override {
    return real_.process_of(window);
  }
  bool is_shell_window(NativeWindow window) override { return real_.is_shell_window(window); }
  bool is_minimized(NativeWindow window) override { return real_.is_minimized(window); }
  bool activate(NativeWindow window) override {
    if (!pressed_.exchange(true)) {
      (void)std::system(("xdotool key " + keys_).c_str());
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (chords_.copy_chords() < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    }
    return real_.activate(window);
  }
  std::optional<WindowClass> window_class(NativeWindow window) override {
    return real_.window_class(window);
  }
  bool same_program(NativeWindow a, NativeWindow b) override { return real_.same_program(a, b); }

  bool pressed() const { return pressed_.load(); }

 private:
  Foreground& real_;
  const ChordCounter& chords_;
  const std::string keys_;
  std::atomic<bool> pressed_{false};
};

class QuickInlinePressesTest : public PasteTargetTest {
 protected:
  std::unique_ptr<ChordCounter> chords_;
  std::unique_ptr<PressAgainAtPaste> foreground_;
};

// Two presses over one selection, the second while the first answer is on its way to the
// editor: the newer run stops the older paste, and the document holds the last answer, once.
TEST_F(QuickInlinePressesTest, ASecondPressStopsThePasteOnItsWayAndOnlyItsAnswerIsPasted) {
  const std::string first = "Pirmas atsakymas.";
  const std::string second = "Antras atsakymas.";
  ASSERT_NO_FATAL_FAILURE(start([this](Platform ports) {
    chords_ = std::make_unique<ChordCounter>(ports.keyboard);
    foreground_ = std::make_unique<PressAgainAtPaste>(ports.foreground, *chords_, "ctrl+shift+8");
    return replace_ports(ports, {.keyboard = chords_.get(), .foreground = foreground_.get()});
  }));
  gemini_.stream().push(testing::gemini_answer_stream({first}));
  gemini_.stream().push(testing::gemini_answer_stream({second}));
  ASSERT_TRUE(clipboard_->write(text_data(kBeforeText)));
  ASSERT_NO_FATAL_FAILURE(open_editor());
  press("ctrl+shift+8");
  ASSERT_TRUE(pump_until([&] { return chords_->paste_chords() >= 1; }, 60s))
      << "nothing was pasted; events seen: " << ::testing::PrintToString(events_seen());
  ASSERT_TRUE(foreground_->pressed());
  ASSERT_TRUE(program_->wait_clipboard_free()) << "the paste never ended";
  EXPECT_EQ(saved_text(), second);
  EXPECT_EQ(gemini_streams().size(), 2u);
  EXPECT_EQ(chords_->paste_chords(), 1);
  EXPECT_THAT(events_seen(), ::testing::IsEmpty()) << "the pasted answer shows nothing";
  expect_clipboard_back();
}

// ---- a clipboard manager that keeps the selection and the clipboard alike --------------------

enum class SyncingManager { Diodon, Clipit };

std::string manager_name(const ::testing::TestParamInfo<SyncingManager>& info) {
  return info.param == SyncingManager::Diodon ? "diodon" : "clipit";
}

// A clipboard manager with its option on that keeps the highlighted selection and the clipboard
// alike, set through its own configuration, in a home of its own; stopped with the test.
class SyncingManagerProcess {
 public:
  SyncingManagerProcess(SyncingManager kind, const std::filesystem::path& home) {
    const UserFolders folders = UserFolders::under(home);
    auto env = private_environment(folders, "http://127.0.0.1:9");
    // Its settings in a file of its home, not in the session's settings service.
    env.emplace_back("GSETTINGS_BACKEND", "keyfile");
    std::vector<std::string> argv;
    if (kind == SyncingManager::Diodon) {
      Program set({"/usr/bin/gsettings", "set", "net.launchpad.Diodon.clipboard",
                   "synchronize-clipboards", "true"},
                  env, home / "gsettings.log");
      configured_ = set.wait_exit(30s) == 0;
      argv = {"/usr/bin/diodon"};
    } else {
      std::filesystem::create_directories(folders.config / "clipit");
      std::ofstream rc(folders.config / "clipit" / "clipitrc");
      rc << "[rc]\nsynchronize=true\n";
      configured_ = static_cast<bool>(rc);
      // The package's own launcher only says that the program is deprecated.
      argv = {"/usr/bin/clipit.real", "--no-icon"};
    }
    if (configured_) program_ = std::make_unique<Program>(argv, env, home / "manager.log");
  }
  bool started() const { return configured_ && program_ && program_->started(); }

 private:
  bool configured_ = false;
  std::unique_ptr<Program> program_;
};

// The program's clipboard, which holds the paste back once it has put the answer there until
// the manager has taken the highlighted selection from the editor (at once where it did so
// after the capture): the manager's claim lands before the paste's keys, as it does now and
// then by itself.
class SelectionTakenBeforeTheKeys final : public Clipboard {
 public:
  SelectionTakenBeforeTheKeys(Clipboard& real, Foreground& foreground, std::string answer)
      : real_(real), foreground_(foreground), answer_(std::move(answer)) {}
  void watch(NativeWindow editor) { editor_.store(editor); }

  uint32_t sequence_number() override { return real_.sequence_number(); }
  std::optional<std::string> read_text() override { return real_.read_text(); }
  std::optional<std::string> read_foreign_text() override { return real_.read_foreign_text(); }
  std::optional<std::string> read_png() override { return real_.read_png(); }
  std::optional<std::string> read_dib() override { return real_.read_dib(); }
  Status<> clear() override { return real_.clear(); }
  Status<> write(const ClipboardData& data) override {
    Status<> written = real_.write(data);
    const NativeWindow editor = editor_.load();
    if (written && editor != 0 && data.text == answer_) {
      const auto end = std::chrono::steady_clock::now() + 30s;
      while (foreground_.same_program(real_.selection_owner(), editor) &&
             std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
    }
    return written;
  }
  uint32_t text_reads(uintptr_t reader) override { return real_.text_reads(reader); }
  void withhold_text(uintptr_t reader, KeyTime chord, std::chrono::milliseconds limit) override {
    real_.withhold_text(reader, chord, limit);
  }
  uint32_t wait_for_change(uint32_t since, velorin::Clock& clock, Duration limit,
                           std::stop_token stop) override {
    return real_.wait_for_change(since, clock, limit, std::move(stop));
  }
  uintptr_t owner() override { return real_.owner(); }
  uintptr_t selection_owner() override { return real_.selection_owner(); }
  std::optional<std::string> read_selection_text() override { return real_.read_selection_text(); }
  void hand_over(const std::filesystem::path& keeper) override { real_.hand_over(keeper); }

 private:
  Clipboard& real_;
  Foreground& foreground_;
  const std::string answer_;
  std::atomic<NativeWindow> editor_{0};
};

class SyncingManagerTest : public PasteTargetTest,
                           public ::testing::WithParamInterface<SyncingManager> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(PasteTargetTest::SetUp());
    const char* program = GetParam() == SyncingManager::Diodon ? "diodon" : "clipit.real";
    ASSERT_EQ(std::system(("command -v " + std::string(program) + " >/dev/null").c_str()), 0)
        << program << " is not installed";
    manager_ = std::make_unique<SyncingManagerProcess>(GetParam(), manager_home_.path());
    ASSERT_TRUE(manager_->started());
  }
  void TearDown() override {
    PasteTargetTest::TearDown();
    manager_.reset();
  }

  // Once the manager puts every new copy into the highlighted selection as well, the user's
  // text on the clipboard and in the selection.
  void wait_until_the_manager_syncs() {
    int probe = 0;
    ASSERT_TRUE(pump_until(
        [&] {
          const std::string text = "probe " + std::to_string(++probe);
          return clipboard_->write(text_data(text)) &&
                 pump_until([&] { return clipboard_->read_selection_text() == text; }, 1s);
        },
        60s))
        << "the manager never took a copy into the selection";
    ASSERT_TRUE(clipboard_->write(text_data(kBeforeText)));
    ASSERT_TRUE(pump_until([&] { return clipboard_->read_selection_text() == kBeforeText; }));
  }

  // The editor in front with the original selected, its program holding the selection once the
  // manager has done with it.
  void open_editor_beside_the_manager() {
    ASSERT_NO_FATAL_FAILURE(open_editor());
    // clipit copies the new selection to the clipboard too.
    if (GetParam() == SyncingManager::Clipit) {
      ASSERT_TRUE(pump_until([&] { return clipboard_->read_text() == kOriginal; }));
    }
    ASSERT_TRUE(pump_until([&] {
      return app_->platform().foreground.same_program(clipboard_->selection_owner(), editor_window_);
    })) << "the editor does not hold the selection";
  }

  testing::TempDir manager_home_;
  std::unique_ptr<SyncingManagerProcess> manager_;
  std::unique_ptr<SelectionTakenBeforeTheKeys> syncing_clipboard_;
};

// The manager takes the highlighted selection over after the capture's copy or the answer's
// claim, and the editor drops its highlight with it: Ctrl+V would put the answer beside the
// sentence. The answer is shown in the window instead, the document left as it was.
TEST_P(SyncingManagerTest, AnInlineAnswerWhoseSelectionWasTakenOverIsShownInTheWindow) {
  ASSERT_NO_FATAL_FAILURE(start([this](Platform ports) {
    syncing_clipboard_ =
        std::make_unique<SelectionTakenBeforeTheKeys>(ports.clipboard, ports.foreground, kAnswer);
    return replace_ports(ports, {.clipboard = syncing_clipboard_.get()});
  }));
  gemini_.stream().push(testing::gemini_answer_stream(kAnswerPieces, 30ms));
  ASSERT_NO_FATAL_FAILURE(wait_until_the_manager_syncs());
  ASSERT_NO_FATAL_FAILURE(open_editor_beside_the_manager());
  syncing_clipboard_->watch(editor_window_);
  const std::optional<std::string> before = clipboard_->read_text();

  press("ctrl+shift+8");
  ASSERT_NO_FATAL_FAILURE(expect_the_answer_in_the_window())
      << "the editor holds " << ::testing::PrintToString(saved_text());
  ASSERT_TRUE(program_->wait_clipboard_free());
  EXPECT_EQ(saved_text(), kOriginal);
  std::optional<std::string> back;
  EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == before; }))
      << "the clipboard holds " << ::testing::PrintToString(back);
}

// The manager takes the selection over after the first press's copy, and the editor drops its
// highlight: the presses that follow over the same sentence still take it, each sending its
// own request, and the window ends with the last answer. The presses after the first are made
// as a user's quick presses are, with the result window in front (it takes the focus as its
// run starts): the program brings the editor back itself.
TEST_P(SyncingManagerTest, EachOfThreePressesOverOneSelectionSendsItsOwnRequest) {
  Settings settings = onboarded_settings();
  testing::InProcessOptions options{.config = loopback_config(),
                                    .settings = settings,
                                    .api_key = std::string("AIza-paste-test-key")};
  ASSERT_NO_FATAL_FAILURE(start_program(std::move(options)));
  ASSERT_NO_FATAL_FAILURE(record_run_events());
  const std::vector<std::string> answers = {"Pirmas.", "Antras.", "Trecias."};
  for (const std::string& answer : answers)
    gemini_.stream().push(testing::gemini_answer_stream({answer}));
  ASSERT_NO_FATAL_FAILURE(wait_until_the_manager_syncs());
  ASSERT_NO_FATAL_FAILURE(open_editor_beside_the_manager());
  const std::optional<std::string> before = clipboard_->read_text();

  ASSERT_NO_FATAL_FAILURE(bring_editor_forward());
  for (size_t n = 1; n <= answers.size(); ++n) {
    if (n > 1) {
      ASSERT_TRUE(pump_until([&] {
        const Result<NativeWindow> result = app_->platform().windows.native_handle("result");
        return result && *result == app_->platform().foreground.current();
      })) << "the result window never came to the front";
    }
    ASSERT_TRUE(program_->wait_clipboard_free());
    press("ctrl+shift+1");
    ASSERT_TRUE(pump_until([&] { return gemini_streams().size() >= n; }))
        << "press " << n
        << " sent no request; events seen: " << ::testing::PrintToString(events_seen());
  }
  for (const testing::RecordedRequest& request : gemini_streams())
    EXPECT_NE(request.body.find(kOriginal), std::string::npos) << request.body;
  const std::string last =
      "window.__seen.some(([name, payload]) => name === \"run:text\" && "
      "payload.chunk === \"" +
      answers.back() + "\")";
  EXPECT_TRUE(page_until(last)) << ::testing::PrintToString(events_seen());
  EXPECT_THAT(events_seen(), ::testing::Not(::testing::Contains("run:error")));
  std::optional<std::string> back;
  EXPECT_TRUE(pump_until([&] { return (back = clipboard_->read_text()) == before; }))
      << "the clipboard holds " << ::testing::PrintToString(back);
}

INSTANTIATE_TEST_SUITE_P(Managers, SyncingManagerTest,
                         ::testing::Values(SyncingManager::Diodon, SyncingManager::Clipit),
                         manager_name);

}  // namespace
}  // namespace velorin::e2e
