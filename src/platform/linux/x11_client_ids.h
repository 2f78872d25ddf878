#pragma once
// What the X server itself knows of the client that made a window (the X-Resource extension's
// client ids): unlike `_NET_WM_PID`, which a client writes of itself, no client can claim it.
#include <cstdint>
#include <optional>

typedef struct _XDisplay Display;

namespace velorin {

// Whether the server tells client ids (version 1.2 of the extension or later).
bool supports_client_ids(Display* display);
// The resource base of the client that made `window` (an X window id): every id one client
// makes shares it, so two windows of one connection have the same.
std::optional<unsigned long> client_resource_base(Display* display, unsigned long window);
// The process of that client, as the server knows it from a local connection; nothing for a
// client on another machine.
std::optional<int64_t> client_process(Display* display, unsigned long window);

}  // namespace velorin
