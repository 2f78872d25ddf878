// The settings view in Chromium: tabs, toggles and places, saving, hotkey recording, the key
// form's states, the about tab's updates, and a screenshot of every tab in both themes.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  KEY,
  calls,
  clearCalls,
  emit,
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
import { axFocused, axNames, axNodes } from "./ax.mjs";

const views = viewsForTests();

async function openSettings(options = {}) {
  const page = await views.open("settings", options);
  await page.waitForSelector(".tabs button.on");
  await waitForCalls(page, "fit_height");
  return page;
}

const shownTab = (page) => page.locator(".tabs button.on").textContent();

async function lastSaved(page) {
  const saves = await waitForCalls(page, "save_settings");
  return saves.at(-1).settings;
}

test("the address's tab opens that tab; key opens the form; others show the modes", async () => {
  const cases = [
    ["", "Modes", 0],
    ["&tab=general", "Settings", 0],
    ["&tab=about", "About", 0],
    ["&tab=key", "Key", 1],
    ["&tab=bogus", "Modes", 0],
  ];
  for (const [query, label, forms] of cases) {
    const page = await openSettings({ query, replies: { key_hint: { value: "••••••••RsTu" } } });
    assert.equal(await shownTab(page), label, query);
    assert.deepEqual(await texts(page, ".tabs button"), ["Modes", "Settings", "Key", "About"]);
    assert.equal(await page.locator(".key-form").count(), forms, query);
    assert.deepEqual(await page.evaluate(() => window.__violations), [], query);
    await page.close();
  }
});

test("the window gets the height of its tallest tab once, centred", async () => {
  const page = await openSettings();
  const fits = await calls(page, "fit_height");
  assert.equal(fits.length, 1);
  assert.equal(fits[0].center, true);
  // The body's padding (10 + 18) on top of the tallest tab, and within the window's cap.
  assert.ok(fits[0].height > 300 && fits[0].height < 1200, JSON.stringify(fits[0]));
  await page.locator(".tabs button", { hasText: "About" }).click();
  await page.waitForSelector(".upd-status", { state: "attached" });
  assert.equal((await calls(page, "fit_height")).length, 1);
  assert.equal(await page.locator(".measure").count(), 0);
  await page.close();
});

test("modes: rows, merged toggles, places, and a save of the whole working copy", async () => {
  const record = settingsRecord();
  record.modes.istaisyti.enabled = false; // only perrasyti is on
  record.modes.perrasyti.enabled = true;
  record.modes.santrauka.place = "inline";
  record.modes.scam.place = "inline";
  const page = await openSettings({ replies: { get_settings: { value: record } } });
  assert.deepEqual(
    await page.$$eval(".row .nm", (els) => els.map((el) => el.firstChild.textContent)),
    [
      "Summary",
      "One sentence",
      "E-mail and reply",
      "Is it a scam?",
      "Fix or rewrite",
      "Translate",
      "Fact check",
      "Explain simply",
    ],
  );
  const fix = page.locator(".row").nth(4);
  assert.equal(await fix.locator(".tog").getAttribute("class"), "tog on");
  await fix.locator(".tog").click();
  await page.waitForSelector(".row:nth-child(5).off");
  // Summary offers the browser; a stored "inline" shows as the window.
  const summary = page.locator(".row").nth(0);
  assert.deepEqual(await summary.locator(".seg button").allTextContents(), ["Window", "Browser"]);
  assert.equal(await summary.locator(".seg button.on").textContent(), "Window");
  assert.deepEqual(await page.locator(".row").nth(3).locator(".seg button").allTextContents(), [
    "Window",
  ]);
  await page.locator(".row").nth(3).locator(".seg button").click();
  await page.locator(".row").nth(7).locator(".seg button", { hasText: "Browser" }).click();
  await page.waitForSelector(".row:nth-child(8) .seg button.on:text('Browser')");
  await page.locator(".foot .fab").click();
  const sent = await lastSaved(page);
  assert.equal(sent.modes.istaisyti.enabled, false);
  assert.equal(sent.modes.perrasyti.enabled, false);
  assert.equal(sent.modes.santrauka.place, "inline");
  assert.equal(sent.modes.scam.place, "inline");
  assert.equal(sent.modes.paaiskink.place, "browser");
  assert.equal(sent.install_id, record.install_id); // keys the view does not edit go back as read
  assert.equal(sent.translate_to, "en");
  await waitText(page, ".foot .msg", "Saved");
  assert.equal(await page.locator(".foot .msg").getAttribute("class"), "msg ok");
  await page.close();
});

