import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";
import { api } from "../src/shell/api.js";
import { listen, startResize } from "../src/host.js";

let calls;
function installHost(reply) {
  calls = [];
  globalThis.window = {
    __VELORIN__: {
      invoke: (name, args) => {
        calls.push([name, args]);
        return reply(name, args);
      },
      listen: (event, handler) => {
        calls.push(["listen", event]);
        return () => calls.push(["unlisten", event, handler]);
      },
      startResize: (edge) => calls.push(["resize", edge]),
    },
  };
}

beforeEach(() => installHost(() => Promise.resolve(null)));

test("every wrapper sends its command name and JSON arguments", async () => {
  globalThis.devicePixelRatio = 1.5;
  const cases = [
    [() => api.rerun(7, null, { tone: "trumpas" }), "rerun", { runId: 7, mode: null, options: { tone: "trumpas" } }],
    [() => api.rerun(7, undefined, {}), "rerun", { runId: 7, mode: null, options: {} }],
    [() => api.cancel(3), "cancel", { runId: 3 }],
    [() => api.copyResult("t"), "copy_result", { text: "t" }],
    [() => api.pasteResult("t"), "paste_result", { text: "t" }],
    [() => api.closeWindow(), "close_window", {}],
    [() => api.openUrl("https://a"), "open_url", { url: "https://a" }],
    [() => api.openSettings(), "open_settings", { tab: null }],
    [() => api.openSettings("key"), "open_settings", { tab: "key" }],
    [() => api.rateApp(), "rate_app", {}],
    [() => api.resultReady(), "result_ready", {}],
    [() => api.fitHeight(300), "fit_height", { height: 300, center: false }],
    [() => api.fitHeight(300, true), "fit_height", { height: 300, center: true }],
    [() => api.getSettings(), "get_settings", {}],
    [() => api.saveSettings({ theme: "dark" }), "save_settings", { settings: { theme: "dark" } }],
    [() => api.listModes(), "list_modes", {}],
    [() => api.listModels(), "list_models", {}],
    [() => api.hasApiKey(), "has_api_key", {}],
    [() => api.keyHint(), "key_hint", {}],
    [() => api.setApiKey("k"), "set_api_key", { key: "k" }],
    [() => api.deleteApiKey(), "delete_api_key", {}],
    [() => api.menuPick("scam"), "menu_pick", { mode: "scam", useClipboard: false, stopAsking: false }],
    [() => api.menuPick("scam", true, true), "menu_pick", { mode: "scam", useClipboard: true, stopAsking: true }],
    [() => api.finishOnboarding(), "finish_onboarding", {}],
    [() => api.appVersion(), "app_version", {}],
    [() => api.openInBrowser("<p>"), "open_in_browser", { html: "<p>" }],
    [() => api.updateState(), "update_state", {}],
    [() => api.checkUpdate(), "check_update", {}],
    [() => api.installUpdate(), "install_update", {}],
    [() => api.startSnip(), "start_snip", {}],
    [() => api.menuSetLink("u"), "menu_set_link", { url: "u" }],
    [() => api.clipboardLink(), "clipboard_link", {}],
    [() => api.clipboardGeminiKey(), "clipboard_gemini_key", {}],
    [() => api.snipDone(1, 2, 30, 40), "snip_done", { x: 1, y: 2, width: 30, height: 40, dpr: 1.5 }],
    [
      () => api.snipDone(1, 2, 30, 40, { x: 301, y: 241, w: 421, h: 300 }),
      "snip_done",
      {
        x: 1,
        y: 2,
        width: 30,
        height: 40,
        dpr: 1.5,
        screenX: 301,
        screenY: 241,
        screenWidth: 421,
        screenHeight: 300,
      },
    ],
    [() => api.menuBlurredEarly(), "menu_blurred_early", {}],
  ];
  for (const [call, name, args] of cases) {
    calls = [];
    await call();
    assert.deepEqual(calls, [[name, args]], name);
  }
  // One wrapper per command the views call; debug_run has none.
  const named = new Set(cases.map(([, name]) => name));
  assert.equal(named.size, 31);
  assert.equal(Object.keys(api).length, 31);
});

test("a failing command rejects with its error text as a plain string", async () => {
  installHost(() => Promise.reject("Command nope not found"));
  await assert.rejects(api.getSettings(), (e) => e === "Command nope not found");

  installHost(() => {
    throw new Error("bridge broke");
  });
  await assert.rejects(api.getSettings(), (e) => e === "bridge broke");

  globalThis.window = {};
  await assert.rejects(api.getSettings(), (e) => typeof e === "string");
});

test("listen resolves with the unlisten function; resize takes only the eight edges", async () => {
  const stop = await listen("run:text", () => {});
  assert.deepEqual(calls, [["listen", "run:text"]]);
  stop();
  assert.equal(calls[1][0], "unlisten");

  await startResize("se");
  await assert.rejects(startResize("middle"), (e) => typeof e === "string");
  assert.deepEqual(
    calls.filter((c) => c[0] === "resize"),
    [["resize", "se"]],
  );
});
