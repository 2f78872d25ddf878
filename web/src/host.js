// The host object: the only door from a page to the native side.
//
// The native side injects it at document start, into the five app windows only, as
// `window.__VELORIN__`. Pages never touch it directly; they go through the functions below
// (and the `api` record of the page shell), so this file is the whole contract:
//
//   invoke(name, args) -> Promise
//       Calls the program's command `name` with `args`, a JSON object keyed by argument name
//       (an empty object for a command without arguments). Resolves with the command's reply
//       value (null when it has none); rejects with the command's error text as a plain
//       string, never an Error object. "Command <name> not found" for an unknown name.
//   listen(event, handler) -> function
//       Registers `handler` for the named event; it is called with the event's payload only
//       (no envelope). Returns a function that removes the handler again.
//   label
//       The calling window's label ("result", "menu", "settings", "onboarding", "snip"),
//       as the native side knows it. Informational only: the native side never trusts it.
//   startDragging() -> Promise
//       Starts moving the window with the pointer (the primary button is down).
//   startResize(edge) -> Promise
//       Starts resizing the window from an edge: "n", "s", "e", "w", "ne", "nw", "se", "sw".
//   toggleMaximize() -> Promise
//       Switches the window between maximised and normal.
//   __emit(event, payload)
//       Called by the native side (never by pages) to deliver an event: every handler that
//       `listen` registered for `event` gets `payload`.
//
// startDragging, startResize, toggleMaximize, listen and the unlisten function are the
// shell's built-in commands "window:start_dragging", "window:start_resize_dragging",
// "window:toggle_maximize", "event:listen" and "event:unlisten"; the native side checks each
// against the calling window's label and the page's origin and refuses the rest with
// "Command <name> not allowed by ACL" (a rejection for the promise-returning ones).

export const EDGES = ["n", "s", "e", "w", "ne", "nw", "se", "sw"];

function host() {
  const h = globalThis.window?.__VELORIN__;
  if (!h) throw "the native bridge is missing";
  return h;
}

// Every failure reaches the caller as a rejected promise with a text, also when the bridge is
// missing or throws synchronously.
function call(fn) {
  try {
    return Promise.resolve(fn(host()));
  } catch (e) {
    return Promise.reject(typeof e === "string" ? e : String(e?.message ?? e));
  }
}

export function invoke(name, args = {}) {
  return call((h) => h.invoke(name, args));
}

// Resolves with the function that stops listening.
export function listen(event, handler) {
  return call((h) => h.listen(event, handler));
}

export function startDragging() {
  return call((h) => h.startDragging());
}

export function startResize(edge) {
  if (!EDGES.includes(edge)) return Promise.reject(`unknown edge: ${edge}`);
  return call((h) => h.startResize(edge));
}

export function toggleMaximize() {
  return call((h) => h.toggleMaximize());
}