test("a save reply with failed keys shows one red sentence per key in its order", async () => {
  const page = await openSettings({
    replies: {
      save_settings: {
        value: [
          ["Ctrl+Space", "BadAccess"],
          ["Ctrl+Shift+6", "BadAccess"],
        ],
      },
    },
  });
  await page.locator(".foot .fab").click();
  await waitText(
    page,
    ".foot .msg",
    "Could not register Ctrl+Space – another app is using it. Could not register Ctrl+Shift+6 – another app is using it.",
  );
  assert.equal(await page.locator(".foot .msg").getAttribute("class"), "msg bad");
  // "settings:tab" switches the tab and clears the message.
  await emit(page, "settings:tab", "general");
  await waitText(page, ".tabs button.on", "Settings");
  assert.equal(await page.locator(".foot .msg").textContent(), "");
  await page.close();
});

test("a refused save shows its error", async () => {
  const page = await openSettings({
    replies: { save_settings: { error: "invalid args `settings` for command `save_settings`: x" } },
  });
  await page.locator(".foot .fab").click();
  await waitText(page, ".foot .msg", "invalid args `settings` for command `save_settings`: x");
  assert.equal(await page.locator(".foot .msg").getAttribute("class"), "msg bad");
  await page.close();
});

test("general: toggles and choices edit the copy; the theme shows after saving", async () => {
  const page = await openSettings({ query: "&tab=general" });
  const lines = await page.$$eval(".line > span", (els) => els.map((el) => el.firstChild.textContent));
  assert.deepEqual(lines, [
    "Menu key",
    "Screen area",
    "Answer language",
    "Start at login",
    "Ask before using the clipboard",
    "Suggest a mode",
    "Appearance",
  ]);
  const line = (label) => page.locator(".line", { hasText: label });
  await line("Start at login").locator(".tog").click();
  await line("Ask before using the clipboard").locator(".tog").click();
  await line("Answer language").locator(".seg button", { hasText: "English" }).click();
  await line("Appearance").locator(".seg button", { hasText: "Dark" }).click();
  await page.waitForSelector(".line:nth-child(7) .seg button.on:text('Dark')");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);
  await page.locator(".foot .fab").click();
  const sent = await lastSaved(page);
  assert.equal(sent.start_with_windows, false);
  assert.equal(sent.ask_clipboard, false);
  assert.equal(sent.suggest_mode, true);
  assert.equal(sent.answer_language, "en");
  assert.equal(sent.theme, "dark");
  await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
  await page.close();
});

test("a change by keyboard keeps the focus on its control, so Tab goes on from there", async () => {
  const page = await openSettings({ query: "&tab=general" });
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return `${el.closest(".line")?.firstChild.firstChild.textContent ?? el.textContent}: ${el.className}`;
    });
  await page.locator(".line", { hasText: "Ask before using the clipboard" }).locator(".tog").focus();
  await page.keyboard.press("Space");
  await page.waitForSelector(".line:nth-child(5) .tog:not(.on)");
  assert.equal(await focused(), "Ask before using the clipboard: tog");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "Suggest a mode: tog on");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".line:nth-child(6) .tog:not(.on)");
  assert.equal(await focused(), "Suggest a mode: tog");
  // A tab chosen by keyboard keeps the focus on the tab bar.
  await page.locator(".tabs button", { hasText: "Modes" }).focus();
  await page.keyboard.press("Enter");
  await page.waitForSelector(".row");
  assert.equal(await focused(), "Modes: on");
  await page.keyboard.press("Tab");
  assert.equal(await focused(), "Settings: ");
  await page.close();
});

