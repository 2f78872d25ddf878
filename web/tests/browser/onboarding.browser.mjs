// The onboarding view in Chromium: its three steps, the key check, the try line, the fitting,
// and a screenshot of every step in both themes.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  KEY,
  calls,
  release,
  screenshot,
  setReply,
  setTheme,
  settingsRecord,
  texts,
  viewsForTests,
  waitForCalls,
  waitText,
} from "./views-harness.mjs";
import { axFocused, axNames } from "./ax.mjs";

const views = viewsForTests();

const bars = (page) =>
  page.$$eval(".progress > *", (els) => els.map((el) => el.classList.contains("on")));

test("welcome, key, try it: steps only go forward and a refused key stays on its step", async () => {
  const page = await views.open("onboarding", { replies: { set_api_key: { hold: true } } });
  await page.waitForSelector(".hero");
  assert.deepEqual(await texts(page, ".hero > div"), [
    "Welcome to",
    "Velorin",
    "Select any text and get its summary, insights and much more in a few seconds.",
  ]);
  assert.deepEqual(await bars(page), [true, false, false]);
  assert.deepEqual(await texts(page, ".head > *"), ["VELORIN", "✕"]);
  await page.locator(".foot .fab", { hasText: "Start →" }).click();

  await page.waitForSelector(".ttl");
  assert.equal(await page.locator(".ttl").textContent(), "Free Gemini key");
  assert.deepEqual(await bars(page), [true, true, false]);
  assert.equal(await page.locator(".step").count(), 3);
  assert.deepEqual(await texts(page, ".foot button"), ["Open the page", "Next →"]);
  await page.waitForFunction(() => document.activeElement?.classList.contains("field"));
  await page.locator(".foot .lnk").click();
  assert.match((await waitForCalls(page, "open_url")).at(-1).url, /^https:\/\//);

  await page.locator(".field").fill("short");
  await page.locator(".foot .fab").click();
  await waitText(page, ".msg", "Checking…");
  await release(page, "set_api_key", { error: "This does not look like a key." });
  await waitText(page, ".msg", "This does not look like a key.");
  assert.equal(await page.locator(".msg").getAttribute("class"), "msg bad");
  assert.equal(await page.locator(".ttl").textContent(), "Free Gemini key");

  await page.locator(".field").fill(KEY);
  await page.locator(".field").press("Enter");
  await waitText(page, ".msg", "Checking…");
  assert.deepEqual((await calls(page, "set_api_key")).at(-1), { key: KEY });
  await release(page, "set_api_key", { value: null });
  await waitText(page, ".ttl", "Try it");
  assert.deepEqual(await bars(page), [true, true, true]);
  assert.equal(await page.locator(".field").count(), 0);
  assert.ok(!(await page.content()).includes(KEY));

  await page.locator(".foot .fab", { hasText: "Finish" }).click();
  await waitForCalls(page, "finish_onboarding");
  assert.equal((await calls(page, "close_window")).length, 0);
  await page.close();
});

test("a stored key opens on the try step; the try line is text, whatever the hotkey holds", async () => {
  const cases = [
    ["Alt+F9", "Select the sentence below and press Alt+F9."],
    [null, "Select the sentence below and press Ctrl+Shift+1."],
    ['<img src=x onerror="window.__hacked=1">', 'Select the sentence below and press <img src=x onerror="window.__hacked=1">.'],
  ];
  for (const [hotkey, line] of cases) {
    const record = settingsRecord();
    record.modes.santrauka.hotkey = hotkey;
    const page = await views.open("onboarding", {
      replies: { has_api_key: { value: true }, get_settings: { value: record } },
    });
    await page.waitForSelector(".ttl");
    assert.equal(await page.locator(".ttl").textContent(), "Try it");
    assert.deepEqual(await bars(page), [true, true, true]);
    assert.equal(await page.locator(".content").first().textContent(), line);
    assert.equal(await page.locator(".content b").textContent(), hotkey ?? "Ctrl+Shift+1");
    assert.equal(await page.locator(".content img").count(), 0);
    assert.equal(await page.evaluate(() => window.__hacked), undefined);
    assert.match(await page.locator(".sample").textContent(), /^“It will rain tomorrow morning/);
    await page.close();
  }
});

test("a key copied to the clipboard is filled in and checked without a click", async () => {
  const page = await views.open("onboarding", {
    replies: { clipboard_gemini_key: { value: KEY }, set_api_key: { value: null } },
  });
  await page.locator(".foot .fab", { hasText: "Start →" }).click();
  await waitForCalls(page, "set_api_key");
  assert.deepEqual(await calls(page, "set_api_key"), [{ key: KEY }]);
  await waitText(page, ".ttl", "Try it");
  await page.close();
});

test("only the first page is centred; the close button leaves onboarding unfinished", async () => {
  const page = await views.open("onboarding");
  await page.waitForSelector(".hero");
  const first = await waitForCalls(page, "fit_height");
  assert.equal(first[0].center, true);
  await page.locator(".foot .fab").click();
  await page.waitForSelector(".ttl");
  const fits = await waitForCalls(page, "fit_height", 2);
  assert.ok(fits.slice(1).every((f) => f.center === false), JSON.stringify(fits));
  assert.ok(fits[1].height !== fits[0].height);
  await page.locator(".head .x").dispatchEvent("pointerdown");
  await waitForCalls(page, "close_window");
  assert.equal((await calls(page, "finish_onboarding")).length, 0);
  await page.close();
});

test("a Finish whose save fails keeps onboarding open and says why; pressed again it finishes", async () => {
  const refusal = "The settings could not be saved: cannot write settings.json: No space left on device";
  const page = await views.open("onboarding", {
    replies: { has_api_key: { value: true }, finish_onboarding: { error: refusal } },
  });
  await page.waitForSelector(".ttl");
  await page.locator(".foot .fab", { hasText: "Finish" }).click();
  await waitText(page, ".foot .msg", refusal);
  assert.equal(await page.locator(".foot .msg").getAttribute("class"), "msg bad");
  assert.equal(await page.locator(".ttl").textContent(), "Try it");
  assert.equal((await calls(page, "close_window")).length, 0);
  await setReply(page, "finish_onboarding", { value: null });
  await page.locator(".foot .fab", { hasText: "Finish" }).click();
  await waitForCalls(page, "finish_onboarding", 2);
  await page.close();
});

test("a failing first question leaves the window empty", async () => {
  const page = await views.open("onboarding", {
    replies: { has_api_key: { error: "no keyring" } },
    ready: null,
  });
  await waitForCalls(page, "has_api_key");
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  assert.equal(await page.evaluate(() => document.getElementById("app").childElementCount), 0);
  assert.equal((await calls(page, "get_settings")).length, 1); // the page shell's theme only
  await page.close();
});

test("screenshots of every step in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const page = await views.open("onboarding", {
      replies: {
        get_settings: { value: settingsRecord({ theme }) },
        set_api_key: {
          error: "This does not look like a key. Copy the whole key from aistudio.google.com/apikey.",
        },
      },
    });
    await setTheme(page, theme);
    await page.waitForSelector(".hero");
    await screenshot(page, `onboarding-welcome-${theme}`);
    await page.locator(".foot .fab").click();
    await page.waitForSelector(".field");
    await page.locator(".field").fill("short");
    await page.locator(".foot .fab").click();
    await waitText(page, ".msg", "This does not look like a key. Copy the whole key from aistudio.google.com/apikey.");
    await screenshot(page, `onboarding-key-${theme}`);
    await page.close();
    const done = await views.open("onboarding", {
      replies: {
        has_api_key: { value: true },
        get_settings: { value: settingsRecord({ theme }) },
      },
    });
    await setTheme(done, theme);
    await done.waitForSelector(".sample");
    await screenshot(done, `onboarding-try-${theme}`);
    await done.close();
  }
});

