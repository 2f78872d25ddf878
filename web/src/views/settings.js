// The settings view: a working copy of the settings in four tabs, saved whole with
// `save_settings`, the key, and the version, documents, updates and the donation box.
import { hotkeyButton, installRecorder } from "./settings-recorder.js";
import { links } from "../shell/links.js";
import { api, listenPayload, makeElement, renderHeader, savedTotal, uiText } from "../shell/index.js";
import { renderKeyTab } from "./settings-key.js";
import {
  PLACE_LABELS,
  TABS,
  chooseTabByName,
  choosePlace,
  clickTab,
  modeRows,
  newSettingsState,
  reportUrl,
  rowEnabled,
  rowPlace,
  rowTexts,
  saveOutcome,
  toggleRow,
} from "./settings-model.js";


export const settingsText = {
  save: "Save",
  menuKey: ["Menu key", "Opens the menu with all modes"],
  snipKey: ["Screen area", "Select an area of the screen – Velorin reads the text from the picture"],
  answerLanguage: ["Answer language", "All modes answer in this language"],
  languages: [
    ["en", "English"],
    ["as_text", "Same as the text"],
  ],
  // The desktop's own words: the setting is still stored as `start_with_windows`.
  startAtLogin: "Start at login",
  startAtLoginStore: "Set in the system's startup settings",
  askClipboard: ["Ask before using the clipboard", "When nothing is selected after a tray click"],
  suggestMode: [
    "Suggest a mode",
    "The menu highlights a mode only when the text clearly calls for it",
  ],
  appearance: "Appearance",
  themes: [
    ["light", "Light"],
    ["dark", "Dark"],
  ],
  aboutLine: "Velorin – select text, press a key and get an answer.",
  version: "Version",
  report: ["An inappropriate or offensive answer?", "Write to us – we will look into it"],
  reportButton: "Report",
  documents: "Documents",
  privacy: "Privacy",
  terms: "Terms",
  storeUpdates: [
    "Updates",
    "Updated through the app store – you can also install a new version right here",
  ],
  updates: "Updates",
  autoUpdate: [
    "Update automatically",
    "New versions install themselves while you are away from the computer",
  ],
  update: "Update",
  checkNow: "Check now",
  checking: "Checking…",
  downloading: "Downloading…",
  latest: "You have the latest version ✓",
  couldNotCheck: "Could not check: ",
  couldNotRead: "Could not read the settings: ",
  coffeeTitle: "Saved some time with Velorin?",
  coffeeText: "Buy us a coffee – it helps us keep improving the app.",
};

const noop = () => {};
const open = (url) => api.openUrl(url).catch(noop);

function button(className, text, onClick) {
  const b = makeElement("button", className, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

function toggle(on, onClick) {
  return button(on ? "tog on" : "tog", "", onClick);
}

function segmented(options, current, onPick) {
  const group = makeElement("div", "seg");
  for (const [value, label] of options) {
    group.append(button(value === current ? "on" : "", label, () => onPick(value)));
  }
  return group;
}

function line(label, hint, control) {
  const row = makeElement("div", "line");
  const text = makeElement("span", "", label);
  if (hint) text.append(makeElement("small", "", hint));
  row.append(text);
  if (control) row.append(control);
  return row;
}

// Every change rebuilds the page: the control that had the focus (the one just pressed, as a
// rule) gets it back in the new page, by its place among the page's controls, so that Tab
// goes on from there instead of from the top.
const CONTROLS = "button, input, select, textarea, a[href]";

function focusedControl(root) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return { index: -1 };
  return { index: [...root.querySelectorAll(CONTROLS)].indexOf(active), tag: active.localName };
}

function refocus(root, { index, tag }) {
  if (index < 0) return;
  const control = root.querySelectorAll(CONTROLS)[index];
  if (control?.localName === tag && document.activeElement !== control) control.focus();
}

// The settings could not be read: the view says so and can be closed (the header's ✕ and
// Escape), rather than staying blank.
function renderMountError(root, error) {
  const win = makeElement("div", "win full");
  win.append(renderHeader(uiText.settings, 0));
  const pane = makeElement("div", "pane");
  pane.append(makeElement("p", "msg bad", settingsText.couldNotRead + String(error)));
  win.append(pane);
  root.replaceChildren(win);
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    api.closeWindow().catch(noop);
  });
}

function versionOf(update) {
  return typeof update?.version === "string" ? update.version : null;
}

