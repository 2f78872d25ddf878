/*
 * Carries calls from a page to the program, and replies and events back. The injected script posts
 * each host call as a JSON text, parse_page_message checks that text and turns it into a
 * PageMessage, and reply_envelope writes the text that settles the page's promise. Events travel
 * through the first function body. The second lets the shell wait until the page listens, which
 * matters because the script drops an event that has no listener.
 */
#include "platform/linux/page_protocol.h"

namespace velorin::linux_desktop {
namespace {

// Captures what it uses at injection time, so a page script that replaces JSON or the message
// handlers later cannot change how calls travel.
constexpr const char* kBridgeSource = R"JS(
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.velorin;
  const post = channel.postMessage.bind(channel);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const listeners = new Map();
  // Each a function that resolves its promise once its events are listened for, and says so.
  const waiting = [];
  const listened = (name) => (listeners.get(name)?.size ?? 0) > 0;

  const send = (message) => {
    let text;
    try {
      text = stringify(message);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((replyText) => {
      const reply = parse(replyText);
      if (reply.ok) return reply.value;
      throw String(reply.error);
    }, (e) => {
      throw String(e && e.message !== undefined ? e.message : e);
    });
  };

  const host = {
    label: __LABEL__,
    invoke(name, args) {
      return send({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen(event, handler) {
      if (typeof handler !== 'function') throw new TypeError('listen needs a handler function');
      const key = String(event);
      let set = listeners.get(key);
      if (!set) {
        set = new Set();
        listeners.set(key, set);
      }
      const entry = (payload) => handler(payload);
      set.add(entry);
      for (let i = waiting.length - 1; i >= 0; --i) if (waiting[i]()) waiting.splice(i, 1);
      return () => { set.delete(entry); };
    },
    startDragging() {
      return send({ kind: 'builtin', name: 'window:start_dragging' });
    },
    startResize(edge) {
      return send({ kind: 'builtin', name: 'window:start_resize_dragging', edge: String(edge) });
    },
    toggleMaximize() {
      return send({ kind: 'builtin', name: 'window:toggle_maximize' });
    },
    __listening(events) {
      const names = Array.from(events, String);
      if (names.every(listened)) return Promise.resolve(true);
      return new Promise((resolve) => {
        waiting.push(() => names.every(listened) && (resolve(true), true));
      });
    },
    __emit(event, payload) {
      const set = listeners.get(String(event));
      if (!set) return;
      for (const fn of Array.from(set)) {
        try {
          fn(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  };
  Object.freeze(host);
  Object.defineProperty(window, '__VELORIN__', { value: host, enumerable: false });
})();
)JS";

}  // namespace

// Does nothing when the page has no host object. The text [["a",1],["b",2]] calls __emit("a", 1)
// and then __emit("b", 2); __emit catches what a listener throws, so the later events still
// arrive.
const char* const kEmitEventsFunctionBody =
    "const host = window.__VELORIN__;"
    "if (host) for (const [event, payload] of JSON.parse(events)) host.__emit(event, payload);";

// Gives false at once when the page has no host object. An empty array of names resolves to true
// immediately.
const char* const kListeningFunctionBody =
    "const host = window.__VELORIN__;"
    "return host ? host.__listening(JSON.parse(events)) : false;";

std::string page_protocol_script(const std::string& label) {
  std::string source = kBridgeSource;
  const std::string marker = "__LABEL__";
  // Written as JSON, the label becomes a quoted and escaped script literal: main goes in as
  // "main", quotes included. The marker has to stay in the script, since replace throws when find
  // comes back with npos.
  source.replace(source.find(marker), marker.size(), dump_compact(json(label)));
  return source;
}

Result<PageMessage> parse_page_message(std::string_view text) {
  // Bounded nesting before anything copies or writes the arguments, which recurses per level.
  auto parsed = parse_json_bounded(text);
  if (!parsed || !parsed->is_object()) return fail("malformed page message");
  json& message = *parsed;
  auto kind = message.find("kind");
  auto name = message.find("name");
  // The types are checked before get and the comparisons below, so a number as the name is a
  // failed result and not an exception.
  if (kind == message.end() || !kind->is_string() || name == message.end() || !name->is_string())
    return fail("malformed page message");
  PageMessage out;
  out.name = name->get<std::string>();
  if (*kind == "invoke") {
    out.kind = PageMessage::Kind::Invoke;
    auto args = message.find("args");
    // Missing arguments become an empty object, as the script itself sends for undefined. Present
    // ones pass in whatever JSON form they have, null or an array included; their shape is not
    // checked here.
    out.args = args == message.end() ? json::object() : *args;
  } else if (*kind == "builtin") {
    out.kind = PageMessage::Kind::Builtin;
    auto edge = message.find("edge");
    // An edge that is missing or not a string leaves the field empty and does not fail the
    // message.
    if (edge != message.end() && edge->is_string()) out.edge = edge->get<std::string>();
  } else {
    return fail("malformed page message");
  }
  return out;
}

std::string reply_envelope(const CommandReply& reply) {
  if (reply.ok) return "{\"ok\":true,\"value\":" + dump_compact(reply.value) + "}";
  // The error is plain text, so it goes through json to be quoted and escaped; the value is JSON
  // already and is written as it is.
  return "{\"ok\":false,\"error\":" + dump_compact(json(reply.error)) + "}";
}

}  // namespace velorin::linux_desktop
