// The host object the native side injects at document start, as every page test stubs it: the
// calls a page makes recorded in `window.__calls`, policy violations in `window.__violations`,
// and events a test delivers with `__emit`. A harness's own stub runs right after, in the same
// init script, and adds the page's `label` and `invoke` (and whatever else it needs).
export function hostBase() {
  const handlers = new Map();
  window.__calls = [];
  window.__violations = [];
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  const record = (...call) => {
    window.__calls.push(call);
    return Promise.resolve(null);
  };
  window.__VELORIN__ = {
    listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event).delete(handler);
    },
    startDragging: () => record("startDragging"),
    startResize: (edge) => record("startResize", edge),
    toggleMaximize: () => record("toggleMaximize"),
    __emit(event, payload) {
      for (const h of handlers.get(event) ?? []) h(payload);
    },
    __listening: (event) => (handlers.get(event)?.size ?? 0) > 0,
  };
}

// Installs the host object in `page` before its scripts run: hostBase, then `stub(arg)`. Both run
// in the page, so neither may use anything from this module; `arg` goes over as JSON.
export function addHost(page, stub, arg) {
  return page.addInitScript({ content: `(${hostBase})();\n(${stub})(${JSON.stringify(arg)});` });
}
