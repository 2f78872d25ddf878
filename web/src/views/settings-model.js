// The settings view's state and the rules its controls follow, apart from the page itself (the
// tabs and how one is chosen are in settings-tabs.js).
import { uiText } from "../shell/texts.js";

// The rows of the modes tab, each named by its first mode; `places` lists the choices offered.
const ROWS = [
  { id: "santrauka", places: ["window", "browser"] },
  { id: "vienu_sakiniu", places: ["window"] },
  { id: "laisko_analize", places: ["window"] },
  { id: "scam", places: ["window"] },
  { id: "istaisyti", places: ["window"] },
  { id: "vertimas", places: ["window"] },
  { id: "faktu_patikra", places: ["window"] },
  { id: "paaiskink", places: ["window", "browser"] },
];

// The rows with the modes each edits: its first mode, then every listed mode that `list_modes`
// says shares its row (`sharesRowWith`), which makes it a merged row.
export function modeRows(modeList) {
  const list = Array.isArray(modeList) ? modeList : [];
  return ROWS.map(({ id, places }) => ({
    ids: [id, ...list.filter((m) => m?.sharesRowWith === id).map((m) => m.id)],
    places,
  }));
}

export const PLACE_LABELS = { window: "Window", browser: "Browser" };

export function newSettingsState(settings, modeList) {
  return {
    workingSettings: settings,
    modeList: Array.isArray(modeList) ? modeList : [],
    activeTab: "modes",
    keyFormOpen: false,
    recordingTarget: null,
    saveMessage: "",
    saveOk: true,
    isStore: false,
    heightSent: false,
  };
}

function entry(settings, id) {
  return settings?.modes?.[id] ?? null;
}

// The name and description a row shows.
export function rowTexts(row, modeList) {
  const first = row.ids[0];
  if (row.ids.length > 1) return { name: uiText.mergedName[first], desc: uiText.mergedDesc[first] };
  const mode = modeList.find((m) => m?.id === first);
  return { name: mode?.name ?? first, desc: uiText.modeDesc[first] ?? "" };
}

// A merged row counts as on when either of its modes is.
export function rowEnabled(settings, row) {
  return row.ids.some((id) => entry(settings, id)?.enabled === true);
}

export function toggleRow(settings, row) {
  const next = !rowEnabled(settings, row);
  for (const id of row.ids) {
    const e = entry(settings, id);
    if (e) e.enabled = next;
  }
}

// The place a row shows as chosen: "browser" only where it is offered and stored; every other
// stored place (for instance "inline") shows as the window.
export function rowPlace(settings, row) {
  const stored = entry(settings, row.ids[0])?.place;
  return row.places.includes("browser") && stored === "browser" ? "browser" : "window";
}

// A click on a place: only a row with a real choice stores it; the single "Window" choice
// leaves the stored place as it is.
export function choosePlace(settings, row, place) {
  if (row.places.length < 2) return;
  const e = entry(settings, row.ids[0]);
  if (e) e.place = place;
}

// The text beside "Save" for the reply of `save_settings`, and whether every key registered.
export function saveOutcome(failures) {
  const list = Array.isArray(failures) ? failures : [];
  if (list.length === 0) return { ok: true, message: "Saved" };
  const message = list
    .map((pair) => `Could not register ${Array.isArray(pair) ? pair[0] : pair} – another app is using it.`)
    .join(" ");
  return { ok: false, message };
}

// The report mailbox with its subject.
export function reportUrl(mailbox) {
  return `${mailbox}?subject=${encodeURIComponent("Velorin: inappropriate answer")}`;
}