test("settings that cannot be read show the error in a window that closes by ✕ and Escape", async () => {
  for (const failing of ["get_settings", "list_modes"]) {
    const page = await views.open("settings", {
      replies: { [failing]: { error: "the settings file is not readable" } },
    });
    await page.waitForSelector(".msg.bad");
    assert.equal(
      await page.locator(".msg.bad").textContent(),
      "Could not read the settings: the settings file is not readable",
    );
    await page.keyboard.press("Escape");
    await waitForCalls(page, "close_window", 1);
    await page.locator(".head .x").focus();
    await page.keyboard.press("Enter");
    await waitForCalls(page, "close_window", 2);
    await page.locator(".head .x").click();
    await waitForCalls(page, "close_window", 3);
    await page.close();
  }
});

test("a Store install shows where to start at login instead of a toggle", async () => {
  const page = await openSettings({
    query: "&tab=general",
    replies: { update_state: { value: { store: true, pending: null } } },
  });
  const start = page.locator(".line", { hasText: "Start at login" });
  assert.equal(await start.locator(".tog").count(), 0);
  assert.equal(await start.locator("small").textContent(), "Set in the system's startup settings");
  await page.close();
});

test("no tab names Windows or its Store, whatever the install and the update state say", async () => {
  const updateStates = [
    { value: { store: false, pending: null } },
    { value: { store: true, pending: null } },
    { error: "no update state" },
  ];
  for (const update_state of updateStates) {
    for (const tab of ["modes", "general", "key", "about"]) {
      const page = await openSettings({ query: `&tab=${tab}`, replies: { update_state } });
      if (tab === "about") await page.waitForSelector(".upd-status", { state: "attached" });
      const shown = await page.evaluate(() => {
        const titles = [...document.querySelectorAll("[title], [placeholder]")].map(
          (el) => `${el.title} ${el.placeholder ?? ""}`,
        );
        return `${document.body.innerText} ${titles.join(" ")}`;
      });
      const what = `${tab} ${JSON.stringify(update_state)}`;
      assert.doesNotMatch(shown, /windows|microsoft/i, what);
      // This desktop reports no Store install, and an unknown state names no store either.
      if (update_state.value?.store !== true) assert.doesNotMatch(shown, /\bstore\b/i, what);
      await page.close();
    }
  }
});

test("hotkey recording: one target at a time, refusals, and what each target keeps", async () => {
  const page = await openSettings();
  const button = (row) => page.locator(".row").nth(row).locator(".hk");
  assert.equal(await button(7).textContent(), "+ key");
  assert.equal(await button(7).getAttribute("title"), "Remove key: Delete");
  assert.equal(await button(3).getAttribute("class"), "hk set");
  await button(7).click();
  await waitText(page, ".row:nth-child(8) .hk", "Press keys…");
  assert.equal(await button(7).getAttribute("class"), "hk rec");
  // A letter alone and the keypad's digit give no hotkey: recording goes on.
  await page.keyboard.press("k");
  await page.keyboard.press("Control+Shift+Numpad1");
  assert.equal(await button(7).textContent(), "Press keys…");
  await page.keyboard.press("Control+Shift+Digit6");
  await waitText(page, ".row:nth-child(8) .hk", "Ctrl+Shift+6");
  assert.equal(await button(3).textContent(), "+ key"); // Is it a scam? lost it
  // A click on another button moves the recording there; a second click stops it.
  await button(0).click();
  await waitText(page, ".row:nth-child(1) .hk", "Press keys…");
  await button(1).click();
  await waitText(page, ".row:nth-child(2) .hk", "Press keys…");
  assert.equal(await button(0).textContent(), "Ctrl+Shift+1");
  await button(1).click();
  await waitText(page, ".row:nth-child(2) .hk", "Ctrl+Shift+2");
  // Escape while recording changes nothing and does not close the window.
  await button(0).click();
  await waitText(page, ".row:nth-child(1) .hk", "Press keys…");
  await page.keyboard.press("Escape");
  await waitText(page, ".row:nth-child(1) .hk", "Ctrl+Shift+1");
  assert.equal((await calls(page, "close_window")).length, 0);
  await page.keyboard.press("F9");
  assert.equal(await button(0).textContent(), "Ctrl+Shift+1"); // nothing records

  await page.locator(".tabs button", { hasText: "Settings" }).click();
  const menu = page.locator(".line", { hasText: "Menu key" }).locator(".hk");
  const snip = page.locator(".line", { hasText: "Screen area" }).locator(".hk");
  assert.ok((await menu.boundingBox()).width >= 130);
  await menu.click();
  await page.keyboard.press("Delete");
  await waitText(page, ".line:nth-child(1) .hk", "Ctrl+Space");
  await snip.click();
  await page.keyboard.press("Backspace");
  await waitText(page, ".line:nth-child(2) .hk", "+ key");
  await menu.click();
  await page.keyboard.press("Alt+Meta+Shift+KeyS");
  await waitText(page, ".line:nth-child(1) .hk", "Shift+Alt+Win+S");
  await page.locator(".foot .fab").click();
  const sent = await lastSaved(page);
  assert.equal(sent.menu_hotkey, "Shift+Alt+Win+S");
  assert.equal(sent.snip_hotkey, "");
  assert.equal(sent.modes.paaiskink.hotkey, "Ctrl+Shift+6");
  assert.equal(sent.modes.scam.hotkey, null);
  // Escape with nothing recording closes the window.
  await page.keyboard.press("Escape");
  await waitForCalls(page, "close_window");
  await page.close();
});

