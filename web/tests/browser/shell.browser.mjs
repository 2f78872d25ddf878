// The page shell in a real browser: Debian's Chromium, the built pages served under their
// policy, and a stub of the host object that the native side injects.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { launchChromium } from "./chromium.mjs";
import { addHost } from "./host-stub.mjs";
import { serveDist } from "./serve.mjs";

const dist = process.env.VELORIN_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
const artifacts = fileURLToPath(new URL("../../../artifacts/pages", import.meta.url));

let server;
let chrome;

before(async () => {
  server = await serveDist(dist);
  chrome = await launchChromium({ profile: true, viewport: { width: 470, height: 400 } });
  mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await chrome?.close();
  await server?.close();
});

// The host object's label and commands; every call is recorded.
function hostStub({ label, settings, settingsFail }) {
  Object.assign(window.__VELORIN__, {
    label,
    invoke(name, args) {
      window.__calls.push([name, args]);
      if (name === "get_settings") {
        return settingsFail ? Promise.reject("settings unreadable") : Promise.resolve(settings);
      }
      return Promise.resolve(null);
    },
  });
}

async function openPage(query, { settings = { theme: "light" }, settingsFail = false, size } = {}) {
  const page = await chrome.browser.newPage();
  if (size) await page.setViewportSize(size);
  const label = new URLSearchParams(query).get("view") ?? "result";
  await addHost(page, hostStub, { label, settings, settingsFail });
  const scripts = [];
  page.on("request", (r) => {
    if (r.url().endsWith(".js")) scripts.push(new URL(r.url()).pathname.replace(/-[\w-]{8}\.js$/, ""));
  });
  await page.goto(`${server.origin}/index.html${query}`);
  await page.waitForSelector("#app .win .head, #app .snip-hint");
  return { page, scripts };
}

const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c[0] === n), name);

// Waits for two animation frames, so that measurements scheduled by a render have run.
const frames = (page) =>
  page.evaluate(
    () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))),
  );

test("routes by ?view= and loads only the chosen view's modules", async () => {
  const cases = [
    ["?view=result", null, []],
    ["", null, []],
    ["?view=bogus", null, []],
    ["?view=Menu", null, []],
    ["?view=menu", "What to do with the text?", ["/assets/menu", "/assets/hotkey"]],
    ["?view=settings&tab=key", "Key", ["/assets/settings", "/assets/hotkey", "/assets/keysteps"]],
    ["?view=onboarding", "Velorin", ["/assets/onboarding", "/assets/keysteps"]],
    ["?view=snip", "Select an area of the screen · Esc – cancel", ["/assets/snip"]],
  ];
  for (const [query, title, modules] of cases) {
    const { page, scripts } = await openPage(query);
    const shown = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      // What each view shows first: a title, the tab shown, or the welcome's name.
      title:
        document.querySelector(".ttl, .menu-title, .snip-hint, .tabs .on, .hero .w2")?.textContent ??
        null,
      logo: document.querySelector(".head .logo")?.textContent ?? null,
      violations: window.__violations,
    }));
    assert.equal(shown.lang, "en", query);
    assert.equal(shown.title, title, query);
    // The picker is a bare overlay, without the window header.
    assert.equal(shown.logo, query === "?view=snip" ? null : "VELORIN", query);
    assert.deepEqual(shown.violations, [], query);
    assert.deepEqual(scripts.slice(1).sort(), [...modules].sort(), query);
    assert.equal(scripts[0], "/assets/index", query);
    await page.close();
  }
});

test("applies the saved theme once at load: dark only for theme dark", async () => {
  const cases = [
    [{ settings: { theme: "dark" } }, true],
    [{ settings: { theme: "light" } }, false],
    [{ settings: {} }, false],
    [{ settings: null }, false],
    [{ settingsFail: true }, false],
  ];
  for (const [opts, dark] of cases) {
    // The result view draws its frame whether or not the settings could be read.
    const { page } = await openPage("?view=result", opts);
    const root = await page.evaluate(() => document.documentElement.className);
    assert.equal(root.split(" ").includes("dark"), dark, JSON.stringify(opts));
    await page.close();
  }
});

test("a theme saved in the settings reaches a window that stays open", async () => {
  const { page } = await openPage("?view=result", { settings: { theme: "light" } });
  const dark = () => page.evaluate(() => document.documentElement.classList.contains("dark"));
  // The shell listens before it mounts the view, so by now.
  for (const [theme, expected] of [
    ["dark", true],
    ["dark", true],
    ["light", false],
  ]) {
    await page.evaluate((t) => window.__VELORIN__.__emit("settings:theme", t), theme);
    assert.equal(await dark(), expected, theme);
  }
  await page.close();
});

test("dark changes the card, text and fills but not the header, accents or links", async () => {
  const look = async (theme) => {
    const { page } = await openPage("?view=settings", { settings: { theme } });
    const styles = await page.evaluate(() => {
      const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
      const root = getComputedStyle(document.documentElement);
      const vars = {};
      for (const v of ["--paper", "--ink", "--soft", "--line", "--wash", "--header", "--lime", "--link", "--danger", "--ok"]) {
        vars[v] = root.getPropertyValue(v).trim();
      }
      return { head: css(".head", "backgroundColor"), title: css("#app .tabs .on", "color"), card: css(".win", "backgroundImage"), vars };
    });
    await page.close();
    return styles;
  };
  const light = await look("light");
  const dark = await look("dark");
  assert.equal(dark.head, light.head);
  assert.notEqual(dark.title, light.title);
  assert.notEqual(dark.card, light.card);
  for (const v of ["--paper", "--ink", "--soft", "--line", "--wash"]) assert.notEqual(dark.vars[v], light.vars[v], v);
  for (const v of ["--header", "--lime", "--link", "--danger", "--ok"]) assert.equal(dark.vars[v], light.vars[v], v);
});

