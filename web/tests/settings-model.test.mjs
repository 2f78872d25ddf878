// The settings view's rules apart from the page: tabs, merged rows, places, the save message.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  choosePlace,
  modeRows,
  newSettingsState,
  reportUrl,
  rowEnabled,
  rowPlace,
  rowTexts,
  saveOutcome,
  toggleRow,
} from "../src/views/settings-model.js";
import { TABS, chooseTabByName, clickTab, measuredCopies, tabEntry } from "../src/views/settings-tabs.js";
import { MODES } from "./modes.mjs";

// The native side's "no key" hint, "Enter a free Gemini key in Settings (Key).", names the key
// tab by its label: the native tests hold the hint to that text, this one holds the label to it.
const HINT_KEY_TAB = "Key";

const row = (id) => modeRows(MODES).find((r) => r.ids[0] === id);

function settingsWith(entries) {
  const modes = {};
  for (const [id, enabled, place] of entries) modes[id] = { enabled, hotkey: null, place };
  return { modes };
}

test("the key tab is labelled as the no-key hint names it", () => {
  assert.deepEqual(
    TABS.map(({ id }) => id),
    ["modes", "general", "key", "about"],
  );
  assert.equal(tabEntry("key").label, HINT_KEY_TAB);
});

test("a tab outside the table is an error, never another tab shown", () => {
  for (const id of ["bogus", "Key", "", null, undefined]) {
    assert.throws(() => tabEntry(id), /not a settings tab/, String(id));
    const state = newSettingsState({}, []);
    chooseTabByName(state, "about");
    state.saveMessage = "Saved";
    assert.throws(() => clickTab(state, id), /not a settings tab/, String(id));
    assert.equal(state.activeTab, "about", String(id));
    assert.equal(state.saveMessage, "Saved", String(id));
  }
  for (const { id } of TABS) assert.equal(tabEntry(id).id, id);
});

test("every tab is measured with its form closed, and the key tab also with it open", () => {
  assert.deepEqual(measuredCopies(), [
    { id: "modes", formOpen: false },
    { id: "general", formOpen: false },
    { id: "key", formOpen: false },
    { id: "about", formOpen: false },
    { id: "key", formOpen: true },
  ]);
});

test("a tab name selects its tab; key also opens the form; others select nothing", () => {
  const cases = [
    ["modes", "modes", false, true],
    ["general", "general", false, true],
    ["about", "about", false, true],
    ["key", "key", true, true],
    ["Key", "general", false, false],
    ["", "general", false, false],
    [null, "general", false, false],
  ];
  for (const [name, tab, formOpen, chosen] of cases) {
    const state = newSettingsState({}, []);
    state.activeTab = "general";
    assert.equal(chooseTabByName(state, name), chosen, String(name));
    assert.equal(state.activeTab, tab, String(name));
    assert.equal(state.keyFormOpen, formOpen, String(name));
  }
});

test("a tab click clears the message, and the form only when the tab changes", () => {
  const state = newSettingsState({}, []);
  chooseTabByName(state, "key");
  state.saveMessage = "Saved";
  clickTab(state, "key");
  assert.equal(state.keyFormOpen, true);
  assert.equal(state.saveMessage, "");
  clickTab(state, "about");
  clickTab(state, "key");
  assert.equal(state.activeTab, "key");
  assert.equal(state.keyFormOpen, false);
});

test("a tab change, by click or by name, ends a hotkey recording", () => {
  const cases = [
    [(state) => clickTab(state, "key"), null],
    [(state) => clickTab(state, "general"), null],
    [(state) => chooseTabByName(state, "key"), null],
    [(state) => chooseTabByName(state, "about"), null],
    [(state) => chooseTabByName(state, "bogus"), "santrauka"], // no tab chosen: nothing changes
  ];
  for (const [change, target] of cases) {
    const state = newSettingsState({}, []);
    state.recordingTarget = "santrauka";
    change(state);
    assert.equal(state.recordingTarget, target, change.toString());
  }
});

test("the rows in their order; the modes the list pairs share a row with their partner", () => {
  const ids = (list) => modeRows(list).map((r) => r.ids);
  assert.deepEqual(ids(MODES), [
    ["santrauka"],
    ["vienu_sakiniu"],
    ["laisko_analize", "atsakymas"],
    ["scam"],
    ["istaisyti", "perrasyti"],
    ["vertimas"],
    ["faktu_patikra"],
    ["paaiskink"],
  ]);
  // The pairs are the list's: without them every row holds one mode, and another pairing shows.
  const unpaired = MODES.map(({ id, name, output }) => ({ id, name, output }));
  assert.ok(ids(unpaired).every((r) => r.length === 1));
  const other = [...unpaired, { id: "x", name: "X", output: "plain", sharesRowWith: "scam" }];
  assert.deepEqual(modeRows(other)[3].ids, ["scam", "x"]);
  assert.deepEqual(ids(null), ids([]));
});

test("a merged row is on when either mode is, and a click sets both", () => {
  const ws = settingsWith([
    ["istaisyti", false, "window"],
    ["perrasyti", true, "window"],
  ]);
  const fix = row("istaisyti");
  assert.equal(rowEnabled(ws, fix), true);
  toggleRow(ws, fix);
  assert.equal(ws.modes.istaisyti.enabled, false);
  assert.equal(ws.modes.perrasyti.enabled, false);
  toggleRow(ws, fix);
  assert.equal(ws.modes.istaisyti.enabled, true);
  assert.equal(ws.modes.perrasyti.enabled, true);
});

test("places: a real choice stores its value; the single Window choice keeps what is stored", () => {
  const ws = settingsWith([
    ["santrauka", true, "inline"],
    ["scam", true, "inline"],
    ["paaiskink", true, "browser"],
  ]);
  assert.equal(rowPlace(ws, row("santrauka")), "window");
  assert.equal(rowPlace(ws, row("paaiskink")), "browser");
  choosePlace(ws, row("scam"), "window");
  assert.equal(ws.modes.scam.place, "inline");
  choosePlace(ws, row("santrauka"), "browser");
  assert.equal(ws.modes.santrauka.place, "browser");
  ws.modes.scam.place = "browser"; // a place the row does not offer shows as the window
  assert.equal(rowPlace(ws, row("scam")), "window");
});

test("row texts: list names for single rows, the merged texts for merged ones", () => {
  const list = [{ id: "santrauka", name: "Summary", output: "markdown" }];
  assert.deepEqual(rowTexts(row("santrauka"), list), {
    name: "Summary",
    desc: "Short, with the key points",
  });
  assert.deepEqual(rowTexts(row("laisko_analize"), list), {
    name: "E-mail and reply",
    desc: "Who wants what + a reply",
  });
});

test("the save message: Saved, or one sentence per key in the reply's order", () => {
  assert.deepEqual(saveOutcome([]), { ok: true, message: "Saved" });
  assert.deepEqual(
    saveOutcome([
      ["Ctrl+Space", "BadAccess"],
      ["Ctrl+Shift+4", "taken"],
    ]),
    {
      ok: false,
      message:
        "Could not register Ctrl+Space – another app is using it. Could not register Ctrl+Shift+4 – another app is using it.",
    },
  );
});

test("the report address carries its encoded subject", () => {
  assert.equal(
    reportUrl("mailto:a@b.example"),
    "mailto:a@b.example?subject=Velorin%3A%20inappropriate%20answer",
  );
});
