// Debian's Chromium, launched the same way for every page test: headless, without its sandbox
// (it refuses to start sandboxed as root, which is how CI and containers run the tests), with
// nothing that reaches out to the network by itself.
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const EXECUTABLE = "/usr/bin/chromium";

const ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

// `profile: true` gives one persistent context in a fresh profile folder, whose pages share it;
// otherwise a browser, in which the caller opens contexts of its own. `env` is laid over the
// process environment; the other options go to Playwright as they are (a context's viewport).
// `browser` is what pages open in; `close` ends the browser and removes the profile folder.
export async function launchChromium({ profile = false, env, ...options } = {}) {
  if (!existsSync(EXECUTABLE)) {
    throw new Error(`${EXECUTABLE} is missing (Debian package chromium)`);
  }
  const launch = {
    executablePath: EXECUTABLE,
    headless: true,
    chromiumSandbox: false,
    args: ARGS,
    ...(env ? { env: { ...process.env, ...env } } : {}),
    ...options,
  };
  if (!profile) {
    const browser = await chromium.launch(launch);
    return { browser, close: () => browser.close() };
  }
  const folder = mkdtempSync(join(tmpdir(), "velorin-chromium-"));
  const removeFolder = () => rmSync(folder, { recursive: true, force: true });
  let context;
  try {
    context = await chromium.launchPersistentContext(folder, launch);
  } catch (error) {
    removeFolder();
    throw error;
  }
  return {
    browser: context,
    close: async () => {
      try {
        await context.close();
      } finally {
        removeFolder();
      }
    },
  };
}
