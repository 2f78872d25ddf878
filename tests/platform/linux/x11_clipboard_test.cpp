#include "platform/linux/x11_clipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <thread>

#include "base/dib.h"
#include "base/image_codec.h"
#include "platform/linux/raw_x_client.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/system_clock.h"

namespace velorin::x11 {
namespace {

using namespace std::chrono_literals;
using testing::RawXClient;

std::unique_ptr<X11Clipboard> open_clipboard(std::chrono::milliseconds read_timeout = 1000ms) {
  auto opened = X11Clipboard::open({.display = {}, .read_timeout = read_timeout});
  EXPECT_TRUE(opened) << (opened ? "" : opened.error());
  return opened ? std::move(*opened) : nullptr;
}

ClipboardData text_data(std::string text) {
  ClipboardData d;
  d.text = std::move(text);
  return d;
}

RgbaImage test_image() {
  RgbaImage image{{}, 5, 3};
  for (uint8_t i = 0; i < 15; ++i) image.pixels.insert(image.pixels.end(), {i, 2, 200, 128});
  return image;
}

// CLIPBOARD's text as another program reads it: Tk, in a process of its own. Nothing when it was
// refused.
std::optional<std::string> read_in_another_program() {
  FILE* out = popen(
      "python3 -c 'import sys, tkinter; root = tkinter.Tk(); root.withdraw(); "
      "sys.stdout.write(root.clipboard_get())' 2>/dev/null",
      "r");
  if (!out) return std::nullopt;
  std::string text;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
  if (pclose(out) != 0) return std::nullopt;
  return text;
}

class X11ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writer = open_clipboard();
    reader = open_clipboard();
    ASSERT_TRUE(writer && reader);
    ASSERT_TRUE(raw.connected());
  }
  std::unique_ptr<X11Clipboard> writer;
  std::unique_ptr<X11Clipboard> reader;  // another connection: another program, to X
  RawXClient raw;
};

TEST_F(X11ClipboardTest, TextWrittenOnOneConnectionIsReadOnAnother) {
  const std::string text = "Grüße, ☃ — line one\nline two\t";
  ASSERT_TRUE(writer->write(text_data(text)));
  EXPECT_EQ(reader->read_text(), text);
  EXPECT_FALSE(reader->read_png());
  EXPECT_FALSE(reader->read_dib());
  // The owner reads its own content without asking itself.
  EXPECT_EQ(writer->read_text(), text);

  ASSERT_TRUE(writer->write(text_data("")));
  EXPECT_EQ(reader->read_text(), "") << "an empty text is still a text";
}

TEST_F(X11ClipboardTest, OffersTheStandardTargetsAndLatin1ForString) {
  // Latin-1's last character, the first beyond it, and three- and four-byte characters.
  ASSERT_TRUE(writer->write(text_data("café ÿĀ☃😀")));
  const auto targets = raw.convert(raw.atom("TARGETS"), 2s);
  ASSERT_TRUE(targets);
  EXPECT_EQ(targets->type, XA_ATOM);
  std::vector<std::string> names;
  for (Atom a : targets->atoms) names.push_back(raw.atom_name(a));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"STRING", "TARGETS", "TEXT", "TIMESTAMP",
                                             "UTF8_STRING", "text/plain;charset=utf-8"}));

  const auto utf8 = raw.convert(raw.atom("UTF8_STRING"), 2s);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(raw.atom_name(utf8->type), "UTF8_STRING");
  EXPECT_EQ(utf8->bytes, "café ÿĀ☃😀");
  const auto latin1 = raw.convert(XA_STRING, 2s);
  ASSERT_TRUE(latin1);
  EXPECT_EQ(latin1->type, XA_STRING);
  EXPECT_EQ(latin1->bytes, "caf\xe9 \xff???");
  EXPECT_FALSE(raw.convert(raw.atom("image/png"), 2s)) << "a form we do not hold is refused";
}