test("a recording ends on a tab change and when the window loses the focus", async () => {
  const page = await openSettings();
  const button = (row) => page.locator(".row").nth(row).locator(".hk");
  // Started on Modes, then the key tab: its field takes the keys, no hotkey takes them.
  await button(7).click();
  await waitText(page, ".row:nth-child(8) .hk", "Press keys…");
  await page.locator(".tabs button", { hasText: "Key" }).click();
  const field = page.locator(".key-form .field");
  await page.waitForFunction(() => document.activeElement?.classList.contains("field"));
  await page.keyboard.type("abc");
  await page.keyboard.press("Control+KeyV");
  await page.keyboard.press("Backspace");
  assert.equal(await field.inputValue(), "ab");
  await page.locator(".tabs button", { hasText: "Modes" }).click();
  assert.equal(await button(7).textContent(), "+ key");
  assert.equal(await button(0).textContent(), "Ctrl+Shift+1");
  // Started on General, then Modes by "settings:tab".
  await page.locator(".tabs button", { hasText: "Settings" }).click();
  await page.locator(".line", { hasText: "Screen area" }).locator(".hk").click();
  await waitText(page, ".line:nth-child(2) .hk", "Press keys…");
  await emit(page, "settings:tab", "modes");
  await waitText(page, ".tabs button.on", "Modes");
  await page.keyboard.press("Backspace");
  await page.locator(".tabs button", { hasText: "Settings" }).click();
  assert.equal(await page.locator(".line:nth-child(2) .hk").textContent(), "Ctrl+Alt+Space");
  // The window loses the focus.
  await page.locator(".line", { hasText: "Menu key" }).locator(".hk").click();
  await waitText(page, ".line:nth-child(1) .hk", "Press keys…");
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
  await waitText(page, ".line:nth-child(1) .hk", "Ctrl+Space");
  await page.keyboard.press("Control+Shift+Digit7");
  assert.equal(await page.locator(".line:nth-child(1) .hk").textContent(), "Ctrl+Space");
  await page.locator(".foot .fab").click();
  const sent = await lastSaved(page);
  assert.equal(sent.menu_hotkey, "Ctrl+Space");
  assert.equal(sent.snip_hotkey, "Ctrl+Alt+Space");
  assert.equal(sent.modes.paaiskink.hotkey, null);
  assert.equal(Object.values(sent.modes).filter((m) => m.hotkey === "Ctrl+V").length, 0);
  await page.close();
});

