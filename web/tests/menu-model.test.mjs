// The mode menu's listing, layout, keys and focus decisions, and the picker's rectangle.
import assert from "node:assert/strict";
import { test } from "node:test";
import { digitIndex } from "../src/hotkey.js";
import {
  arrowIndex,
  blurAction,
  clipOfferOf,
  listedModes,
  menuRows,
  previewText,
  suggestion,
} from "../src/menu/model.js";
import { dragRect, reportable } from "../src/snip/geometry.js";
import { MODES } from "./modes.mjs";

function settingsWith(disabled = []) {
  const modes = {};
  for (const m of MODES) modes[m.id] = { enabled: !disabled.includes(m.id) };
  return { modes };
}

const ids = (list) => list.map((m) => m.id);

test("every enabled mode is listed but the reply and the rewrite", () => {
  assert.deepEqual(ids(listedModes(MODES, settingsWith(), false)), [
    "santrauka",
    "vienu_sakiniu",
    "faktu_patikra",
    "laisko_analize",
    "scam",
    "paaiskink",
    "istaisyti",
    "vertimas",
  ]);
  assert.deepEqual(ids(listedModes(MODES, settingsWith(["scam", "vertimas"]), false)), [
    "santrauka",
    "vienu_sakiniu",
    "faktu_patikra",
    "laisko_analize",
    "paaiskink",
    "istaisyti",
  ]);
  // A mode missing from the settings is not enabled.
  assert.deepEqual(ids(listedModes(MODES, { modes: { scam: { enabled: true } } }, false)), ["scam"]);
  assert.deepEqual(listedModes(null, settingsWith(), false), []);
});

test("the modes left out are the ones the list says share another's settings row", () => {
  // The program's mode table decides: a pairing it names hides that mode, and a mode it pairs
  // with none is listed whatever its id.
  const regrouped = MODES.map(({ id, name, output }) =>
    id === "scam" ? { id, name, output, sharesRowWith: "laisko_analize" } : { id, name, output },
  );
  const listed = ids(listedModes(regrouped, settingsWith(), false));
  assert.ok(!listed.includes("scam"));
  assert.ok(listed.includes("atsakymas"));
  assert.ok(listed.includes("perrasyti"));
});

test("a link keeps only the four modes that read an article", () => {
  assert.deepEqual(ids(listedModes(MODES, settingsWith(), true)), [
    "santrauka",
    "vienu_sakiniu",
    "faktu_patikra",
    "paaiskink",
  ]);
  assert.deepEqual(ids(listedModes(MODES, settingsWith(["santrauka"]), true)), [
    "vienu_sakiniu",
    "faktu_patikra",
    "paaiskink",
  ]);
});

test("rows pair Summary with One sentence only when they follow each other", () => {
  const all = listedModes(MODES, settingsWith(), false);
  const rows = menuRows(all, false);
  assert.deepEqual(
    rows.map((r) => r.map((i) => [i.badge, i.name, i.desc, i.half])),
    [
      [
        ["1", "Summary", "with key points", true],
        ["2", "One sentence", "shortest", true],
      ],
      [["3", "Fact check", "True, doubtful or false", false]],
      [["4", "E-mail and reply", "Who wants what + a reply", false]],
      [["5", "Is it a scam?", "Signs of scam e-mails and texts", false]],
      [["6", "Explain simply", "Contracts, formulas, charts, code", false]],
      [["7", "Fix or rewrite", "Mistakes, clearer, more formal…", false]],
      [["8", "Translate", "Into 10 languages, detects the source", false]],
    ],
  );
  const noShort = menuRows(listedModes(MODES, settingsWith(["vienu_sakiniu"]), false), false);
  assert.deepEqual(
    noShort.slice(0, 2).map((r) => r.map((i) => [i.badge, i.name, i.desc, i.half])),
    [[["1", "Summary", "Short, with the key points", false]], [["2", "Fact check", "True, doubtful or false", false]]],
  );
  const link = menuRows(listedModes(MODES, settingsWith(), true), true);
  assert.deepEqual(
    link.map((r) => r.map((i) => [i.id, i.desc, i.half])),
    [
      [
        ["santrauka", "Summary of the linked article", true],
        ["vienu_sakiniu", "What the linked article is about", true],
      ],
      [["faktu_patikra", "Checks the linked article", false]],
      [["paaiskink", "Explains the linked article", false]],
    ],
  );
});

