#include "platform/linux/x11_client_ids.h"

#include <sys/types.h>

#include <utility>

#include "platform/linux/x11_include.h"
// After the Xlib headers, which XRes.h needs; it names Xlib's `Status`, which x11_include.h
// removes.
#define Status int
#include <X11/extensions/XRes.h>
#undef Status

namespace velorin {
namespace {

// The first id of `type` the server gives for `window`'s client, read by `take`.
template <class Take>
auto query_client(Display* display, unsigned long window, unsigned mask, int type, Take take)
    -> decltype(take(std::declval<XResClientIdValue&>())) {
  XResClientIdSpec spec{static_cast<XID>(window), mask};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  decltype(take(std::declval<XResClientIdValue&>())) out;
  if (XResQueryClientIds(display, 1, &spec, &count, &ids) == Success) {
    for (long i = 0; i < count && !out; ++i)
      if (XResGetClientIdType(&ids[i]) == type) out = take(ids[i]);
  }
  if (ids) XResClientIdsDestroy(count, ids);
  return out;
}

// The resource base of the client that made `window` (an X window id): every id one client
// makes shares it, so two windows of one connection have the same.
std::optional<unsigned long> client_resource_base(Display* display, unsigned long window) {
  return query_client(
      display, window, XRES_CLIENT_ID_XID_MASK, XRES_CLIENT_ID_XID,
      [](XResClientIdValue& id) -> std::optional<unsigned long> { return id.spec.client; });
}

}  // namespace

bool supports_client_ids(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XResQueryExtension(display, &event_base, &error_base) &&
         XResQueryVersion(display, &major, &minor) && (major > 1 || (major == 1 && minor >= 2));
}

std::optional<int64_t> client_process(Display* display, unsigned long window) {
  return query_client(display, window, XRES_CLIENT_ID_PID_MASK, XRES_CLIENT_ID_PID,
                      [](XResClientIdValue& id) -> std::optional<int64_t> {
                        const pid_t pid = XResGetClientPid(&id);
                        if (pid > 0) return static_cast<int64_t>(pid);
                        return std::nullopt;
                      });
}

std::optional<ClientProgram> client_program(Display* display, unsigned long window) {
  if (std::optional<int64_t> pid = client_process(display, window)) return ClientProgram{*pid, 0};
  if (std::optional<unsigned long> base = client_resource_base(display, window))
    return ClientProgram{0, *base};
  return std::nullopt;
}

}  // namespace velorin
