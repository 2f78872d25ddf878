/*
 * Puts content on a fake clipboard, takes a snapshot, overwrites the clipboard and restores, then
 * checks what comes back. A snapshot holds text, an image or nothing, and an image is restored as
 * both a PNG and a V5 bitmap. The later tests check the stored bitmap's byte layout, reads that
 * fail, and the retry schedule for writes and clears, using a fake clock that records the sleeps.
 */
#include "pipeline/clipboard_snapshot.h"

#include <gtest/gtest.h>

#include "base/dib.h"
#include "platform/fake/clock.h"
#include "platform/fake/input.h"
#include "support/clipboard_data.h"

namespace velorin {
namespace {

using testing::expect_content;

using namespace std::chrono_literals;

// Three pixels wide and two high, with every channel distinct within a pixel and mixed alpha
// values, so swapped rows, swapped channels or lost alpha show up.
RgbaImage small_image() {
  return RgbaImage{
      {1, 2, 3, 255, 4, 5, 6, 128, 7, 8, 9, 0, 10, 11, 12, 255, 13, 14, 15, 64, 16, 17, 18, 200},
      3,
      2};
}

// An omitted or {} argument leaves that form absent, while data("") offers a text that is present
// but empty; the cases rely on this difference.
ClipboardData data(std::optional<std::string> text, std::optional<std::string> png = {},
                   std::optional<std::string> dib = {}) {
  ClipboardData d;
  d.text = std::move(text);
  d.png = std::move(png);
  d.dib = std::move(dib);
  return d;
}

enum class Form { Empty, Text, Image };

struct SnapshotCase {
  const char* name;
  ClipboardData before;
  Form form;
  ClipboardData after_restore;
};

TEST(ClipboardSnapshot, TakesOneFormAndRestoresOnlyThatForm) {
  const RgbaImage image = small_image();
  const std::string png = *encode_png(image);
  const std::string dib = *encode_dib_v5(image);
  // Either image form alone must come back as this pair.
  const ClipboardData restored_image = data({}, png, dib);
  // A 24-bit bitmap as older programs offer it, 40-byte header, long enough to be read.
  std::string dib24(40, '\0');
  dib24[0] = 40, dib24[4] = 3, dib24[8] = 2, dib24[12] = 1, dib24[14] = 24;
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 3; ++x) {
      // Rows are stored bottom first: row 0, x 0 reads from offset (1 * 3 + 0) * 4 = 12, the pixel
      // 10, 11, 12, and stores it as 12, 11, 10.
      const uint8_t* p = &image.pixels[((1 - row) * 3 + x) * 4];
      dib24 += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
      // Rows are padded to a multiple of four bytes: 3 pixels * 3 bytes = 9, plus 3 makes 12.
      if (x == 2) dib24 += std::string(3, '\0');
    }
  // Header and rows take 40 + 24 = 64 bytes, so the case cut to 100 still holds every pixel and is
  // refused for its length alone.
  dib24.resize(124, '\0');  // bytes past the last row are ignored
  RgbaImage opaque = image;
  // 24-bit pixels carry no alpha, so the image read from them is expected to be fully opaque.
  for (size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  std::string huge = dib;
  // Bytes 4 to 7 are the little-endian width, which becomes 0x7FFFFFFF while the data stays the
  // same size.
  huge[4] = huge[5] = huge[6] = static_cast<char>(0xFF), huge[7] = 0x7F;

  const SnapshotCase cases[] = {
      {"text beside an image keeps only the text", data("words", png, dib), Form::Text,
       data("words")},
      {"empty text is a text", data(""), Form::Text, data("")},
      {"PNG alone comes back as PNG and bitmap", data({}, png), Form::Image, restored_image},
      {"bitmap alone comes back as PNG and bitmap", data({}, {}, dib), Form::Image, restored_image},
      {"24-bit bitmap", data({}, {}, dib24), Form::Image,
       data({}, *encode_png(opaque), *encode_dib_v5(opaque))},
      {"broken PNG is not made up for by the bitmap", data({}, "\x89PNG broken", dib), Form::Empty,
       data({})},
      {"bitmap shorter than a V5 header", data({}, {}, dib24.substr(0, 100)), Form::Empty,
       data({})},
      {"bitmap claiming a huge size", data({}, {}, huge), Form::Empty, data({})},
      {"nothing the program reads", data({}), Form::Empty, data({})},
  };
  for (const SnapshotCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake::FakeClipboard clipboard;
    fake::FakeClock clock;
    clipboard.set_content(c.before);
    ClipboardSnapshot snapshot = take_clipboard_snapshot(clipboard);
    // Exactly one of the three checks may hold per case; they come before the restore, which takes
    // the snapshot by move.
    EXPECT_EQ(snapshot.is_empty(), c.form == Form::Empty);
    EXPECT_EQ(snapshot.text() != nullptr, c.form == Form::Text);
    EXPECT_EQ(snapshot.image() != nullptr, c.form == Form::Image);

    // Different content makes a restore that does nothing fail, also for the empty snapshot, which
    // must clear the clipboard.
    clipboard.set_content(data("what the capture left"));
    const uint32_t before_restore = clipboard.sequence_number();
    restore_clipboard_snapshot(clipboard, clock, std::move(snapshot));
    expect_content(clipboard.content(), c.after_restore);
    EXPECT_GT(clipboard.sequence_number(), before_restore);
  }
}

TEST(ClipboardSnapshot, RestoredBitmapIsExactlyHeaderPlusPixelsBottomRowFirst) {
  const RgbaImage image = small_image();
  fake::FakeClipboard clipboard;
  fake::FakeClock clock;
  restore_clipboard_snapshot(clipboard, clock, ClipboardSnapshot{image});
  const std::optional<std::string> dib = clipboard.content().dib;
  ASSERT_TRUE(dib);
  // 124 + 24 = 148 bytes, with no padding since four-byte pixels already align each row.
  ASSERT_EQ(dib->size(), 124u + 3 * 2 * 4);
  // First stored pixel: the bottom row's first, as blue, green, red, alpha.
  EXPECT_EQ(dib->substr(124, 4), std::string("\x0c\x0b\x0a\xff", 4));
  EXPECT_EQ(decode_png(*clipboard.content().png), image);
}

TEST(ClipboardSnapshot, OwnerThatNeverAnswersGivesTheEmptySnapshot) {
  fake::FakeClipboard clipboard;
  clipboard.set_content(data("unreachable"));
  // The clipboard does hold text, so an empty snapshot can only come from the failed read.
  clipboard.fail_reads(true);
  EXPECT_TRUE(take_clipboard_snapshot(clipboard).is_empty());
}

TEST(ClipboardSnapshot, ChangesAreTriedSixTimesFiveMillisecondsApart) {
  {
    SCOPED_TRACE("held for three attempts");
    fake::FakeClipboard clipboard;
    fake::FakeClock clock;
    clipboard.fail_next_writes(3);
    EXPECT_TRUE(write_clipboard_text(clipboard, clock, "late"));
    EXPECT_EQ(clipboard.content().text, "late");
    // Failed attempts count too: three refused plus the one that succeeds.
    EXPECT_EQ(clipboard.writes(), 4u);
    EXPECT_EQ(clock.sleeps(), (std::vector<Duration>{5ms, 5ms, 5ms}));
  }
  {
    SCOPED_TRACE("held throughout");
    fake::FakeClipboard clipboard;
    fake::FakeClock clock;
    clipboard.set_content(data("kept"));
    clipboard.fail_writes(true);
    const Status<> status = write_clipboard_text(clipboard, clock, "never");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), "Could not place the specified text to the clipboard");
    EXPECT_EQ(clipboard.writes(), 6u);
    // Sleeps fall only between attempts, so six attempts give five and none follows the last.
    EXPECT_EQ(clock.sleeps(), std::vector<Duration>(5, 5ms));
    restore_clipboard_snapshot(clipboard, clock, ClipboardSnapshot{small_image()});
    restore_clipboard_snapshot(clipboard, clock, ClipboardSnapshot{});
    // The image restore adds six writes to the earlier six, so each attempt places both forms in
    // one write; the empty snapshot goes through clears instead, also six times.
    EXPECT_EQ(clipboard.writes(), 12u);
    EXPECT_EQ(clipboard.clears(), 6u);
    expect_content(clipboard.content(), data("kept"));
  }
}

}  // namespace
}  // namespace velorin