test("key form: checking, refused, stored with the new hint, changed, deleted", async () => {
  const page = await openSettings({
    query: "&tab=key",
    replies: { set_api_key: { hold: true } },
  });
  assert.equal(await page.locator(".key-status").count(), 0);
  const linkText = await page.locator(".key-link").textContent();
  assert.equal(`https://${linkText}`, await page.locator(".key-link").getAttribute("href"));
  assert.deepEqual(await texts(page, ".key-form .step"), [
    `Open ${linkText} and sign in with your Google account.`,
    "Click Create API key and choose a new project.",
    "Copy the key and paste it below.",
  ]);
  assert.equal(await page.locator(".key-form .field").getAttribute("type"), "password");
  await page.waitForFunction(() => document.activeElement?.classList.contains("field"));

  // Refused: the command's words, in red; the field keeps its text.
  await page.locator(".key-form .field").fill("  not a key ");
  await page.locator(".key-form .fab").click();
  await waitText(page, ".key-form .msg", "Checking…");
  assert.equal(await page.locator(".key-form .msg").getAttribute("class"), "msg");
  assert.deepEqual((await calls(page, "set_api_key")).at(-1), { key: "  not a key " });
  await release(page, "set_api_key", { error: "This does not look like a key. Copy it whole." });
  await waitText(page, ".key-form .msg", "This does not look like a key. Copy it whole.");
  assert.equal(await page.locator(".key-form .msg").getAttribute("class"), "msg bad");
  assert.equal(await page.locator(".key-form .field").inputValue(), "  not a key ");

  // Stored: "✓ Works", the field emptied, then the saved key's status.
  await page.locator(".key-form .field").fill(KEY);
  await page.locator(".key-form .field").press("Enter");
  await waitText(page, ".key-form .msg", "Checking…");
  await setReply(page, "key_hint", { value: "••••••••RsTu" });
  await release(page, "set_api_key", { value: null });
  await waitText(page, ".key-form .msg", "✓ Works");
  assert.equal(await page.locator(".key-form .msg").getAttribute("class"), "msg ok");
  assert.equal(await page.locator(".key-form .field").inputValue(), "");
  await page.waitForSelector(".key-status", { timeout: 10000 });
  assert.equal(await page.locator(".key-form").count(), 0);
  assert.equal(await page.locator(".key-status-txt").textContent(), "Gemini key saved ••••••••RsTu");
  assert.deepEqual(await texts(page, ".key-status .lnk"), ["Change key", "Delete key"]);
  // The key never stays anywhere in the page.
  const pageText = await page.evaluate(
    () => document.documentElement.outerHTML + JSON.stringify(localStorage) + JSON.stringify(sessionStorage),
  );
  assert.ok(!pageText.includes(KEY));

  await page.locator(".key-status .lnk", { hasText: "Change key" }).click();
  await page.waitForSelector(".key-form");
  assert.equal(await page.locator(".key-status .lnk").first().textContent(), "Cancel");
  await page.locator(".key-status .lnk", { hasText: "Cancel" }).click();
  await page.waitForFunction(() => !document.querySelector(".key-form"));

  await setReply(page, "key_hint", { value: null });
  await page.locator(".key-status .lnk", { hasText: "Delete key" }).click();
  await waitForCalls(page, "delete_api_key");
  await page.waitForSelector(".key-form");
  assert.equal(await page.locator(".key-status").count(), 0);
  await page.close();
});

test("a failing delete leaves the tab as it was", async () => {
  const page = await openSettings({
    query: "&tab=key",
    replies: { key_hint: { value: "••••••••RsTu" }, delete_api_key: { error: "locked" } },
  });
  await page.locator(".key-status .lnk", { hasText: "Delete key" }).click();
  await waitForCalls(page, "delete_api_key");
  assert.equal(await page.locator(".key-status-txt").textContent(), "Gemini key saved ••••••••RsTu");
  assert.equal(await page.locator(".key-form").count(), 1); // opened with the tab "key"
  assert.equal(await page.locator(".key-form .msg").textContent(), "");
  await page.close();
});

test("a key copied to the clipboard fills the empty field and is checked once", async () => {
  const page = await openSettings({
    query: "&tab=key",
    replies: { set_api_key: { error: "Google does not accept this key." } },
  });
  await setReply(page, "clipboard_gemini_key", { value: KEY });
  await waitText(page, ".key-form .msg", "Google does not accept this key.");
  assert.deepEqual(await calls(page, "set_api_key"), [{ key: KEY }]);
  assert.equal(await page.locator(".key-form .field").inputValue(), KEY);
  // Emptied by the user: the same key is not filled in again; another one is.
  await page.locator(".key-form .field").fill("");
  const looks = (await calls(page, "clipboard_gemini_key")).length;
  await waitForCalls(page, "clipboard_gemini_key", looks + 2);
  assert.equal((await calls(page, "set_api_key")).length, 1);
  const other = KEY.replace("RsTu", "WxYz");
  await setReply(page, "clipboard_gemini_key", { value: other });
  await waitForCalls(page, "set_api_key", 2);
  assert.deepEqual((await calls(page, "set_api_key")).at(-1), { key: other });
  await page.close();
});