test("the header: wordmark, chip, saved figure, close on pointer down, drag region", async () => {
  const { page } = await openPage("?view=result");
  const headers = await page.evaluate(async () => {
    const main = document.querySelector('script[type="module"]').src;
    const { renderHeader } = await import(main);
    const describe = (head) =>
      [...head.children].map((el) => `${el.tagName.toLowerCase()}.${el.className}:${el.textContent}`);
    return {
      bare: describe(renderHeader(null)),
      saved59: describe(renderHeader("", 59)),
      saved60: describe(renderHeader("Ctrl+Shift+1", 60)),
      saved3599: describe(renderHeader(null, 3599)),
    };
  });
  assert.deepEqual(headers.bare, ["span.logo:VELORIN", "button.x:✕"]);
  assert.deepEqual(headers.saved59, ["span.logo:VELORIN", "button.x:✕"]);
  assert.deepEqual(headers.saved60, [
    "span.logo:VELORIN",
    "span.chip:Ctrl+Shift+1",
    "span.hsaved:You've saved 1 min",
    "button.x:✕",
  ]);
  assert.deepEqual(headers.saved3599, ["span.logo:VELORIN", "span.hsaved:You've saved 59 min", "button.x:✕"]);
  assert.equal(await page.locator(".head .x").getAttribute("title"), "Close");

  // A press on the header's own background moves the window, a double press maximises; a
  // press on something inside it does neither.
  const head = page.locator(".head");
  const box = await head.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + 4);
  await page.mouse.dblclick(box.x + box.width / 2, box.y + 4);
  await page.locator(".head .logo").click();
  await page.mouse.click(box.x + box.width / 2, box.y + 4, { button: "right" });
  assert.equal((await calls(page, "startDragging")).length, 2);
  assert.equal((await calls(page, "toggleMaximize")).length, 1);

  await page.locator(".head .x").dispatchEvent("pointerdown");
  assert.deepEqual(await calls(page, "close_window"), [["close_window", {}]]);
  await page.close();
});

test("makeElement shows markup as text", async () => {
  const { page } = await openPage("?view=result");
  const shown = await page.evaluate(async () => {
    const { makeElement } = await import(document.querySelector('script[type="module"]').src);
    const el = makeElement("div", "", "<b onclick=x()>bold</b>");
    return { text: el.textContent, children: el.children.length, cls: el.hasAttribute("class") };
  });
  assert.deepEqual(shown, { text: "<b onclick=x()>bold</b>", children: 0, cls: false });
  await page.close();
});

test("fits the window height to the content, in steps of more than 2 px", async () => {
  const { page } = await openPage("?view=onboarding");
  await page.waitForSelector(".hero");
  await page.evaluate(() => document.fonts.ready);
  await frames(page);
  const measured = await page.evaluate(() => {
    const app = document.getElementById("app").getBoundingClientRect().height;
    return Math.ceil(app + 10 + 18);
  });
  // The onboarding's first page is centred; a font arriving late may refit it once.
  const first = await calls(page, "fit_height");
  assert.equal(first[0][1].center, true);
  assert.ok(first.slice(1).every((c) => c[1].center === false), JSON.stringify(first));
  assert.deepEqual(first.at(-1)[1].height, measured);
  const before = first.length;

  const grow = async (px) => {
    await page.evaluate((h) => {
      const spacer = document.createElement("div");
      spacer.style.height = `${h}px`;
      document.querySelector(".win").append(spacer);
    }, px);
    await frames(page);
  };
  await grow(2);
  assert.equal((await calls(page, "fit_height")).length, before, "2 px sends nothing");
  await grow(1);
  const third = await calls(page, "fit_height");
  assert.deepEqual(third[before], ["fit_height", { height: measured + 3, center: false }]);

  // A centred fit sends once more at the same height; only that call is centred.
  await page.evaluate(async () => {
    const { fitToContent } = await import(document.querySelector('script[type="module"]').src);
    fitToContent(true);
  });
  await frames(page);
  await grow(5);
  const all = await calls(page, "fit_height");
  assert.deepEqual(all.slice(before + 1), [
    ["fit_height", { height: measured + 3, center: true }],
    ["fit_height", { height: measured + 8, center: false }],
  ]);
  await page.close();
});

test("the page policy refuses inline script and lets the module scripts run", async () => {
  const { page } = await openPage("?view=menu");
  await page.evaluate(() => {
    const s = document.createElement("script");
    s.textContent = "window.__inlineRan = true";
    document.body.append(s);
  });
  const state = await page.evaluate(() => ({
    ran: window.__inlineRan === true,
    violations: window.__violations,
  }));
  assert.equal(state.ran, false);
  assert.equal(state.violations.length, 1);
  assert.match(state.violations[0], /^script-src/);
  await page.close();
});

test("screenshots of both themes", async () => {
  for (const theme of ["light", "dark"]) {
    for (const [view, size] of [
      ["settings", { width: 680, height: 660 }],
      ["result", { width: 470, height: 260 }],
    ]) {
      const { page } = await openPage(`?view=${view}`, { settings: { theme }, size });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: join(artifacts, `${view}-${theme}.png`) });
      await page.close();
    }
  }
});
