// The mode menu in Chromium: what an opening shows, how picks reach the native side, the link
// row, the clipboard question and the timing of a lost focus.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  artifacts,
  calls,
  clearCalls,
  emit,
  settingsWith,
  setReply,
  settle,
  startHarness,
  waitCalls,
} from "./view-harness.mjs";
import { axFocused, axNames, axNodes } from "./ax.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const OPEN = {
  clipPreview: null,
  askClipboard: true,
  pendingMode: null,
  image: false,
  link: false,
  suggest: null,
};

async function opened(payload, options) {
  const page = await h.open("menu", options);
  await emit(page, "menu:open", { ...OPEN, ...payload });
  await settle(page);
  await page.waitForSelector(".menu-list, .clip-ask");
  return page;
}

function rows(page) {
  return page.$$eval(".menu-list .menu-item", (els) =>
    els.map((el) => ({
      badge: el.querySelector(".n").textContent,
      name: el.querySelector(".nm").textContent,
      sel: el.classList.contains("sel"),
      half: el.classList.contains("half"),
      tag: el.querySelector(".suggest-tag")?.textContent ?? null,
      title: el.title,
    })),
  );
}

test("the suggested mode is highlighted, tagged and focused; digits pick by badge", async () => {
  const page = await opened({ suggest: "vertimas" });
  const list = await rows(page);
  assert.deepEqual(
    list.map((r) => `${r.badge} ${r.name}`),
    [
      "1 Summary",
      "2 One sentence",
      "3 Fact check",
      "4 E-mail and reply",
      "5 Is it a scam?",
      "6 Explain simply",
      "7 Fix or rewrite",
      "8 Translate",
    ],
  );
  assert.deepEqual(
    list.filter((r) => r.sel || r.tag).map((r) => [r.name, r.sel, r.tag]),
    [["Translate", true, "suggested"]],
  );
  assert.deepEqual(list.slice(0, 2).map((r) => r.half), [true, true]);
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.mode), "vertimas");
  assert.equal(await page.textContent(".menu-title"), "What to do with the text?");
  assert.deepEqual(
    await page.$$eval(".sources .nm", (els) => els.map((e) => e.textContent)),
    ["Screen area…", "Link…"],
  );
  await page.screenshot({ path: join(artifacts, "menu.png") });

  await page.keyboard.press("9");
  await page.keyboard.press("0");
  await settle(page);
  assert.deepEqual(await calls(page, "menu_pick"), []);
  await page.keyboard.press("Shift+3");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "faktu_patikra", useClipboard: false, stopAsking: false },
  ]);
  await page.close();
});

test("a suggestion of a disabled mode shows nothing; Enter then picks the first row", async () => {
  const page = await opened(
    { suggest: "scam" },
    { replies: { get_settings: settingsWith(["scam", "vienu_sakiniu"]) } },
  );
  const list = await rows(page);
  assert.equal(list.some((r) => r.sel || r.tag), false);
  assert.deepEqual([list[0].name, list[0].half], ["Summary", false]);
  await page.keyboard.press("Enter");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "santrauka", useClipboard: false, stopAsking: false },
  ]);
  await page.close();
});

test("arrows move the highlight, and Enter acts on it wherever the focus is", async () => {
  const page = await opened({});
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("ArrowDown");
  assert.deepEqual((await rows(page)).filter((r) => r.sel).map((r) => r.name), ["Fact check"]);
  await page.focus(".link-btn");
  await page.keyboard.press("Enter");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "faktu_patikra", useClipboard: false, stopAsking: false },
  ]);
  assert.equal(await page.$(".link-row"), null, "Enter did not press the focused button");
  for (let i = 0; i < 12; i++) await page.keyboard.press("ArrowDown");
  assert.deepEqual((await rows(page)).filter((r) => r.sel).map((r) => r.name), ["Translate"]);
  await page.close();
});

test("a link input lists only the article modes, with their link descriptions", async () => {
  const page = await opened({ link: true });
  const list = await rows(page);
  assert.deepEqual(
    list.map((r) => [r.name, r.half, r.title]),
    [
      ["Summary", true, "Summary of the linked article"],
      ["One sentence", true, "What the linked article is about"],
      ["Fact check", false, ""],
      ["Explain simply", false, ""],
    ],
  );
  assert.equal(await page.textContent(".menu-title"), "What to do with the link?");
  assert.deepEqual(
    await page.$$eval(".sources .nm", (els) => els.map((e) => e.textContent)),
    ["Screen area…"],
  );
  await page.click(".sources .snip-btn");
  await waitCalls(page, "start_snip");
  await page.close();
});

test("a screen-area input has its own title and no input entries", async () => {
  const page = await opened({ image: true, suggest: null });
  assert.equal(await page.textContent(".menu-title"), "What to do with the screen area?");
  assert.equal(await page.$(".sources"), null);
  await page.close();
});