TEST_F(X11ClipboardTest, ImagesTravelAsImagePngAndImageBmp) {
  const RgbaImage image = test_image();
  ClipboardData data;
  data.png = *encode_png(image);
  data.dib = *encode_dib_v5(image);
  ASSERT_TRUE(writer->write(data));

  EXPECT_EQ(reader->read_png(), data.png);
  EXPECT_EQ(reader->read_dib(), data.dib);
  EXPECT_FALSE(reader->read_text());

  // Other programs get a BMP file: the file header, then the bitmap.
  const auto bmp = raw.convert(raw.atom("image/bmp"), 2s);
  ASSERT_TRUE(bmp);
  EXPECT_EQ(raw.atom_name(bmp->type), "image/bmp");
  EXPECT_EQ(bmp->bytes.substr(0, 2), "BM");
  EXPECT_EQ(bmp->bytes.substr(14), *data.dib);
  const auto targets = raw.convert(raw.atom("TARGETS"), 2s);
  ASSERT_TRUE(targets);
  std::vector<std::string> names;
  for (Atom a : targets->atoms) names.push_back(raw.atom_name(a));
  EXPECT_NE(std::find(names.begin(), names.end(), "image/png"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "UTF8_STRING"), names.end());
}

TEST_F(X11ClipboardTest, LargeTextGoesInPiecesAndArrivesWhole) {
  std::string text;
  text.reserve(4 << 20);
  for (size_t i = 0; text.size() < (4u << 20); ++i) text += "line " + std::to_string(i) + " ✓\n";
  ASSERT_TRUE(writer->write(text_data(text)));

  // Too large for one request: the answer is an INCR announcement carrying the size.
  const auto announcement = raw.convert(raw.atom("UTF8_STRING"), 2s);
  ASSERT_TRUE(announcement);
  EXPECT_EQ(raw.atom_name(announcement->type), "INCR");
  ASSERT_EQ(announcement->atoms.size(), 1u);
  EXPECT_EQ(announcement->atoms[0], text.size());

  const std::optional<std::string> read = reader->read_text();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), text.size());
  EXPECT_TRUE(*read == text);
}

TEST_F(X11ClipboardTest, SequenceNumberGrowsOncePerChangeSeenFromEveryConnection) {
  auto fresh = open_clipboard();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->sequence_number(), 1u);

  const uint32_t w0 = writer->sequence_number(), r0 = reader->sequence_number();
  ASSERT_TRUE(writer->write(text_data("one")));
  EXPECT_EQ(writer->sequence_number(), w0 + 1);
  EXPECT_EQ(reader->sequence_number(), r0 + 1);

  ASSERT_TRUE(reader->clear());
  ASSERT_TRUE(writer->write(text_data("three")));
  EXPECT_EQ(writer->sequence_number(), w0 + 3);
  EXPECT_EQ(reader->sequence_number(), r0 + 3);

  // Reading changes nothing.
  (void)reader->read_text();
  (void)reader->read_png();
  EXPECT_EQ(reader->sequence_number(), r0 + 3);

  // Another program taking it, and the owner going away, are changes too.
  raw.own_and_ignore();
  EXPECT_EQ(reader->sequence_number(), r0 + 4);
  raw.disown();
  EXPECT_EQ(reader->sequence_number(), r0 + 5);
  EXPECT_EQ(fresh->sequence_number(), 1u + 5);
}

TEST_F(X11ClipboardTest, ClearLeavesNothingToReadAndLosingOwnershipReadsTheNewOwner) {
  ASSERT_TRUE(writer->write(text_data("before")));
  ASSERT_TRUE(writer->clear());
  EXPECT_FALSE(reader->read_text());
  EXPECT_FALSE(writer->read_text());

  ASSERT_TRUE(writer->write(text_data("mine")));
  ASSERT_TRUE(reader->write(text_data("theirs")));
  EXPECT_EQ(writer->read_text(), "theirs");
  EXPECT_EQ(reader->read_text(), "theirs");
}

TEST_F(X11ClipboardTest, AForeignReadGivesNothingOfItsOwnContent) {
  ASSERT_TRUE(writer->write(text_data("written here")));
  EXPECT_FALSE(writer->read_foreign_text());
  EXPECT_EQ(writer->read_text(), "written here");
  EXPECT_EQ(reader->read_foreign_text(), "written here") << "another connection is another program";

  ASSERT_TRUE(reader->write(text_data("written there")));
  EXPECT_EQ(writer->read_foreign_text(), "written there");
  EXPECT_FALSE(reader->read_foreign_text());

  // A clear is a content of its own too: nothing either way.
  ASSERT_TRUE(writer->clear());
  EXPECT_FALSE(writer->read_foreign_text());
  EXPECT_FALSE(reader->read_foreign_text());
}

