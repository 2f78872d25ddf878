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

  // The page for the tab `id`, or null when it cannot be built. One routine for the shown copy
  // and the measuring ones.
  async function buildPage({ id: shownId, formOpen, full, measuring }) {
    const st = state();
    const tab = tabEntry(shownId);
    const win = makeElement("div", full ? "win full" : "win");
    win.append(renderHeader(uiText.settings, savedTotal(st.workingSettings)));
    const tabs = makeElement("div", "tabs");
    tabs.setAttribute("role", "tablist");
    for (const { id, label } of TABS) {
      const shown = id === tab.id;
      const b = button(shown ? "on" : "", label, () => {
        clickTab(st, id);
        rerender();
      });
      b.setAttribute("role", "tab");
      b.setAttribute("aria-selected", String(shown));
      tabs.append(b);
    }
    const pane = makeElement("div", "pane");
    pane.setAttribute("role", "tabpanel");
    pane.setAttribute("aria-label", tab.label);
    if ((await tab.render(pane, view, { formOpen, measuring })) === false) return null;
    win.append(tabs, pane);
    if (tab.foot === "save") {
      const foot = makeElement("div", "foot");
      foot.append(saveMessage(), button("fab", settingsText.save, save));
      win.append(foot);
    } else if (tab.foot === "message" && st.saveMessage !== "" && !measuring) {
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
    const page = await buildPage({ id: st.activeTab, formOpen: st.keyFormOpen, full: true });
    // A later render overtook this one, or the tab could not be built: keep what is shown.
    if (mine !== renderCount || page === null) return false;
    // The update status of a tab no longer shown takes no more progress.
    if (!page.contains(view.updateStatus)) view.updateStatus = null;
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
    let tallest = 0;
    for (const copy of measuredCopies()) {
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
  view.saved = saved;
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
