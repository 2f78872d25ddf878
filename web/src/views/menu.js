// The mode menu view: the modes for the current input (a selection, a clipboard text, a link or
// a screen area), the screen-area and link entries, and the question before a clipboard text
// is used. It is mounted once; every "menu:open" rebuilds its content.
import { digitIndex } from "../hotkey.js";
import {
  BLUR_RECHECK_MS,
  arrowIndex,
  blurAction,
  clipOfferOf,
  isLinkMode,
  listedModes,
  menuRows,
  menuTitle,
  previewText,
  suggestion,
} from "../menu/model.js";
import { menuText as t } from "../menu/texts.js";
import {
  api,
  button,
  fitToContent,
  listenPayload,
  makeElement,
  noop,
  renderHeader,
  savedTotal,
} from "../shell/index.js";

export { hotkeyModifiers } from "../hotkey.js";

const view = {
  root: null,
  menuModes: [],
  selectedIndex: -1,
  suggestedId: null,
  openSuggestion: null,
  imageInput: false,
  linkMode: false,
  linkDraft: null,
  linkRejected: false,
  clipOffer: null,
  pendingPick: null,
  dontAskAgain: false,
  openedAt: 0,
  updateVersion: null,
  savedSeconds: 0,
  // Only the newest load may apply its replies: openings can follow each other quickly.
  loadSerial: 0,
};

const questionShown = () => view.pendingPick !== null && view.clipOffer !== null;

// ---- choices --------------------------------------------------------------------------------

function pick(mode) {
  if (!mode) return;
  if (view.clipOffer?.ask) {
    view.pendingPick = mode;
    render();
    return;
  }
  api.menuPick(mode.id, view.clipOffer !== null, false).catch(noop);
}

function confirmClipboard() {
  if (!view.pendingPick) return;
  api.menuPick(view.pendingPick.id, true, view.dontAskAgain).catch(noop);
}

function toggleLinkRow() {
  if (view.linkDraft !== null) {
    view.linkDraft = null;
    view.linkRejected = false;
    render();
    return;
  }
  api
    .clipboardLink()
    .then((link) => (typeof link === "string" ? link : ""))
    .catch(() => "")
    .then((draft) => {
      view.linkDraft = draft;
      view.linkRejected = false;
      render();
    });
}

function submitLink() {
  const text = view.linkDraft ?? "";
  api
    .menuSetLink(text)
    .catch(() => null)
    .then((accepted) => {
      if (typeof accepted === "string" && accepted !== "") {
        view.linkMode = true;
        view.linkDraft = null;
        view.linkRejected = false;
        view.menuModes = view.menuModes.filter((m) => isLinkMode(m.id));
        view.selectedIndex = view.menuModes.length > 0 ? 0 : -1;
      } else {
        view.linkRejected = true;
      }
      render();
    });
}

// ---- loading --------------------------------------------------------------------------------

// Resolves with false when the modes or the settings could not be read: the menu then keeps
// what it showed before.
async function loadMenu() {
  const serial = ++view.loadSerial;
  let modes;
  let settings;
  try {
    [modes, settings] = await Promise.all([api.listModes(), api.getSettings()]);
  } catch {
    return false;
  }
  const update = await api.updateState().catch(() => null);
  if (serial !== view.loadSerial) return false;
  const version = update?.pending?.version;
  view.updateVersion = typeof version === "string" && version !== "" ? version : null;
  view.savedSeconds = savedTotal(settings);
  view.pendingPick = null;
  view.dontAskAgain = false;
  view.menuModes = listedModes(modes, settings, view.linkMode);
  ({ selectedIndex: view.selectedIndex, suggestedId: view.suggestedId } = suggestion(
    view.menuModes,
    view.openSuggestion,
  ));
  render();
  return true;
}

async function onOpen(payload) {
  view.openedAt = performance.now();
  view.openSuggestion = typeof payload?.suggest === "string" ? payload.suggest : null;
  view.imageInput = payload?.image === true;
  view.linkMode = payload?.link === true;
  view.linkDraft = null;
  view.linkRejected = false;
  view.clipOffer = clipOfferOf(payload);
  const serial = view.loadSerial + 1;
  if (!(await loadMenu()) || serial !== view.loadSerial) return;
  const pending = payload?.pendingMode;
  if (typeof pending === "string" && view.clipOffer) {
    view.pendingPick = view.menuModes.find((m) => m.id === pending) ?? null;
    render();
  }
}

// ---- rendering ------------------------------------------------------------------------------

function renderQuestion(win) {
  const ask = makeElement("div", "clip-ask");
  ask.append(makeElement("div", "ttl", t.clipTitle));
  ask.append(makeElement("div", "clip-preview", previewText(view.clipOffer.preview)));
  const check = makeElement("label", "clip-check");
  const box = makeElement("input");
  box.type = "checkbox";
  box.checked = view.dontAskAgain;
  box.addEventListener("change", () => {
    view.dontAskAgain = box.checked;
  });
  check.append(box, document.createTextNode(t.clipDontAsk));
  ask.append(check);
  const foot = makeElement("div", "foot");
  const cancel = button("lnk", t.cancel, () => api.closeWindow().catch(noop));
  const use = button("fab", t.clipUse, confirmClipboard);
  foot.append(cancel, use);
  win.append(ask, foot);
  return use;
}

// A row's name is its mode's name, and what else it shows (the tag, the description, its
// digit) is said apart from it: read from the row's text the name would be "8 Translate
// SUGGESTED …", in the tag's capitals.
function describe(b, name, description, shortcut) {
  b.setAttribute("aria-label", name);
  if (description !== "") b.setAttribute("aria-description", description);
  if (shortcut) b.setAttribute("aria-keyshortcuts", shortcut);
}

