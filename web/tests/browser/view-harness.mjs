// The menu and picker views in a real browser: the page build served under its policy from a
// loopback server, Debian's Chromium, and a stub of the host object that records every command,
// answers from a reply table the test can change, and delivers events on request.
import { mkdirSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { MODES } from "../modes.mjs";
import { launchChromium } from "./chromium.mjs";
import { addHost } from "./host-stub.mjs";
import { serveDist } from "./serve.mjs";

const dist = process.env.VELORIN_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
export const artifacts = fileURLToPath(new URL("../../../artifacts/menu", import.meta.url));

export function settingsWith(disabled = [], extra = {}) {
  const modes = {};
  for (const m of MODES) modes[m.id] = { enabled: !disabled.includes(m.id) };
  return { theme: "light", saved_seconds: 0, modes, ...extra };
}

// `document.hasFocus` answers from `window.__focused`, so that a test decides whether the page
// got its focus back after a blur.
function hostStub({ label, replies }) {
  window.__replies = replies;
  window.__focused = true;
  document.hasFocus = () => window.__focused;
  Object.assign(window.__VELORIN__, {
    label,
    invoke(name, args) {
      window.__calls.push([name, args]);
      return Promise.resolve(name in window.__replies ? window.__replies[name] : null);
    },
  });
}

export async function startHarness() {
  const server = await serveDist(dist);
  const chrome = await launchChromium();
  mkdirSync(artifacts, { recursive: true });

  // Opens a view; `clock` installs the page clock before the page loads.
  async function open(view, { replies = {}, clock = false, scale = 1, size } = {}) {
    const viewport = size ?? (view === "snip" ? { width: 800, height: 600 } : { width: 430, height: 620 });
    const context = await chrome.browser.newContext({ viewport, deviceScaleFactor: scale });
    const page = await context.newPage();
    if (clock) await page.clock.install({ time: 1_000_000 });
    const all = { list_modes: MODES, get_settings: settingsWith(), update_state: null, ...replies };
    await addHost(page, hostStub, { label: view, replies: all });
    await page.goto(`${server.origin}/index.html?view=${view}`);
    const event = view === "snip" ? "snip:start" : "menu:open";
    await page.waitForFunction((e) => window.__VELORIN__.__listening(e), event, { polling: 20 });
    if (view === "menu") await page.waitForSelector(".menu-list");
    return page;
  }

  async function close() {
    await chrome.close();
    await server.close();
  }

  return { open, close };
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__VELORIN__.__emit(e, p), [event, payload]);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__calls.filter((c) => c[0] === n).map((c) => c[1]), name);
}

export function clearCalls(page) {
  return page.evaluate(() => {
    window.__calls.length = 0;
  });
}

export function setReply(page, name, value) {
  return page.evaluate(([n, v]) => {
    window.__replies[n] = v;
  }, [name, value]);
}

// Waits until the command `name` has been called `count` times, and gives its arguments.
export async function waitCalls(page, name, count = 1) {
  await page.waitForFunction(
    ([n, c]) => window.__calls.filter((x) => x[0] === n).length >= c,
    [name, count],
    { polling: 20, timeout: 10_000 },
  );
  return calls(page, name);
}

// Lets pending replies and a rendering pass through.
export function settle(page) {
  return page.evaluate(
    () => new Promise((resolve) => setTimeout(() => setTimeout(resolve, 0), 0)),
  );
}