TEST_F(X11ClipboardTest, NoOwnerGivesNothingWithoutWaiting) {
  // A read time limit longer than the test's own: a read that waited would show.
  auto patient = open_clipboard(200s);
  ASSERT_TRUE(patient);
  ASSERT_TRUE(writer->write(text_data("x")));
  raw.disown();
  ASSERT_EQ(raw.owner(), static_cast<Window>(None));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(patient->read_text());
  EXPECT_FALSE(patient->read_png());
  std::printf("read with no owner: %lld µs\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
}

TEST_F(X11ClipboardTest, OwnerThatNeverAnswersCostsOneTimeLimitPerChange) {
  auto impatient = open_clipboard(300ms);
  ASSERT_TRUE(impatient);
  raw.own_and_ignore();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(impatient->read_text());
  const auto first = std::chrono::steady_clock::now();
  // The same owner, unchanged: the other forms do not wait again.
  EXPECT_FALSE(impatient->read_png());
  EXPECT_FALSE(impatient->read_dib());
  const auto rest = std::chrono::steady_clock::now();
  std::printf("unanswered read: %lld ms, then %lld ms for two more forms\n",
              static_cast<long long>((first - start) / 1ms),
              static_cast<long long>((rest - first) / 1ms));
  // Once the owner changes, reads work again.
  ASSERT_TRUE(writer->write(text_data("back")));
  EXPECT_EQ(impatient->read_text(), "back");
}

// A paste reads the text; asking which forms there are, or for one that is not there, is not
// reading it. Each client is counted as itself, by any window it made.
// The reader is a program, whichever of its connections it reads through: here the test's own
// process, with another program beside it.
TEST_F(X11ClipboardTest, TextReadsCountWholeTextsHandedToEachProgram) {
  RawXClient second_connection;
  ASSERT_TRUE(second_connection.connected());
  Display* const second_display = second_connection.display();
  const Window window_of_the_second =
      XCreateSimpleWindow(second_display, DefaultRootWindow(second_display), 0, 0, 1, 1, 0, 0, 0);
  XSync(second_display, False);
  ASSERT_TRUE(writer->write(text_data("the answer")));
  EXPECT_EQ(writer->text_reads(0), 0u);

  ASSERT_TRUE(raw.convert(raw.atom("TARGETS"), 2s));
  ASSERT_TRUE(raw.convert(raw.atom("TIMESTAMP"), 2s));
  EXPECT_FALSE(raw.convert(raw.atom("image/png"), 2s));
  EXPECT_EQ(writer->text_reads(raw.window()), 0u) << "no text was handed over yet";

  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"}) {
    SCOPED_TRACE(target);
    const uint32_t before = writer->text_reads(raw.window());
    const auto answer = raw.convert(raw.atom(target), 2s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bytes, "the answer");
    EXPECT_EQ(writer->text_reads(raw.window()), before + 1);
  }
  EXPECT_EQ(writer->text_reads(window_of_the_second), 4u) << "a window of the same process";
  ASSERT_TRUE(second_connection.convert(second_connection.atom("UTF8_STRING"), 2s));
  EXPECT_EQ(writer->text_reads(raw.window()), 5u) << "read through another connection";
  ASSERT_EQ(read_in_another_program(), "the answer");
  EXPECT_EQ(writer->text_reads(raw.window()), 5u) << "another program's read";
  EXPECT_EQ(writer->text_reads(0), 6u) << "any program";
  // Our own reads are no one's paste.
  EXPECT_EQ(writer->read_text(), "the answer");
  EXPECT_EQ(writer->text_reads(0), 6u);

  // A new content starts again from none.
  ASSERT_TRUE(writer->write(text_data("put back")));
  EXPECT_EQ(writer->text_reads(raw.window()), 0u);
  ASSERT_TRUE(writer->clear());
  EXPECT_FALSE(raw.convert(raw.atom("UTF8_STRING"), 2s));
  EXPECT_EQ(writer->text_reads(0), 0u);
}

// A text too large for one answer is read once the reader has taken its last piece.
TEST_F(X11ClipboardTest, ALargeTextCountsAsReadOnceItsLastPieceWent) {
  std::string text;
  while (text.size() < (2u << 20)) text += "a long answer line\n";
  ASSERT_TRUE(writer->write(text_data(text)));
  const auto announcement = raw.convert(raw.atom("UTF8_STRING"), 2s);
  ASSERT_TRUE(announcement);
  ASSERT_EQ(raw.atom_name(announcement->type), "INCR");
  EXPECT_EQ(writer->text_reads(0), 0u) << "only the size was handed over";
  EXPECT_EQ(reader->read_text()->size(), text.size());
  EXPECT_EQ(writer->text_reads(0), 1u);
}