function createView(root) {
  const view = {
    state: null,
    // The about tab's update status while the page holds it.
    updateStatus: null,
    render: noop,
  };
  const state = () => view.state;
  const settings = () => view.state.workingSettings;
  const recorder = {
    getTarget: () => view.state.recordingTarget,
    setTarget: (t) => {
      view.state.recordingTarget = t;
    },
    settings,
    render: () => view.render(),
    close: () => api.closeWindow().catch(noop),
  };
  const rerender = () => view.render();

  function modesTab(pane) {
    const ws = settings();
    for (const row of modeRows(state().modeList)) {
      const { name, desc } = rowTexts(row, state().modeList);
      const on = rowEnabled(ws, row);
      const el = makeElement("div", on ? "row" : "row off");
      const nm = makeElement("div", "nm", name);
      nm.append(makeElement("small", "", desc));
      const first = row.ids[0];
      const places = row.places.map((p) => [p, PLACE_LABELS[p]]);
      el.append(
        toggle(on, () => {
          toggleRow(ws, row);
          rerender();
        }),
        nm,
        hotkeyButton(recorder, first, ws?.modes?.[first]?.hotkey ?? null),
        segmented(places, rowPlace(ws, row), (place) => {
          choosePlace(ws, row, place);
          rerender();
        }),
      );
      pane.append(el);
    }
  }

  function generalTab(pane) {
    const ws = settings();
    const t = settingsText;
    const set = (key) => (value) => {
      ws[key] = value;
      rerender();
    };
    const flip = (key) => () => {
      ws[key] = ws[key] !== true;
      rerender();
    };
    const wide = (b) => {
      b.style.minWidth = "130px";
      return b;
    };
    pane.append(
      line(...t.menuKey, wide(hotkeyButton(recorder, "menu", ws.menu_hotkey))),
      line(...t.snipKey, wide(hotkeyButton(recorder, "snip", ws.snip_hotkey))),
      line(...t.answerLanguage, segmented(t.languages, ws.answer_language, set("answer_language"))),
      state().isStore
        ? line(t.startAtLogin, t.startAtLoginStore, null)
        : line(t.startAtLogin, null, toggle(ws.start_with_windows === true, flip("start_with_windows"))),
      line(...t.askClipboard, toggle(ws.ask_clipboard === true, flip("ask_clipboard"))),
      line(...t.suggestMode, toggle(ws.suggest_mode === true, flip("suggest_mode"))),
      line(t.appearance, null, segmented(t.themes, ws.theme, set("theme"))),
    );
  }

  function updateControls(status, action, pending) {
    if (pending) {
      status.textContent = `Version ${pending} is available`;
      action.textContent = settingsText.update;
    } else {
      status.textContent = "";
      action.textContent = settingsText.checkNow;
    }
  }

  // Returns false when the tab cannot be built (no version).
  async function aboutTab(pane, { measuring }) {
    const t = settingsText;
    let version;
    try {
      version = await api.appVersion();
    } catch {
      return false;
    }
    // Unknown counts as a Store install (no automatic-update toggle), but names no store: this
    // desktop has none.
    let update = null;
    let known = true;
    try {
      update = await api.updateState();
    } catch {
      update = { store: true, pending: null };
      known = false;
    }
    const ws = settings();
    const reportButton = button("lnk on", t.reportButton, () => open(reportUrl(links.reportMailbox)));
    const docs = makeElement("div", "doc-links");
    docs.append(
      button("lnk", t.privacy, () => open(`${links.webBase}/privatumas`)),
      button("lnk", t.terms, () => open(`${links.webBase}/salygos`)),
    );
    pane.append(
      makeElement("p", "content", t.aboutLine),
      line(t.version, null, makeElement("span", "", version)),
      line(...t.report, reportButton),
      line(t.documents, null, docs),
    );
    if (update?.store === true) {
      pane.append(known ? line(...t.storeUpdates, null) : line(t.updates, null, null));
    } else {
      pane.append(
        line(
          ...t.autoUpdate,
          toggle(ws.auto_update === true, (e) => {
            e.currentTarget.disabled = true;
            // The toggle saves at once, the whole working copy with it, and turns only once the
            // save went through: a refused save says why, as Save does.
            const next = { ...ws, auto_update: ws.auto_update !== true };
            api.saveSettings(next).then(
              () => {
                ws.auto_update = next.auto_update;
                saved(true, "");
              },
              (error) => saved(false, String(error)),
            );
          }),
        ),
      );
    }
    let pending = versionOf(update?.pending);
    const status = makeElement("span", "upd-status");
    const action = makeElement("button", "fab");
    action.type = "button";
    updateControls(status, action, pending);
    action.addEventListener("click", async () => {
      action.disabled = true;
      if (pending) {
        status.textContent = t.downloading;
        try {
          await api.installUpdate();
        } catch (e) {
          status.textContent = String(e);
          action.disabled = false;
        }
        return;
      }
      status.textContent = t.checking;
      try {
        const found = await api.checkUpdate();
        pending = versionOf(found);
        updateControls(status, action, pending);
        if (!pending) status.textContent = t.latest;
      } catch (e) {
        status.textContent = t.couldNotCheck + String(e);
      }
      action.disabled = false;
    });
    const statusLine = makeElement("div", "line");
    statusLine.append(status, action);
    const coffee = makeElement("div", "coffee");
    const coffeeText = makeElement("div");
    coffeeText.append(makeElement("b", "", t.coffeeTitle), t.coffeeText);
    coffee.append(coffeeText, button("fab", uiText.coffeeBtn, () => open(links.donationUrl)));
    pane.append(statusLine, coffee);
    if (!measuring) view.updateStatus = status;
    return true;
  }

  function saved(ok, message) {
    state().saveOk = ok;
    state().saveMessage = message;
    rerender();
  }

  function saveMessage() {
    const st = state();
    const msg = makeElement("span", st.saveOk ? "msg ok" : "msg bad", st.saveMessage);
    msg.style.margin = "0";
    return msg;
  }

  async function save() {
    const st = state();
    let reply;
    try {
      reply = await api.saveSettings(st.workingSettings);
    } catch (e) {
      // Refused: the file keeps the settings it had; the view says why.
      st.saveOk = false;
      st.saveMessage = String(e);
      rerender();
      return;
    }
    const outcome = saveOutcome(reply);
    st.saveOk = outcome.ok;
    st.saveMessage = outcome.message;
    document.documentElement.classList.toggle("dark", st.workingSettings.theme === "dark");
    rerender();
  }

  // The page for `tab`, or null when it cannot be built. One routine for the shown copy and
  // the measuring ones.
  async function buildPage({ tab, formOpen, full, measuring }) {
    const st = state();
    const win = makeElement("div", full ? "win full" : "win");
    win.append(renderHeader(uiText.settings, savedTotal(st.workingSettings)));
    const tabs = makeElement("div", "tabs");
    for (const [id, label] of TABS) {
      tabs.append(
        button(id === tab ? "on" : "", label, () => {
          clickTab(st, id);
          rerender();
        }),
      );
    }
    const pane = makeElement("div", "pane");
    if (tab === "modes") modesTab(pane);
    else if (tab === "general") generalTab(pane);
    else if (tab === "key") await renderKeyTab(pane, view, { formOpen, measuring });
    else if (!(await aboutTab(pane, { measuring }))) return null;
    win.append(tabs, pane);
    if (tab === "modes" || tab === "general") {
      const foot = makeElement("div", "foot");
      foot.append(saveMessage(), button("fab", settingsText.save, save));
      win.append(foot);
    } else if (tab === "about" && st.saveMessage !== "" && !measuring) {
      // The automatic-update toggle's refused save.
      const foot = makeElement("div", "foot");
      foot.append(saveMessage());
      win.append(foot);
    }
    return win;
  }

  let renderCount = 0;
  view.render = async () => {
    const mine = ++renderCount;
    const st = state();
    const page = await buildPage({ tab: st.activeTab, formOpen: st.keyFormOpen, full: true });
    // A later render overtook this one, or the tab could not be built: keep what is shown.
    if (mine !== renderCount || page === null) return false;
    if (st.activeTab !== "about") view.updateStatus = null;
    const focused = focusedControl(root);
    root.replaceChildren(page);
    refocus(root, focused);
    return true;
  };

  // The window's height is that of its tallest tab, measured once.
  view.measure = async () => {
    if (document.fonts?.ready) await document.fonts.ready;
    const box = makeElement("div", "measure");
    document.body.append(box);
    const copies = [
      { tab: "modes", formOpen: false },
      { tab: "general", formOpen: false },
      { tab: "key", formOpen: false },
      { tab: "about", formOpen: false },
      { tab: "key", formOpen: true },
    ];
    let tallest = 0;
    for (const copy of copies) {
      const page = await buildPage({ ...copy, full: false, measuring: true });
      if (page === null) continue;
      box.replaceChildren(page);
      tallest = Math.max(tallest, Math.ceil(page.getBoundingClientRect().height));
    }
    box.remove();
    const body = getComputedStyle(document.body);
    const padding = parseFloat(body.paddingTop) + parseFloat(body.paddingBottom);
    const center = !state().heightSent;
    state().heightSent = true;
    await api.fitHeight(tallest + padding, center).catch(noop);
  };

  view.recorder = recorder;
  return view;
}

export async function mountSettings(root) {
  const view = createView(root);
  let settings;
  let modeList;
  try {
    [settings, modeList] = await Promise.all([api.getSettings(), api.listModes()]);
  } catch (e) {
    renderMountError(root, e);
    return view;
  }
  const state = newSettingsState(settings, modeList);
  view.state = state;
  chooseTabByName(state, new URLSearchParams(location.search).get("tab"));
  try {
    state.isStore = (await api.updateState())?.store === true;
  } catch {
    state.isStore = false;
  }
  listenPayload("settings:tab", (tab) => {
    chooseTabByName(state, tab);
    state.saveMessage = "";
    view.render();
  }).catch(noop);
  listenPayload("update:progress", (percent) => {
    if (view.updateStatus?.isConnected) {
      view.updateStatus.textContent = `${settingsText.downloading} ${percent} %`;
    }
  }).catch(noop);
  installRecorder(view.recorder);
  // No version: the about tab cannot be built and, at mount, no height is sent.
  if ((await view.render()) || state.activeTab !== "about") await view.measure();
  return view;
}