test("Escape and the close button by keyboard close the window on every step, unfinished", async () => {
  for (const [hasKey, ready] of [
    [false, ".hero"],
    [true, ".sample"],
  ]) {
    const page = await views.open("onboarding", { replies: { has_api_key: { value: hasKey } } });
    await page.waitForSelector(ready);
    await page.keyboard.press("Escape");
    await waitForCalls(page, "close_window", 1);
    await page.locator(".head .x").focus();
    await page.keyboard.press("Enter");
    await waitForCalls(page, "close_window", 2);
    assert.equal((await calls(page, "finish_onboarding")).length, 0);
    await page.close();
  }
  // On the key step, Escape from the focused field.
  const page = await views.open("onboarding");
  await page.locator(".foot .fab", { hasText: "Start →" }).click();
  await page.waitForFunction(() => document.activeElement?.classList.contains("field"));
  await page.keyboard.press("Escape");
  await waitForCalls(page, "close_window", 1);
  await page.close();
});

test("each step puts the focus on its first control, and its buttons are named by their words", async () => {
  const page = await views.open("onboarding", { replies: { set_api_key: { hold: true } } });
  await page.waitForSelector(".hero");
  const focus = async () => {
    const node = await axFocused(page);
    return `${node.role}: ${node.name}`;
  };
  const until = (selector) =>
    page.waitForFunction((s) => document.activeElement?.matches(s), selector, { timeout: 10000 });
  await until(".foot .fab");
  assert.equal(await focus(), "button: Start →");
  assert.deepEqual(await axNames(page, "button"), ["Close", "Start →"]);
  // The keyboard alone goes on from there.
  await page.keyboard.press("Enter");
  await page.waitForSelector(".ttl");
  await until(".field");
  assert.equal(await focus(), "textbox: Copy the key – it appears here by itself");
  assert.deepEqual(await axNames(page, "button"), ["Close", "Open the page", "Next →"]);
  await page.keyboard.type(KEY);
  await page.keyboard.press("Enter");
  await release(page, "set_api_key", { value: null });
  await waitText(page, ".ttl", "Try it");
  await until(".foot .fab");
  assert.equal(await focus(), "button: Finish");
  assert.deepEqual(await axNames(page, "button"), ["Close", "Finish"]);
  await page.close();

  const stored = await views.open("onboarding", { replies: { has_api_key: { value: true } } });
  await stored.waitForFunction(() => document.activeElement?.textContent === "Finish", null, {
    timeout: 10000,
  });
  await stored.close();
});