Time server_time(Display* display, Window window);

// After a paste that did not come in time the clipboard is put back, and the late read of the
// program's own keys gets no text of it: not the text put back in the answer's place, through
// whichever connection of that program. A read that a later key of the user made, one that names
// no time, and one of another program get it.
TEST_F(X11ClipboardTest, WithheldTextIsRefusedToThatProgramsPasteOfTheChordOnly) {
  RawXClient second;  // another connection of the same program
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(writer->write(text_data("the answer")));
  ASSERT_TRUE(writer->write(text_data("put back")));
  const Time chord = server_time(raw.display(), raw.window());
  writer->withhold_text(raw.window(), static_cast<KeyTime>(chord), 30s);

  const auto targets = raw.convert(raw.atom("TARGETS"), 2s, chord);
  ASSERT_TRUE(targets) << "the forms are still told";
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT"})
    EXPECT_FALSE(raw.convert(raw.atom(target), 2s, chord)) << target;
  EXPECT_FALSE(raw.convert(raw.atom("UTF8_STRING"), 2s, chord - 40)) << "a key before the chord";
  EXPECT_EQ(writer->text_reads(0), 0u);
  EXPECT_FALSE(second.convert(second.atom("UTF8_STRING"), 2s, chord))
      << "a connection of the same program is refused too";
  EXPECT_EQ(read_in_another_program(), "put back") << "another program is not refused";
  const auto timeless = raw.convert(raw.atom("UTF8_STRING"), 2s);
  ASSERT_TRUE(timeless) << "a request that names no time cannot be told from the user's";
  EXPECT_EQ(timeless->bytes, "put back");

  // The user's own Ctrl+V, a moment later.
  Time later = server_time(raw.display(), raw.window());
  while (later == chord) {
    std::this_thread::sleep_for(2ms);
    later = server_time(raw.display(), raw.window());
  }
  const auto users = raw.convert(raw.atom("UTF8_STRING"), 2s, later);
  ASSERT_TRUE(users);
  EXPECT_EQ(users->bytes, "put back");
  EXPECT_FALSE(raw.convert(raw.atom("UTF8_STRING"), 2s, chord)) << "the chord's paste still";

  // With the next content the refusal ends at once.
  ASSERT_TRUE(writer->write(text_data("copied next")));
  const auto next = raw.convert(raw.atom("UTF8_STRING"), 2s, chord);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->bytes, "copied next");
  // Content we do not own is not ours to withhold.
  ASSERT_TRUE(reader->write(text_data("theirs")));
  writer->withhold_text(raw.window(), static_cast<KeyTime>(chord), 30s);
  const auto theirs = raw.convert(raw.atom("UTF8_STRING"), 2s, chord);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->bytes, "theirs");
}

// The server time, read off an empty change to a property of `window` (which selects
// PropertyChangeMask).
Time server_time(Display* display, Window window) {
  const Atom stamp = XInternAtom(display, "VELORIN_TEST_STAMP", False);
  XChangeProperty(display, window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  return event.xproperty.time;
}

// Another program, on a connection of its own, claiming CLIPBOARD with times of its choosing.
class ClaimingProgram {
 public:
  ClaimingProgram() : display_(testing::open_test_display()) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
  }
  ~ClaimingProgram() {
    if (display_) XCloseDisplay(display_);
  }
  ClaimingProgram(const ClaimingProgram&) = delete;
  ClaimingProgram& operator=(const ClaimingProgram&) = delete;

  bool connected() const { return display_ != nullptr; }
  Window window() const { return window_; }
  Time now() { return server_time(display_, window_); }
  void claim(Time at) {
    XSetSelectionOwner(display_, clipboard_, window_, at);
    XSync(display_, False);
  }
  bool owns() { return XGetSelectionOwner(display_, clipboard_) == window_; }

 private:
  Display* display_;
  Window window_ = None;
  Atom clipboard_ = None;
};

// A program that stamps its copy with the time of the mouse release that made its selection
// claims the clipboard again and again with that one time. Once the clipboard was given back
// the user's content in between, the claim still takes it: a claim stamped before the last
// change would be ignored by the server.
TEST_F(X11ClipboardTest, AClaimStampedWithTheTimeOfTheLastChangeStillTakesTheClipboard) {
  ClaimingProgram viewer;
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(writer->write(text_data("the user's clipboard")));
  const Time selected_at = viewer.now();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    viewer.claim(selected_at);
    EXPECT_TRUE(viewer.owns()) << "the claim was ignored";
    std::this_thread::sleep_for(5ms);  // the server's clock moves on
    ASSERT_TRUE(writer->write(text_data("the user's clipboard, put back")));
    EXPECT_FALSE(viewer.owns());
  }
}

