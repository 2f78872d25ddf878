// The settings view's tabs, in the order of the tab bar, and how one is chosen. The view reads
// everything it does per tab from this table: a new tab is one entry here (and, as the native
// side passes on only the tabs it knows, one in its own list).
import { renderAboutTab } from "./settings-about.js";
import { renderGeneralTab } from "./settings-general.js";
import { renderKeyTab } from "./settings-key.js";
import { renderModesTab } from "./settings-modes.js";

// The key tab's label is the name the "no key" hint gives the place to enter a key.
export const KEY_TAB_LABEL = "Key";

// id: the name in the page address and in "settings:tab"; label: the tab button's word.
// render(pane, view, { formOpen, measuring }): fills the pane; resolves false when the tab
//   cannot be built, and the page keeps what it shows.
// foot: "save", the save message with Save; "message", the message alone, for a tab whose one
//   setting saves at once; none, no foot.
// form: the tab has a form that choosing it by name opens; its height is measured both ways.
export const TABS = [
  { id: "modes", label: "Modes", render: renderModesTab, foot: "save" },
  { id: "general", label: "Settings", render: renderGeneralTab, foot: "save" },
  { id: "key", label: KEY_TAB_LABEL, render: renderKeyTab, form: true },
  { id: "about", label: "About", render: renderAboutTab, foot: "message" },
];

// The entry of a tab the view holds. The view only ever holds a tab of the table, so any
// other is its own fault, not a tab to show.
export function tabEntry(id) {
  const tab = TABS.find((t) => t.id === id);
  if (!tab) throw new Error(`not a settings tab: ${String(id)}`);
  return tab;
}

// Selects the tab a name (the address's "tab", a "settings:tab" payload) names; a tab with a
// form also opens it. False for a name that selects nothing.
// A tab change ends a recording: on another tab the keys are the user's own (the key field's
// Ctrl+V, Backspace) and nothing there shows that a button still records.
export function chooseTabByName(state, name) {
  const tab = TABS.find((t) => t.id === name);
  if (!tab) return false;
  state.activeTab = tab.id;
  if (tab.form) state.keyFormOpen = true;
  state.recordingTarget = null;
  return true;
}

export function clickTab(state, id) {
  const tab = tabEntry(id);
  if (tab.id !== state.activeTab) state.keyFormOpen = false;
  state.activeTab = tab.id;
  state.saveMessage = "";
  state.recordingTarget = null;
}

// The copies measured for the window's height: every tab with its form closed, then each tab
// with a form with it open.
export function measuredCopies() {
  return [
    ...TABS.map(({ id }) => ({ id, formOpen: false })),
    ...TABS.filter(({ form }) => form).map(({ id }) => ({ id, formOpen: true })),
  ];
}