test("about: version, links, the update check and an update's download", async () => {
  const page = await openSettings({ query: "&tab=about", replies: { check_update: { hold: true } } });
  assert.deepEqual(await texts(page, ".pane .line:nth-of-type(1) > span"), ["Version", "0.6.18"]);
  await clearCalls(page);
  await page.locator(".lnk", { hasText: "Report" }).click();
  await page.locator(".lnk", { hasText: "Privacy" }).click();
  await page.locator(".lnk", { hasText: "Terms" }).click();
  await page.locator(".coffee .fab").click();
  const urls = (await waitForCalls(page, "open_url", 4)).map((c) => c.url);
  assert.match(urls[0], /^mailto:.+\?subject=Velorin%3A%20inappropriate%20answer$/);
  assert.match(urls[1], /^https:\/\/.+\/privatumas$/);
  assert.match(urls[2], /^https:\/\/.+\/salygos$/);
  assert.match(urls[3], /^https:\/\//);

  const status = page.locator(".upd-status");
  const action = page.locator(".line .fab");
  assert.equal(await status.textContent(), "");
  assert.equal(await action.textContent(), "Check now");
  await action.click();
  await waitText(page, ".upd-status", "Checking…");
  assert.equal(await action.isDisabled(), true);
  await release(page, "check_update", { value: null });
  await waitText(page, ".upd-status", "You have the latest version ✓");
  assert.equal(await action.isDisabled(), false);
  await setReply(page, "check_update", { error: "no network" });
  await action.click();
  await waitText(page, ".upd-status", "Could not check: no network");
  await setReply(page, "check_update", { value: { version: "0.7.0", notes: "" } });
  await action.click();
  await waitText(page, ".upd-status", "Version 0.7.0 is available");
  assert.equal(await action.textContent(), "Update");

  await setReply(page, "install_update", { error: "the signature does not match" });
  await action.click();
  await waitText(page, ".upd-status", "the signature does not match");
  assert.equal(await action.isDisabled(), false);
  await setReply(page, "install_update", { hold: true });
  await action.click();
  await waitText(page, ".upd-status", "Downloading…");
  await emit(page, "update:progress", 40);
  await waitText(page, ".upd-status", "Downloading… 40 %");
  assert.equal(await action.isDisabled(), true);

  // Back to the tab: rebuilt from update_state.
  await setReply(page, "update_state", {
    value: { store: false, pending: { version: "0.7.0", notes: "" } },
  });
  await page.locator(".tabs button", { hasText: "Modes" }).click();
  await page.locator(".tabs button", { hasText: "About" }).click();
  await waitText(page, ".upd-status", "Version 0.7.0 is available");
  assert.equal(await page.locator(".line .fab").isDisabled(), false);
  await emit(page, "update:progress", 70);
  await waitText(page, ".upd-status", "Downloading… 70 %");
  await page.close();
});

test("the automatic-update toggle saves the whole copy with unsaved edits", async () => {
  const page = await openSettings();
  await page.locator(".row").nth(0).locator(".tog").click();
  await page.waitForSelector(".row.off");
  await page.locator(".tabs button", { hasText: "About" }).click();
  await page.locator(".line", { hasText: "Update automatically" }).locator(".tog").click();
  const sent = await lastSaved(page);
  assert.equal(sent.auto_update, false);
  assert.equal(sent.modes.santrauka.enabled, false);
  await page.close();
});

test("the automatic-update toggle turns only once its save went through; a refused one says why", async () => {
  const refusal = "The settings could not be saved: cannot write settings.json: No space left on device";
  const page = await openSettings({
    query: "&tab=about",
    replies: { get_settings: { value: settingsRecord({ auto_update: false }) }, save_settings: { hold: true } },
  });
  const toggle = page.locator(".line", { hasText: "Update automatically" }).locator(".tog");
  await toggle.click();
  assert.equal((await lastSaved(page)).auto_update, true);
  await page.waitForSelector(".tog:disabled");
  assert.equal(await toggle.getAttribute("class"), "tog", "on before the save went through");
  await release(page, "save_settings", { error: refusal });
  await waitText(page, ".foot .msg", refusal);
  assert.equal(await page.locator(".foot .msg").getAttribute("class"), "msg bad");
  assert.equal(await toggle.getAttribute("class"), "tog");
  assert.equal(await toggle.isDisabled(), false);

  // The next save goes through: the switch is on, the message gone, and the working copy holds
  // it, so that Save on another tab sends it too.
  await toggle.click();
  await waitForCalls(page, "save_settings", 2);
  await release(page, "save_settings", { value: [] });
  await page.waitForSelector(".line .tog.on");
  assert.equal(await page.locator(".foot .msg").count(), 0);
  await setReply(page, "save_settings", { value: [] });
  await page.locator(".tabs button", { hasText: "Modes" }).click();
  await page.locator(".foot .fab").click();
  await waitForCalls(page, "save_settings", 3);
  assert.equal((await lastSaved(page)).auto_update, true);
  await page.close();
});

test("a Store install's about tab has no automatic-update toggle; no version keeps the page", async () => {
  let page = await openSettings({
    query: "&tab=about",
    replies: { update_state: { value: { store: true, pending: null } } },
  });
  const updates = page.locator(".line", { hasText: "Updates" });
  assert.equal(await updates.locator(".tog").count(), 0);
  assert.equal(await page.locator(".line", { hasText: "Update automatically" }).count(), 0);
  await page.close();

  page = await views.open("settings", { replies: { app_version: { error: "no version" } } });
  await page.waitForSelector(".tabs");
  await page.locator(".tabs button", { hasText: "About" }).click();
  await page.locator(".tabs button", { hasText: "Key" }).click();
  await page.waitForSelector(".key-form");
  await page.locator(".tabs button", { hasText: "About" }).click();
  await waitForCalls(page, "app_version", 3);
  assert.equal(await shownTab(page), "Key");
  await page.close();
});

test("screenshots of every tab in both themes", async () => {
  const record = settingsRecord({ saved_seconds: 5400 });
  for (const theme of ["light", "dark"]) {
    for (const [tab, hint] of [
      ["modes", null],
      ["general", null],
      ["key", null],
      ["key", "••••••••RsTu"],
      ["about", null],
    ]) {
      const page = await openSettings({
        query: `&tab=${tab}`,
        replies: { get_settings: { value: { ...record, theme } }, key_hint: { value: hint } },
      });
      await setTheme(page, theme);
      await screenshot(page, `settings-${tab}${hint ? "-saved" : ""}-${theme}`);
      await page.close();
    }
  }
});

// The settings as a screen reader meets them: the tabs with the selected one, each switch with
// its state, each choice with its pressed state (named with its group), the hotkey buttons and
// the other buttons.
async function controls(page) {
  const nodes = await axNodes(page);
  const state = (v) => (v === "true" ? "on" : v === "false" ? "off" : String(v));
  const of = (role, show) => nodes.filter((n) => n.role === role).map(show);
  return {
    tabs: of("tab", (n) => `${n.name}${n.selected ? " (selected)" : ""}`),
    panel: of("tabpanel", (n) => n.name),
    switches: of("switch", (n) => `${n.name}: ${state(n.checked)}`),
    choices: nodes
      .filter((n) => n.role === "button" && n.pressed !== undefined)
      .map((n) => `${n.parent.role === "group" ? n.parent.name : "?"} ${n.name}: ${state(n.pressed)}`),
    buttons: nodes
      .filter((n) => n.role === "button" && n.pressed === undefined)
      .map((n) => n.name),
  };
}

test("each switch, choice, tab and hotkey button says what it is and how it stands", async () => {
  const record = settingsRecord({ theme: "dark", start_with_windows: false });
  record.modes.vienu_sakiniu.enabled = false;
  record.modes.paaiskink.place = "browser";
  const page = await openSettings({ replies: { get_settings: { value: record } } });
  const modes = await controls(page);
  assert.deepEqual(modes.tabs, ["Modes (selected)", "Settings", "Key", "About"]);
  assert.deepEqual(modes.panel, ["Modes"]);
  assert.deepEqual(modes.switches, [
    "Summary: on",
    "One sentence: off",
    "E-mail and reply: on",
    "Is it a scam?: on",
    "Fix or rewrite: on",
    "Translate: on",
    "Fact check: on",
    "Explain simply: on",
  ]);
  assert.deepEqual(modes.choices, [
    "Summary Window: on",
    "Summary Browser: off",
    "One sentence Window: on",
    "E-mail and reply Window: on",
    "Is it a scam? Window: on",
    "Fix or rewrite Window: on",
    "Translate Window: on",
    "Fact check Window: on",
    "Explain simply Window: off",
    "Explain simply Browser: on",
  ]);
  assert.deepEqual(modes.buttons, [
    "Close",
    "Summary hotkey: Ctrl+Shift+1",
    "One sentence hotkey: Ctrl+Shift+2",
    "E-mail and reply hotkey: Ctrl+Shift+3",
    "Is it a scam? hotkey: Ctrl+Shift+6",
    "Fix or rewrite hotkey: Ctrl+Shift+5",
    "Translate hotkey: + key",
    "Fact check hotkey: + key",
    "Explain simply hotkey: + key",
    "Save",
  ]);
  // A switch pressed by keyboard says its new state; so do a choice and a recording button.
  await page.locator(".row").nth(1).locator(".tog").focus();
  await page.keyboard.press("Space");
  await page.waitForSelector(".row:nth-child(2) .tog.on");
  const flipped = await axFocused(page);
  assert.deepEqual([flipped.role, flipped.name, flipped.checked], ["switch", "One sentence", "true"]);
  await page.locator(".row").nth(0).locator(".seg button", { hasText: "Browser" }).click();
  await page.locator(".row").nth(0).locator(".hk").click();
  await page.waitForSelector(".row .hk.rec");
  const changed = await controls(page);
  assert.deepEqual(changed.choices.slice(0, 2), ["Summary Window: off", "Summary Browser: on"]);
  assert.equal(changed.buttons[1], "Summary hotkey: Press keys…");
  await page.keyboard.press("Escape");

  await page.locator(".tabs button", { hasText: "Settings" }).click();
  await page.waitForSelector(".line");
  const general = await controls(page);
  assert.deepEqual(general.tabs, ["Modes", "Settings (selected)", "Key", "About"]);
  assert.deepEqual(general.panel, ["Settings"]);
  assert.deepEqual(general.switches, [
    "Start at login: off",
    "Ask before using the clipboard: on",
    "Suggest a mode: on",
  ]);
  assert.deepEqual(general.choices, [
    "Answer language English: off",
    "Answer language Same as the text: on",
    "Appearance Light: off",
    "Appearance Dark: on",
  ]);
  assert.deepEqual(general.buttons, [
    "Close",
    "Menu hotkey: Ctrl+Space",
    "Screen area hotkey: Ctrl+Alt+Space",
    "Save",
  ]);

  await page.locator(".tabs button", { hasText: "Key" }).click();
  await page.waitForSelector(".key-form");
  assert.deepEqual((await controls(page)).buttons, ["Close", "Open the page", "Check and save"]);

  await page.locator(".tabs button", { hasText: "About" }).click();
  await page.waitForSelector(".upd-status", { state: "attached" });
  const about = await controls(page);
  assert.deepEqual(about.switches, ["Update automatically: on"]);
  assert.deepEqual(about.buttons, [
    "Close",
    "Report",
    "Privacy",
    "Terms",
    "Check now",
    "☕ Buy a coffee",
  ]);
  await page.locator(".upd-status + .fab").click();
  await waitText(page, ".upd-status", "You have the latest version ✓");
  assert.equal((await axNames(page, "button")).at(-2), "Check now");
  await page.close();
});

test("the window opens with the focus on its shown tab, or on the key field", async () => {
  for (const [query, focused] of [
    ["", "tab: Modes"],
    ["&tab=about", "tab: About"],
    ["&tab=key", "textbox: Copy the key – it appears here by itself"],
  ]) {
    const page = await openSettings({ query });
    await page.waitForFunction(() => document.activeElement !== document.body, null, {
      timeout: 10000,
    });
    const node = await axFocused(page);
    assert.equal(`${node.role}: ${node.name}`, focused, query);
    await page.close();
  }
});
