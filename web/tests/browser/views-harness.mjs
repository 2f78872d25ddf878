// The settings and onboarding views in a real browser: the built pages served under their
// policy in Debian's Chromium, with a host stub whose replies a test sets per command, holds
// back until it releases them, and changes while the page runs.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before } from "node:test";
import { fileURLToPath } from "node:url";
import { MODES } from "../modes.mjs";
import { launchChromium } from "./chromium.mjs";
import { addHost } from "./host-stub.mjs";
import { serveDist } from "./serve.mjs";

const dist = process.env.VELORIN_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
export const artifacts = fileURLToPath(new URL("../../../artifacts/views", import.meta.url));

// A settings record as `get_settings` gives it.
export function settingsRecord(extra = {}) {
  const hotkeys = {
    santrauka: "Ctrl+Shift+1",
    vienu_sakiniu: "Ctrl+Shift+2",
    laisko_analize: "Ctrl+Shift+3",
    scam: "Ctrl+Shift+6",
    istaisyti: "Ctrl+Shift+5",
  };
  const modes = {};
  for (const { id } of MODES) {
    modes[id] = { enabled: id !== "perrasyti", hotkey: hotkeys[id] ?? null, place: "window" };
  }
  return {
    modes,
    menu_hotkey: "Ctrl+Space",
    snip_hotkey: "Ctrl+Alt+Space",
    answer_language: "as_text",
    model: "gemini-3.5-flash-lite",
    start_with_windows: true,
    theme: "light",
    onboarded: false,
    generations: 0,
    coffee_shown: 0,
    install_id: "00000000-0000-4000-8000-000000000000",
    saved_seconds: 0,
    saved_synced: 0,
    saved_anon_synced: 0,
    rate_asked: 0,
    rated: false,
    ask_clipboard: true,
    auto_update: true,
    suggest_mode: true,
    suggest_v2: true,
    translate_to: "en",
    ...extra,
  };
}

// At document start. A reply is {value}, {error} (a rejection with that text) or {hold: true}
// (answered when the test calls window.__release(name, reply)).
function hostStub({ label, replies }) {
  const held = new Map();
  window.__replies = replies;
  const answer = (reply) =>
    reply && "error" in reply ? Promise.reject(reply.error) : Promise.resolve(reply?.value ?? null);
  window.__release = (name, reply) => {
    const waiting = held.get(name) ?? [];
    held.delete(name);
    for (const resolve of waiting) resolve(answer(reply));
  };
  Object.assign(window.__VELORIN__, {
    label,
    invoke(name, args) {
      // A copy: the page goes on editing what it sent.
      window.__calls.push([name, JSON.parse(JSON.stringify(args))]);
      const reply = window.__replies[name];
      if (reply?.hold) {
        return new Promise((resolve) => {
          if (!held.has(name)) held.set(name, []);
          held.get(name).push(resolve);
        });
      }
      return answer(reply);
    },
  });
}

export async function startViews() {
  const server = await serveDist(dist);
  const chrome = await launchChromium({ profile: true });
  mkdirSync(artifacts, { recursive: true });

  // `replies` maps command names to replies (see hostStub); the defaults serve a fresh install.
  // `ready`: what to wait for once loaded (null: nothing).
  async function open(view, { query = "", replies = {}, size, ready = "#app .win .head" } = {}) {
    const page = await chrome.browser.newPage();
    const defaults = {
      get_settings: { value: settingsRecord() },
      list_modes: { value: MODES },
      update_state: { value: { store: false, pending: null } },
      app_version: { value: "0.6.18" },
      key_hint: { value: null },
      has_api_key: { value: false },
      clipboard_gemini_key: { value: null },
      save_settings: { value: [] },
    };
    const sizes = { settings: { width: 680, height: 660 }, onboarding: { width: 520, height: 640 } };
    await page.setViewportSize(size ?? sizes[view]);
    await addHost(page, hostStub, { label: view, replies: { ...defaults, ...replies } });
    await page.goto(`${server.origin}/index.html?view=${view}${query}`);
    if (ready) await page.waitForSelector(ready);
    return page;
  }

  async function close() {
    await chrome.close();
    await server.close();
  }

  return { open, close };
}

// The views for the tests of one file: started before the first, closed after the last.
export function viewsForTests() {
  let views;
  before(async () => {
    views = await startViews();
  });
  after(async () => {
    await views?.close();
  });
  return { open: (...args) => views.open(...args) };
}

// A key of the real shape, for the key forms.
export const KEY = "AIzaSyA1b2C3d4E5f6G7h8I9j0K_L-mNoPqRsTu";

// Waits until the element holds exactly `text`.
export async function waitText(page, selector, text) {
  await page.waitForFunction(
    ([s, t]) => document.querySelector(s)?.textContent === t,
    [selector, text],
    { timeout: 10000 },
  );
}

export const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);

export const clearCalls = (page) => page.evaluate(() => (window.__calls.length = 0));

export const setReply = (page, name, reply) =>
  page.evaluate(([n, r]) => (window.__replies[n] = r), [name, reply]);

export const release = (page, name, reply) =>
  page.evaluate(([n, r]) => window.__release(n, r), [name, reply]);

export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__VELORIN__.__emit(e, p), [event, payload]);

export const texts = (page, selector) =>
  page.$$eval(selector, (els) => els.map((el) => el.textContent));

// Waits until `name` has been called `count` times (generous limit, no fixed sleep).
export async function waitForCalls(page, name, count = 1) {
  await page.waitForFunction(
    ([n, c]) => window.__calls.filter((x) => x[0] === n).length >= c,
    [name, count],
    { timeout: 10000 },
  );
  return calls(page, name);
}

export async function screenshot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: join(artifacts, `${name}.png`) });
}

export async function setTheme(page, theme) {
  await page.evaluate((t) => document.documentElement.classList.toggle("dark", t === "dark"), theme);
}