test("the link row: the clipboard's link, a refusal that keeps the draft, then link mode", async () => {
  const page = await opened({}, { replies: { clipboard_link: "https://example.com/a" } });
  await page.click(".link-btn");
  await page.waitForSelector(".link-row .field");
  assert.equal(await page.inputValue(".link-row .field"), "https://example.com/a");
  await page.waitForFunction(() => document.activeElement?.classList.contains("field"));
  await page.fill(".link-row .field", "not a link");
  await page.keyboard.press("Enter");
  await page.waitForSelector(".link-bad");
  assert.equal(
    await page.textContent(".link-bad"),
    "That is not a link. Paste an address starting with https://",
  );
  assert.equal(await page.inputValue(".link-row .field"), "not a link");
  assert.deepEqual(await calls(page, "menu_set_link"), [{ url: "not a link" }]);
  assert.deepEqual(await calls(page, "menu_pick"), [], "Enter in the field is the field's");

  await setReply(page, "menu_set_link", "https://example.com/b");
  await page.fill(".link-row .field", "https://example.com/b");
  await page.click(".link-row .fab");
  await page.waitForFunction(
    () => document.querySelector(".menu-title")?.textContent === "What to do with the link?",
  );
  assert.equal(await page.$(".link-row"), null);
  assert.deepEqual((await rows(page)).map((r) => [r.name, r.sel]), [
    ["Summary", true],
    ["One sentence", false],
    ["Fact check", false],
    ["Explain simply", false],
  ]);
  await page.keyboard.press("Enter");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "santrauka", useClipboard: false, stopAsking: false },
  ]);
  await page.close();
});

test("the clipboard question comes at once for a listed pending mode", async () => {
  const preview = "ž".repeat(160);
  const page = await opened({ clipPreview: preview, askClipboard: true, pendingMode: "scam" });
  await page.waitForSelector(".clip-ask");
  assert.equal(await page.textContent(".clip-ask .ttl"), "Nothing selected. Use the clipboard?");
  assert.equal(await page.textContent(".clip-preview"), `${preview}…`);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), "Use");
  await page.screenshot({ path: join(artifacts, "menu-clipboard.png") });
  // Digits and arrows do nothing while the question is shown.
  await page.keyboard.press("1");
  await page.keyboard.press("ArrowDown");
  await page.check(".clip-check input");
  await page.keyboard.press("Enter");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "scam", useClipboard: true, stopAsking: true },
  ]);
  await page.close();
});

test("with an unlisted pending mode the list shows, and a pick asks first", async () => {
  const page = await opened({ clipPreview: "short text", askClipboard: true, pendingMode: "atsakymas" });
  assert.equal(await page.$(".clip-ask"), null);
  await page.click('[data-mode="paaiskink"]');
  await page.waitForSelector(".clip-ask");
  assert.equal(await page.textContent(".clip-preview"), "short text");
  assert.deepEqual(await calls(page, "menu_pick"), []);
  await page.click(".foot .fab");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "paaiskink", useClipboard: true, stopAsking: false },
  ]);
  await page.close();
});

test("a clipboard text that need not be asked about is used at once; Cancel only closes", async () => {
  const page = await opened({ clipPreview: "short text", askClipboard: false });
  await page.click('[data-mode="vertimas"]');
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "vertimas", useClipboard: true, stopAsking: false },
  ]);
  await page.close();

  const asked = await opened({ clipPreview: "x", askClipboard: true, pendingMode: "scam" });
  await asked.waitForSelector(".clip-ask");
  await asked.click(".foot .lnk");
  await waitCalls(asked, "close_window");
  assert.deepEqual(await calls(asked, "menu_pick"), []);
  await asked.close();
});

test("a new opening rebuilds the content: no question, no link row left over", async () => {
  const page = await opened({ clipPreview: "x", askClipboard: true, pendingMode: "scam" });
  await page.waitForSelector(".clip-ask");
  await emit(page, "menu:open", { ...OPEN, suggest: "paaiskink" });
  await page.waitForSelector(".menu-list");
  assert.deepEqual((await rows(page)).filter((r) => r.sel).map((r) => r.name), ["Explain simply"]);
  await page.close();
});

test("the update banner opens the settings on their about tab", async () => {
  const page = await opened({}, { replies: { update_state: { pending: { version: "0.7.0" } } } });
  assert.equal(await page.textContent(".upd-banner"), "Velorin 0.7.0 is available – update");
  await page.click(".upd-banner");
  assert.deepEqual(await waitCalls(page, "open_settings"), [{ tab: "about" }]);
  await page.close();
});

test("Escape closes, also from the link field", async () => {
  const page = await opened({});
  await page.click(".link-btn");
  await page.waitForSelector(".link-row .field");
  await page.focus(".link-row .field");
  await page.keyboard.press("Escape");
  await waitCalls(page, "close_window");
  await page.close();
});

async function blur(page) {
  await page.evaluate(() => window.dispatchEvent(new Event("blur")));
}

