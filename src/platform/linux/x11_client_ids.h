#pragma once
// What the X server itself knows of the client that made a window (the X-Resource extension's
// client ids): unlike `_NET_WM_PID`, which a client writes of itself, no client can claim it.
#include <cstdint>
#include <optional>

typedef struct _XDisplay Display;

namespace velorin {

// The program behind a client: its process where the server knows one, else the client itself
// (its resource base). One program may talk to X through several connections (LibreOffice reads
// the clipboard through one of its own, alacritty owns the highlighted text from another); they
// are one program by their process.
struct ClientProgram {
  int64_t pid = 0;           // 0: the server knows no process for the client
  unsigned long client = 0;  // the resource base, kept only where no process is known
  bool operator==(const ClientProgram&) const = default;
};

// Whether the server tells client ids (version 1.2 of the extension or later).
bool supports_client_ids(Display* display);
// The process of the client that made `window` (an X window id), as the server knows it from a
// local connection; nothing for a client on another machine.
std::optional<int64_t> client_process(Display* display, unsigned long window);
// The program that made `window`; nothing when the server tells neither its process nor its
// client (a window that is gone).
std::optional<ClientProgram> client_program(Display* display, unsigned long window);

}  // namespace velorin
