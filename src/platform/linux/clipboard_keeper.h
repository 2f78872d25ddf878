#pragma once
// The clipboard's keeper on X11 (platform/clipboard_keeper.h): what the ending program hands it
// and how. The program writes the content into anonymous memory (a memfd, never a file on disk)
// and starts its own executable with the private argument, the memory as its standard input and
// a pipe on descriptor 3, through posix_spawn: no shell, and nothing of the program (its X
// connections, its toolkit, its other descriptors) goes along. The keeper opens a clipboard of
// its own (X11Clipboard), claims CLIPBOARD stamped with the time the program's claim was (so
// the claim fails if another program took the clipboard since), says so on the pipe and serves
// the content until the clipboard changes hands; it ends with the X server, too.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/clipboard.h"

namespace velorin::x11 {

struct KeptClipboard {
  std::string display;      // the X display's name, as the program opened it
  unsigned long since = 0;  // the X time of the program's claim of the content
  ClipboardData data;
};

// The form the keeper reads; nothing for bytes that are not one whole such record.
std::string encode_kept_clipboard(const KeptClipboard& kept);
std::optional<KeptClipboard> decode_kept_clipboard(std::string_view bytes);

// Starts `program` as the keeper of `kept` and returns once it serves the content, or once it
// ended without (another program took the clipboard meanwhile), or after `limit`.
Status<> start_clipboard_keeper(const std::filesystem::path& program, const KeptClipboard& kept,
                                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace velorin::x11