test("a lost focus: late it closes, early it is checked again after 120 ms", async () => {
  const page = await h.open("menu", { clock: true });
  // Before any opening the hidden window just closes.
  await blur(page);
  await waitCalls(page, "close_window");
  await clearCalls(page);

  await page.clock.pauseAt(2_000_000);
  await emit(page, "menu:open", OPEN);
  await page.clock.runFor(300);
  // Early, and the focus comes back within the recheck time: nothing.
  await blur(page);
  await page.clock.runFor(200);
  assert.deepEqual(await calls(page, "menu_blurred_early"), []);
  assert.deepEqual(await calls(page, "close_window"), []);

  // Early, and the focus stays away: the native side decides, not before 120 ms.
  await page.evaluate(() => {
    window.__focused = false;
  });
  await blur(page);
  await page.clock.runFor(100);
  assert.deepEqual(await calls(page, "menu_blurred_early"), []);
  await page.clock.runFor(30);
  assert.equal((await calls(page, "menu_blurred_early")).length, 1);
  assert.deepEqual(await calls(page, "close_window"), []);

  // More than 600 ms after the opening the window closes at once.
  await page.clock.runFor(200);
  await blur(page);
  assert.equal((await calls(page, "close_window")).length, 1);
  await page.close();
});

// The modes as a screen reader meets them: the list box, its options with their selected
// states, and the option with the focus.
async function listbox(page) {
  const nodes = await axNodes(page);
  const box = nodes.find((n) => n.role === "listbox");
  const options = nodes.filter((n) => n.role === "option" && n.parent === box);
  const focused = nodes.findLast((n) => n.focused);
  return {
    name: box?.name,
    options: options.map((n) => n.name),
    selected: options.filter((n) => n.selected === true).map((n) => n.name),
    focused: focused && `${focused.role}: ${focused.name}`,
  };
}

const MODE_NAMES = [
  "Summary",
  "One sentence",
  "Fact check",
  "E-mail and reply",
  "Is it a scam?",
  "Explain simply",
  "Fix or rewrite",
  "Translate",
];

test("the modes are a list box: the first takes the focus, the arrows select, Enter picks the selected", async () => {
  const page = await opened({});
  assert.deepEqual(await listbox(page), {
    name: "What to do with the text?",
    options: MODE_NAMES,
    selected: [],
    focused: "option: Summary",
  });
  const steps = [
    ["ArrowDown", "Summary"],
    ["ArrowDown", "One sentence"],
    ["ArrowDown", "Fact check"],
    ["ArrowUp", "One sentence"],
    ["ArrowDown", "Fact check"],
  ];
  for (const [key, name] of steps) {
    await page.keyboard.press(key);
    const shown = await listbox(page);
    assert.deepEqual([shown.selected, shown.focused], [[name], `option: ${name}`], `${key} to ${name}`);
  }
  const options = (await axNodes(page)).filter((n) => n.role === "option");
  assert.deepEqual(
    options.map((n) => n.keyshortcuts),
    ["1", "2", "3", "4", "5", "6", "7", "8"],
    "each option tells its digit",
  );
  assert.equal(options[2].description, "True, doubtful or false");
  await page.keyboard.press("Enter");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "faktu_patikra", useClipboard: false, stopAsking: false },
  ]);
  await clearCalls(page);
  await page.keyboard.press("5");
  assert.deepEqual(await waitCalls(page, "menu_pick"), [
    { mode: "scam", useClipboard: false, stopAsking: false },
  ]);
  // The other buttons are named by their words.
  assert.deepEqual(await axNames(page, "button"), ["Close", "Screen area…", "Link…"]);
  await page.close();
});

test("a suggested mode opens selected and focused, and says it is suggested", async () => {
  const page = await opened({ suggest: "vertimas" });
  const shown = await listbox(page);
  assert.deepEqual([shown.selected, shown.focused], [["Translate"], "option: Translate"]);
  const translate = (await axNodes(page)).find((n) => n.role === "option" && n.name === "Translate");
  assert.equal(translate.description, "suggested, Into 10 languages, detects the source");
  // A link opens the list of its modes, the first selected.
  await emit(page, "menu:open", { ...OPEN, link: true });
  await page.waitForFunction(() => document.querySelectorAll(".menu-item").length === 4);
  assert.deepEqual(await listbox(page), {
    name: "What to do with the link?",
    options: ["Summary", "One sentence", "Fact check", "Explain simply"],
    selected: [],
    focused: "option: Summary",
  });
  await page.close();
});

test("the clipboard question names its buttons by their words and focuses Use", async () => {
  const page = await opened({ clipPreview: "short text", askClipboard: true, pendingMode: "scam" });
  await page.waitForSelector(".clip-ask");
  assert.deepEqual(await axNames(page, "button"), ["Close", "Cancel", "Use"]);
  assert.deepEqual(await axNames(page, "checkbox"), ["Do not show this again"]);
  const focused = await axFocused(page);
  assert.deepEqual([focused.role, focused.name], ["button", "Use"]);
  await page.close();
});
