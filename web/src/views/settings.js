// The settings view: a working copy of the settings in four tabs, saved whole with
// `save_settings`, the key, and the version, documents, updates and the donation box.
import { focusedControl, refocus } from "../shell/focus.js";
import {
  api,
  button,
  listenPayload,
  makeElement,
  noop,
  renderHeader,
  savedTotal,
  uiText,
} from "../shell/index.js";
import { newSettingsState, saveOutcome } from "./settings-model.js";
import { installRecorder } from "./settings-recorder.js";
import { TABS, chooseTabByName, clickTab, measuredCopies, tabEntry } from "./settings-tabs.js";
import { settingsText } from "./settings-texts.js";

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

// The recorder's hold on the view (see handleRecorderKey).
function recorderOf(view) {
  return {
    getTarget: () => view.state.recordingTarget,
    setTarget: (t) => {
      view.state.recordingTarget = t;
    },
    settings: () => view.state.workingSettings,
    render: () => view.render(),
    close: () => api.closeWindow().catch(noop),
  };
}

function showSaved(view, ok, message) {
  view.state.saveOk = ok;
  view.state.saveMessage = message;
  view.render();
}

async function save(view) {
  const ws = view.state.workingSettings;
  let reply;
  try {
    reply = await api.saveSettings(ws);
  } catch (e) {
    // Refused: the file keeps the settings it had; the view says why.
    showSaved(view, false, String(e));
    return;
  }
  const outcome = saveOutcome(reply);
  document.documentElement.classList.toggle("dark", ws.theme === "dark");
  showSaved(view, outcome.ok, outcome.message);
}

function tabBar(view, shownId) {
  const tabs = makeElement("div", "tabs");
  tabs.setAttribute("role", "tablist");
  for (const { id, label } of TABS) {
    const shown = id === shownId;
    const b = button(shown ? "on" : "", label, () => {
      clickTab(view.state, id);
      view.render();
    });
    b.setAttribute("role", "tab");
    b.setAttribute("aria-selected", String(shown));
    tabs.append(b);
  }
  return tabs;
}

function saveMessage(state) {
  const msg = makeElement("span", state.saveOk ? "msg ok" : "msg bad", state.saveMessage);
  msg.style.margin = "0";
  return msg;
}

// The row under the pane, or null for none.
function footOf(view, tab, measuring) {
  const st = view.state;
  const foot = makeElement("div", "foot");
  if (tab.foot === "save") {
    foot.append(saveMessage(st), button("fab", settingsText.save, () => save(view)));
    return foot;
  }
  // Here the message can only be a refused save of the setting that saves at once; a measured
  // copy shows none.
  if (tab.foot === "message" && st.saveMessage !== "" && !measuring) {
    foot.append(saveMessage(st));
    return foot;
  }
  return null;
}

// The page for the tab `id`, or null when it cannot be built. One routine for the shown copy
// and the measuring ones.
async function buildPage(view, { id, formOpen, full, measuring }) {
  const tab = tabEntry(id);
  const win = makeElement("div", full ? "win full" : "win");
  win.append(renderHeader(uiText.settings, savedTotal(view.state.workingSettings)));
  const pane = makeElement("div", "pane");
  pane.setAttribute("role", "tabpanel");
  pane.setAttribute("aria-label", tab.label);
  if ((await tab.render(pane, view, { formOpen, measuring })) === false) return null;
  win.append(tabBar(view, tab.id), pane);
  const foot = footOf(view, tab, measuring);
  if (foot) win.append(foot);
  return win;
}

// Renders the shown tab into `root`; resolves false when it kept what was shown.
function renderer(view, root) {
  let renderCount = 0;
  return async () => {
    const mine = ++renderCount;
    const st = view.state;
    const page = await buildPage(view, { id: st.activeTab, formOpen: st.keyFormOpen, full: true });
    // A later render overtook this one, or the tab could not be built: keep what is shown.
    if (mine !== renderCount || page === null) return false;
    // The update status of a tab no longer shown takes no more progress.
    if (!page.contains(view.updateStatus)) view.updateStatus = null;
    const focused = focusedControl(root);
    root.replaceChildren(page);
    refocus(root, focused);
    return true;
  };
}

// The height of the tallest copy, each built at its natural height off the screen.
async function tallestCopy(view) {
  const box = makeElement("div", "measure");
  document.body.append(box);
  let tallest = 0;
  for (const copy of measuredCopies()) {
    const page = await buildPage(view, { ...copy, full: false, measuring: true });
    if (page === null) continue;
    box.replaceChildren(page);
    tallest = Math.max(tallest, Math.ceil(page.getBoundingClientRect().height));
  }
  box.remove();
  return tallest;
}

// The window's height is that of its tallest tab, measured once.
async function measureHeight(view) {
  if (document.fonts?.ready) await document.fonts.ready;
  const tallest = await tallestCopy(view);
  const body = getComputedStyle(document.body);
  const padding = parseFloat(body.paddingTop) + parseFloat(body.paddingBottom);
  const center = !view.state.heightSent;
  view.state.heightSent = true;
  await api.fitHeight(tallest + padding, center).catch(noop);
}

// What the tabs work through: { state, render(), recorder, saved(ok, message), updateStatus }.
function createView(root) {
  const view = {
    state: null,
    // The about tab's update status while the page holds it.
    updateStatus: null,
  };
  view.render = renderer(view, root);
  view.measure = () => measureHeight(view);
  view.recorder = recorderOf(view);
  view.saved = (ok, message) => showSaved(view, ok, message);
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
  const shown = await view.render();
  // The window opens with the focus on its shown tab (the key form's field takes it from there).
  root.querySelector('.tabs [aria-selected="true"]')?.focus();
  // No version: the about tab cannot be built and, at mount, no height is sent.
  if (shown || state.activeTab !== "about") await view.measure();
  return view;
}
