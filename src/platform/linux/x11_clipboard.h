#pragma once
// The X11 CLIPBOARD selection, served by a thread of its own with its own connection and its
// own unmapped window, so it works from any thread and never needs the GTK main loop: a read on
// the main thread can never wait on itself.
//
// Forms: text is offered and read as UTF8_STRING, text/plain;charset=utf-8, STRING and TEXT;
// `ClipboardData::png` is image/png; `ClipboardData::dib` is image/bmp, converted here: a BMP
// file is the bitmap behind a 14-byte file header, which is added when serving and taken off
// when reading, so the portable code only ever sees the bitmap (header and pixels).
//
// The sequence number counts owner changes of CLIPBOARD reported by XFixes, from 1; it is the
// one change watch of the program. PRIMARY (the text highlighted now) is read, never owned.
//
// At the program's end its own content goes to the clipboard manager (CLIPBOARD_MANAGER and
// SAVE_TARGETS, answered through MULTIPLE or target by target) or to the keeper
// (clipboard_keeper.h), which serves it through a clipboard of this kind.
#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "platform/clipboard.h"

namespace velorin::x11 {

class X11Clipboard final : public Clipboard {
 public:
  struct Options {
    std::string display;  // empty: $DISPLAY
    // How long one read waits for the owner to answer (each answer of an incremental transfer
    // starts the wait again).
    std::chrono::milliseconds read_timeout{1000};
  };

  static Result<std::unique_ptr<X11Clipboard>> open(Options options);
  static Result<std::unique_ptr<X11Clipboard>> open() { return open(Options{}); }
  ~X11Clipboard() override;  // stops the thread; the content it served goes away with it

  uint32_t sequence_number() override;
  std::optional<std::string> read_text() override;
  // Nothing while this clipboard's own window owns CLIPBOARD.
  std::optional<std::string> read_foreign_text() override;
  std::optional<std::string> read_png() override;
  std::optional<std::string> read_dib() override;
  Status<> clear() override;
  Status<> write(const ClipboardData& data) override;
  // The reader is the program that made the window, as the X-Resource extension tells it: its
  // process, whichever of its connections reads (the client itself where no process is known);
  // without the extension every other client is.
  uint32_t text_reads(uintptr_t reader) override;
  void withhold_text(uintptr_t reader, KeyTime chord, std::chrono::milliseconds limit) override;
  // On the server's time: the clock is not asked.
  uint32_t wait_for_change(uint32_t since, velorin::Clock& clock, Duration limit,
                           std::stop_token stop) override;
  uintptr_t owner() override;
  // XFixes' word on the last change: the window that took CLIPBOARD and the selection time it
  // took it at.
  ClipboardClaim claim() override;
  // The server's time.
  uint64_t stamp_now() override;
  // PRIMARY.
  uintptr_t selection_owner() override;
  std::optional<std::string> read_selection_text() override;
  void hand_over(const std::filesystem::path& keeper) override;

  // The keeper's claim: `data` takes the clipboard stamped with `since` (an X time), which
  // fails when another program took it later than that. Gives the sequence number that counts
  // the claim: any change after it is another program's.
  Result<uint32_t> keep(const ClipboardData& data, unsigned long since);

  struct Impl;

 private:
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velorin::x11