// An option of the modes' list box: the highlighted row is the selected one.
function modeButton(item) {
  const selected = item.index === view.selectedIndex;
  let cls = "menu-item";
  if (item.half) cls += " half";
  if (selected) cls += " sel";
  const b = button(cls, null, () => pick(view.menuModes[item.index]));
  b.dataset.mode = item.id;
  b.setAttribute("role", "option");
  b.setAttribute("aria-selected", String(selected));
  b.append(makeElement("span", "n", item.badge), makeElement("span", "nm", item.name));
  const suggested = item.id === view.suggestedId;
  if (suggested) b.append(makeElement("span", "suggest-tag", t.suggested));
  b.append(makeElement("small", "", item.desc));
  if (item.half) b.title = item.desc;
  const description = [suggested ? t.suggested : "", item.desc].filter((d) => d !== "");
  describe(b, item.name, description.join(", "), item.badge);
  return b;
}

function sourceButton(cls, badge, name, desc, onClick) {
  const b = button(cls, null, onClick);
  b.append(makeElement("span", "n", badge), makeElement("span", "nm", name));
  b.append(makeElement("small", "", desc));
  describe(b, name, desc);
  return b;
}

function renderLinkRow(list) {
  const row = makeElement("div", "link-row");
  const field = makeElement("input", "field");
  field.type = "text";
  field.placeholder = t.linkPlaceholder;
  field.value = view.linkDraft ?? "";
  field.addEventListener("input", () => {
    view.linkDraft = field.value;
  });
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    submitLink();
  });
  const next = button("fab", t.linkNext, submitLink);
  row.append(field, next);
  list.append(row);
  if (view.linkRejected) list.append(makeElement("div", "link-bad", t.linkBad));
  setTimeout(() => {
    field.focus();
    field.select();
  }, 0);
}

function renderList(win) {
  const list = makeElement("div", "menu-list");
  const title = menuTitle(view.imageInput, view.linkMode);
  list.append(makeElement("div", "menu-title", title));
  // The modes are a list box of their own, apart from the input entries and the link row.
  const modes = makeElement("div", "menu-modes");
  modes.setAttribute("role", "listbox");
  modes.setAttribute("aria-label", title);
  list.append(modes);
  const buttons = new Map();
  for (const row of menuRows(view.menuModes, view.linkMode)) {
    const made = row.map((item) => {
      const b = modeButton(item);
      buttons.set(item.index, b);
      return b;
    });
    if (made.length === 2) {
      const pair = makeElement("div", "menu-pair");
      pair.append(...made);
      modes.append(pair);
    } else {
      modes.append(made[0]);
    }
  }
  const sources = makeElement("div", "menu-pair sources");
  if (!view.imageInput) {
    sources.append(
      sourceButton("snip-btn half", t.snipBadge, t.snipName, t.snipDesc, () =>
        api.startSnip().catch(noop),
      ),
    );
  }
  const linkEntry = !view.imageInput && !view.linkMode;
  if (linkEntry) {
    const cls = `snip-btn half link-btn${view.linkDraft !== null ? " on" : ""}`;
    sources.append(sourceButton(cls, t.linkBadge, t.linkName, t.linkDesc, toggleLinkRow));
  }
  if (sources.childElementCount > 0) list.append(sources);
  const linkOpen = linkEntry && view.linkDraft !== null;
  if (linkOpen) renderLinkRow(list);
  win.append(list);
  return { buttons, linkOpen };
}

function render() {
  const root = view.root;
  root.replaceChildren();
  const win = makeElement("div", "win");
  win.append(renderHeader(null, view.savedSeconds));
  root.append(win);
  if (questionShown()) {
    renderQuestion(win).focus();
    fitToContent();
    return;
  }
  const { buttons, linkOpen } = renderList(win);
  if (view.updateVersion !== null) {
    const label = `${t.updatePrefix}${view.updateVersion}${t.updateSuffix}`;
    const banner = button("upd-banner", label, () => api.openSettings("about").catch(noop));
    win.append(banner);
  }
  // The focus is on a mode from the start: the highlighted one, else the first, which Enter
  // picks when none is highlighted.
  if (!linkOpen) {
    (buttons.get(view.selectedIndex) ?? buttons.get(0) ?? win.querySelector("button")).focus();
  }
  fitToContent();
}

// ---- keys and focus -------------------------------------------------------------------------

function onKey(e) {
  if (e.key === "Escape") {
    api.closeWindow().catch(noop);
    return;
  }
  if (questionShown()) {
    if (e.key === "Enter") {
      e.preventDefault();
      confirmClipboard();
    }
    return;
  }
  const target = e.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) return;
  const digit = digitIndex(e);
  if (digit !== null) {
    e.preventDefault();
    pick(view.menuModes[digit]);
    return;
  }
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    view.selectedIndex = arrowIndex(e.key, view.selectedIndex, view.menuModes.length);
    render();
    return;
  }
  if (e.key === "Enter") {
    // The highlighted row, not whatever button the keyboard focus sits on.
    e.preventDefault();
    pick(view.menuModes[Math.max(0, view.selectedIndex)]);
  }
}

function onBlur() {
  if (blurAction(performance.now(), view.openedAt) === "close") {
    api.closeWindow().catch(noop);
    return;
  }
  setTimeout(() => {
    if (!document.hasFocus()) api.menuBlurredEarly().catch(noop);
  }, BLUR_RECHECK_MS);
}

export async function mountMenu(root) {
  view.root = root;
  document.addEventListener("keydown", onKey);
  window.addEventListener("blur", onBlur);
  try {
    await listenPayload("menu:open", (payload) => {
      onOpen(payload);
    });
  } catch {
    // Without the event the menu still shows its modes.
  }
  await loadMenu();
}