test("the tenth row's badge is 0", () => {
  const ten = Array.from({ length: 10 }, (_, i) => ({ id: `m${i}`, name: `M${i}` }));
  assert.deepEqual(
    menuRows(ten, false).map((r) => r[0].badge),
    ["1", "2", "3", "4", "5", "6", "7", "8", "9", "0"],
  );
});

test("a suggestion highlights its row only when the mode is listed", () => {
  const listed = listedModes(MODES, settingsWith(["scam"]), false);
  assert.deepEqual(suggestion(listed, "vertimas"), { selectedIndex: 6, suggestedId: "vertimas" });
  assert.deepEqual(suggestion(listed, "scam"), { selectedIndex: -1, suggestedId: null });
  assert.deepEqual(suggestion(listed, null), { selectedIndex: -1, suggestedId: null });
});

test("the clipboard offer needs a preview text; the ellipsis marks a full-length preview", () => {
  assert.equal(clipOfferOf({ clipPreview: null, askClipboard: true }), null);
  assert.equal(clipOfferOf({ clipPreview: "", askClipboard: true }), null);
  assert.deepEqual(clipOfferOf({ clipPreview: "x", askClipboard: true }), { preview: "x", ask: true });
  assert.deepEqual(clipOfferOf({ clipPreview: "x" }), { preview: "x", ask: false });
  const cases = [
    ["a".repeat(159), false],
    ["a".repeat(160), true],
    // Characters, not UTF-16 units: 159 astral letters stay without the ellipsis.
    ["𝔸".repeat(159), false],
  ];
  for (const [preview, ellipsis] of cases) {
    assert.equal(previewText(preview).endsWith("…"), ellipsis, `${[...preview].length}`);
  }
});

test("arrows move the highlight within the list", () => {
  const cases = [
    ["ArrowDown", -1, 8, 0],
    ["ArrowDown", 6, 8, 7],
    ["ArrowDown", 7, 8, 7],
    ["ArrowUp", -1, 8, 0],
    ["ArrowUp", 0, 8, 0],
    ["ArrowUp", 5, 8, 4],
  ];
  for (const [key, from, count, to] of cases) {
    assert.equal(arrowIndex(key, from, count), to, `${key} from ${from}`);
  }
});

test("a late blur closes the menu, an early one is checked again", () => {
  assert.equal(blurAction(1600, 1000), "recheck");
  assert.equal(blurAction(1601, 1000), "close");
  assert.equal(blurAction(50, 0), "close");
});

test("digit keys map to list indexes on both rows, whatever the modifiers", () => {
  const cases = [
    [{ code: "Digit1", key: "1" }, 0],
    [{ code: "Digit9", key: "9" }, 8],
    [{ code: "Digit0", key: "0" }, 9],
    [{ code: "Numpad3", key: "3" }, 2],
    [{ code: "Numpad0", key: "0" }, 9],
    [{ code: "Digit2", key: "@", shiftKey: true }, 1],
    [{ code: "KeyA", key: "a" }, null],
    [{ code: "NumpadAdd", key: "+" }, null],
    [{ key: "4" }, 3],
  ];
  for (const [event, index] of cases) assert.equal(digitIndex(event), index, JSON.stringify(event));
});

test("the picker reports a rectangle from its top-left corner, and only from 8 pixels a side", () => {
  assert.deepEqual(dragRect({ x: 300, y: 200 }, { x: 100, y: 150 }), { x: 100, y: 150, w: 200, h: 50 });
  assert.deepEqual(dragRect({ x: 10, y: 10 }, { x: 10, y: 10 }), { x: 10, y: 10, w: 0, h: 0 });
  const cases = [
    [{ w: 8, h: 8 }, true],
    [{ w: 7, h: 100 }, false],
    [{ w: 100, h: 7 }, false],
    [{ w: 0, h: 0 }, false],
  ];
  for (const [area, ok] of cases) assert.equal(reportable(area), ok, JSON.stringify(area));
});
