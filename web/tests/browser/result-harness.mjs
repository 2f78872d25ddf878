// The result view in a real browser: the page built from the current sources, served from a
// loopback server under the page policy the native side sends, in Debian's Chromium, with a
// stub of the host object that records every command and delivers events on request.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";
import { collect } from "../../tools/asset-table.mjs";
import { MODES } from "../modes.mjs";
import { launchChromium } from "./chromium.mjs";
import { addHost } from "./host-stub.mjs";

const web = fileURLToPath(new URL("../../", import.meta.url));
export const artifacts = fileURLToPath(new URL("../../../artifacts/result", import.meta.url));

// The native side's page policy; the module scripts' hashes are added per build.
const POLICY_BASE =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src 'none'";

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

export function runStart(runId, mode, extra = {}) {
  const m = MODES.find((x) => x.id === mode);
  return {
    runId,
    mode,
    name: m.name,
    hotkey: "Ctrl+Shift+1",
    original: "The selected text.",
    output: m.output,
    options: {
      tone: null,
      style: null,
      direction: null,
      context: null,
      previous: null,
      shorter: null,
    },
    place: "window",
    ...extra,
  };
}

// The page build of the current sources, or the folder VELORIN_DIST names.
async function pageBuild() {
  if (process.env.VELORIN_DIST) return { dist: process.env.VELORIN_DIST, temporary: false };
  const dist = mkdtempSync(join(tmpdir(), "velorin-result-dist-"));
  await build({
    root: web,
    configFile: join(web, "vite.config.js"),
    logLevel: "warn",
    build: { outDir: dist, emptyOutDir: true },
  });
  return { dist, temporary: true };
}

function serve(dist) {
  const { entries, scriptHashes } = collect(dist);
  const files = new Map(entries.map((e) => [e.path, readFileSync(join(dist, e.path))]));
  const policy = `${POLICY_BASE}; script-src 'self' ${scriptHashes.join(" ")}`;
  const server = createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    const path = decodeURIComponent(url.pathname);
    const key = files.has(path) ? path : "/index.html";
    const headers = { "Content-Type": TYPES[key.slice(key.lastIndexOf("."))] };
    // ?policy=off serves the page without its policy, to see what a script could do there.
    if (key.endsWith(".html") && url.searchParams.get("policy") !== "off") {
      headers["Content-Security-Policy"] = policy;
    }
    res.writeHead(200, headers);
    res.end(files.get(key));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        close: () => new Promise((r) => server.close(r)),
      }),
    ),
  );
}

// The host object at document start. `replies` maps command names to reply values; `hidden`
// makes the page behave like a hidden WebKitGTK window that gets no animation frames.
function hostStub({ replies, hidden }) {
  if (hidden) {
    window.requestAnimationFrame = () => 0;
    Object.defineProperty(document, "visibilityState", { get: () => "hidden" });
  }
  Object.assign(window.__VELORIN__, {
    label: "result",
    invoke(name, args) {
      window.__calls.push([name, args]);
      return Promise.resolve(name in replies ? replies[name] : null);
    },
  });
}

// `env` is laid over the browser's environment (a font configuration of its own, say).
export async function startHarness({ env } = {}) {
  const { dist, temporary } = await pageBuild();
  const server = await serve(dist);
  const viewport = { width: 470, height: 700 };
  const chrome = await launchChromium({ profile: true, env, viewport });

  async function openResult({
    result = null,
    settings = { theme: "light", saved_seconds: 0 },
    hidden = false,
    policy = true,
  } = {}) {
    const page = await chrome.browser.newPage();
    const replies = { result_ready: result, list_modes: MODES, get_settings: settings };
    await addHost(page, hostStub, { replies, hidden });
    await page.goto(`${server.origin}/index.html?view=result${policy ? "" : "&policy=off"}`);
    await page.waitForSelector("#app .win .head");
    await page.waitForFunction(() => window.__calls.some((c) => c[0] === "result_ready"), null, {
      polling: 20,
    });
    if (!hidden) await settle(page);
    return page;
  }

  async function close() {
    await chrome.close();
    await server.close();
    if (temporary) rmSync(dist, { recursive: true, force: true });
  }

  return { openResult, close };
}

// Lets pending promise replies and two animation frames pass: a render waits for one frame,
// the height measurement after it for the next.
export function settle(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) =>
        setTimeout(
          () => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 0))),
          0,
        ),
      ),
  );
}

export function emit(page, event, payload) {
  return page.evaluate(([e, p]) => window.__VELORIN__.__emit(e, p), [event, payload]);
}

// Sends the events one by one, each in its own task, as the native side does.
export async function emitAll(page, events) {
  for (const [event, payload] of events) await emit(page, event, payload);
  await settle(page);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__calls.filter((c) => c[0] === n), name);
}

export function clearCalls(page) {
  return page.evaluate(() => {
    window.__calls.length = 0;
  });
}

export function texts(page, selector) {
  return page.$$eval(selector, (els) => els.map((el) => el.textContent));
}

// The answer renderer of the current sources as one classic script that sets `window.__render`.
export async function renderProbe() {
  const out = await build({
    configFile: false,
    root: web,
    logLevel: "warn",
    build: {
      write: false,
      minify: false,
      lib: {
        entry: join(web, "tests/browser/render-probe.js"),
        formats: ["iife"],
        name: "velorinRenderProbe",
      },
    },
  });
  const outputs = (Array.isArray(out) ? out : [out]).flatMap((o) => o.output);
  return outputs.find((o) => o.type === "chunk").code;
}
