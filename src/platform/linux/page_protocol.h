#pragma once
// The page protocol: the script that gives a page its host object, and the messages that cross
// between the page and the program (webview_bridge is the web-view host's side of it).
//
// The script defines one host object, window.__VELORIN__:
//   invoke(name, args)  -> Promise of the command's value; rejects with its error text (string)
//   listen(event, handler) -> function that stops listening; handler gets the event's payload
//   label               -> the window's label
//   startDragging(), startResize(edge), toggleMaximize() -> Promise; rejects with the refusal
//   __emit(event, payload) -> called by the shell to deliver an event to the listeners
//   __listening(events) -> called by the shell: Promise resolved once every event named has a
//                          listener
// Every message is a JSON text posted to the script message handler kPageMessageHandler; every
// reply is a JSON text {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/windows.h"

namespace velorin::linux_desktop {

inline constexpr const char* kPageMessageHandler = "velorin";

// The script injected at document start into the main frame of an app window.
std::string page_protocol_script(const std::string& label);

// The function body, run with the argument "events" (a JSON text: an array of [event, payload]),
// that hands the events, in order, to the page's listeners.
extern const char* const kEmitEventsFunctionBody;

// The function body, run with the argument "events" (a JSON text: an array of event names), whose
// promise resolves once the page listens for each of them.
extern const char* const kListeningFunctionBody;

struct PageMessage {
  enum class Kind { Invoke, Builtin };
  Kind kind = Kind::Invoke;
  std::string name;  // command name, or the kBuiltin name for a built-in
  json args;         // Invoke: the arguments
  std::string edge;  // Builtin start_resize_dragging: "n", "s", "e", "w", "ne", "nw", "se", "sw"
};

Result<PageMessage> parse_page_message(std::string_view text);

std::string reply_envelope(const CommandReply& reply);

}  // namespace velorin::linux_desktop