// A claim is told with the window that made it and the time it was stamped with (a program
// stamps it with the key or the mouse action that made it copy), and the present time is read
// on the same clock.
TEST_F(X11ClipboardTest, AClaimIsToldWithItsOwnerAndItsStamp) {
  ClaimingProgram viewer;
  ASSERT_TRUE(viewer.connected());
  ASSERT_TRUE(writer->write(text_data("the user's clipboard")));
  const Time selected_at = viewer.now();
  std::this_thread::sleep_for(20ms);
  viewer.claim(selected_at);
  ASSERT_TRUE(viewer.owns());

  const ClipboardClaim claim = reader->claim();
  EXPECT_EQ(claim.owner, viewer.window());
  EXPECT_EQ(claim.stamp, selected_at);
  EXPECT_GE(reader->stamp_now(), selected_at + 20);

  // The program's own claim is stamped no later than the last change.
  ASSERT_TRUE(writer->write(text_data("put back")));
  const ClipboardClaim own = reader->claim();
  EXPECT_NE(own.owner, viewer.window());
  EXPECT_NE(own.owner, 0u);
  EXPECT_EQ(own.stamp, selected_at);
}

// A clipboard manager that saves the content asks for its forms at once (MULTIPLE): each pair
// of a form and a property is answered, and a form that is not held comes back as None.
TEST_F(X11ClipboardTest, ManyFormsAskedAtOnceAreAnsweredPairByPair) {
  ASSERT_TRUE(writer->write(text_data("saved by a manager")));
  const Atom pairs[] = {raw.atom("UTF8_STRING"), raw.atom("RAW_CLIENT_TEXT"), raw.atom("image/png"),
                        raw.atom("RAW_CLIENT_PNG")};
  XChangeProperty(raw.display(), raw.window(), raw.atom("RAW_CLIENT_ANSWER"), raw.atom("ATOM_PAIR"),
                  32, PropModeReplace, reinterpret_cast<const unsigned char*>(pairs), 4);
  const auto answer = raw.convert(raw.atom("MULTIPLE"), 2s);
  ASSERT_TRUE(answer) << "MULTIPLE was refused";
  EXPECT_EQ(raw.atom_name(answer->type), "ATOM_PAIR");
  EXPECT_EQ(answer->atoms, (std::vector<Atom>{pairs[0], pairs[1], None, pairs[3]}));

  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(raw.display(), raw.window(), pairs[1], 0, 1024, True,
                               AnyPropertyType, &type, &format, &items, &after, &data),
            Success);
  const std::string text = data ? std::string(reinterpret_cast<const char*>(data), items) : "";
  if (data) XFree(data);
  EXPECT_EQ(raw.atom_name(type), "UTF8_STRING");
  EXPECT_EQ(text, "saved by a manager");
}

// The keeper claims the content stamped with the time of the ended program's claim: it holds
// it when nobody copied since, and gets nothing when another program copied later.
TEST_F(X11ClipboardTest, AKeepersClaimHoldsOnlyWhatNobodyCopiedSince) {
  ASSERT_TRUE(writer->write(text_data("the program's")));
  const auto stamp = raw.convert(raw.atom("TIMESTAMP"), 2s);
  ASSERT_TRUE(stamp && stamp->atoms.size() == 1);
  const unsigned long since = stamp->atoms[0];

  auto keeper = open_clipboard();
  ASSERT_TRUE(keeper);
  const Result<uint32_t> claimed = keeper->keep(text_data("kept"), since);
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(reader->read_text(), "kept");
  EXPECT_EQ(writer->read_foreign_text(), "kept") << "the program's content is not its own now";

  // Another program copies: the keeper sees the change, and a late keeper's claim fails.
  raw.own_and_ignore();
  velorin::SystemClock clock;
  EXPECT_NE(keeper->wait_for_change(*claimed, clock, 60s, {}), *claimed);
  auto late = open_clipboard();
  ASSERT_TRUE(late);
  EXPECT_FALSE(late->keep(text_data("too late"), since));
  EXPECT_EQ(raw.owner(), raw.window());
}

TEST_F(X11ClipboardTest, AWaitForAChangeEndsWithTheChangeOrTheLimit) {
  velorin::SystemClock clock;
  const uint32_t before = reader->sequence_number();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(reader->wait_for_change(before, clock, 100ms, {}), before);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);

  std::thread other([&] {
    std::this_thread::sleep_for(50ms);
    raw.own_and_ignore();
  });
  EXPECT_EQ(reader->wait_for_change(before, clock, 60s, {}), before + 1);
  other.join();

  // A change made before the call is counted at once.
  ASSERT_TRUE(writer->write(text_data("changed")));
  EXPECT_EQ(reader->wait_for_change(before + 1, clock, 60s, {}), before + 2);

  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  EXPECT_EQ(reader->wait_for_change(before + 2, clock, 60s, stop.get_token()), before + 2);
  stopper.join();
}

TEST_F(X11ClipboardTest, ReadsFromManyThreadsAtOnce) {
  ASSERT_TRUE(writer->write(text_data("shared")));
  std::vector<std::optional<std::string>> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&] { s = reader->read_text(); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "shared");
}

// A process-wide X error handler of the test's own, set last the way another library would set
// one. While armed it records what reaches it; otherwise, and once the test is over, it hands
// the error on to Xlib's own handler, as the process had it before.
class ErrorRecorder {
 public:
  ErrorRecorder() {
    const XErrorHandler current = XSetErrorHandler(nullptr);
    xlib_default_ = XSetErrorHandler(current);
    std::lock_guard lock(mutex_);
    seen_.clear();
    armed_ = true;
    previous_ = XSetErrorHandler(&record);
  }
  ~ErrorRecorder() {
    XSetErrorHandler(previous_);
    std::lock_guard lock(mutex_);
    armed_ = false;
  }
  std::vector<std::pair<Display*, int>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static int record(Display* display, XErrorEvent* event) {
    {
      std::lock_guard lock(mutex_);
      if (armed_) {
        seen_.emplace_back(display, event->error_code);
        return 0;
      }
    }
    return xlib_default_(display, event);
  }
  static inline std::mutex mutex_;
  static inline bool armed_ = false;
  static inline std::vector<std::pair<Display*, int>> seen_;
  static inline XErrorHandler xlib_default_ = nullptr;
  XErrorHandler previous_ = nullptr;
};

// Another program asks for the text and destroys its window before the answer comes: the
// clipboard's answer fails on its connection, which must cost nothing, whether the clipboard's
// connection was opened during an error trap of another part or before it, and after another
// handler was set; an error of any other connection still reaches the handler set before.
TEST_F(X11ClipboardTest, ErrorsOfAVanishedRequestorAreDroppedWhateverTheOpeningOrder) {
  struct Case {
    const char* order;
    bool during_trap;
  };
  const Case cases[] = {
      {"opened while another connection's trap was held", true},
      {"opened before another connection's trap", false},
  };
  Display* const other = testing::open_test_display();
  Display* const requestor = testing::open_test_display();
  ASSERT_TRUE(other && requestor);
  const Atom clipboard = XInternAtom(requestor, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(requestor, "UTF8_STRING", False);
  const Atom property = XInternAtom(requestor, "VANISHED_ANSWER", False);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    ErrorRecorder recorder;
    std::unique_ptr<X11Clipboard> owner;
    if (c.during_trap) {
      X11ErrorTrap trap(other);
      owner = open_clipboard();
    } else {
      owner = open_clipboard();
      X11ErrorTrap trap(other);
    }
    ASSERT_TRUE(owner);
    ASSERT_TRUE(owner->write(text_data("answer")));

    const Window window =
        XCreateSimpleWindow(requestor, DefaultRootWindow(requestor), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(requestor, clipboard, utf8, property, window, CurrentTime);
    XDestroyWindow(requestor, window);
    XSync(requestor, False);
    // The owner's first round trip takes the request in, which it answers; the second collects
    // the errors of that answer.
    owner->sequence_number();
    owner->sequence_number();

    XMapWindow(requestor, window);  // gone: an error of a connection nobody traps
    XSync(requestor, False);
    const std::vector<std::pair<Display*, int>> expected = {{requestor, BadWindow}};
    EXPECT_EQ(recorder.seen(), expected);
  }
  XCloseDisplay(requestor);
  XCloseDisplay(other);
}

}  // namespace
}  // namespace velorin::x11
