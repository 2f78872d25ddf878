// The about tab of the settings view: the version, the report address, the documents, the
// updates (automatic or through the store, checked and installed from here) and the donation box.
import { links } from "../shell/links.js";
import { setButtonText } from "../shell/dom.js";
import { api, button, makeElement, openLink, uiText } from "../shell/index.js";
import { line, toggle } from "./settings-controls.js";
import { reportUrl } from "./settings-model.js";
import { settingsText } from "./settings-texts.js";

function versionOf(update) {
  return typeof update?.version === "string" ? update.version : null;
}

function updateControls(status, action, pending) {
  if (pending) {
    status.textContent = `Version ${pending} is available`;
    setButtonText(action, settingsText.update);
  } else {
    status.textContent = "";
    setButtonText(action, settingsText.checkNow);
  }
}

// Fills `pane` with the about tab; returns false when it cannot be built (no version).
// `view`: { state, saved(ok, message), updateStatus }: the status element of a shown copy
// becomes `updateStatus`, where the download's progress is written.
export async function renderAboutTab(pane, view, { measuring = false } = {}) {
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
  const ws = view.state.workingSettings;
  const report = () => openLink(reportUrl(links.reportMailbox));
  const reportButton = button("lnk on", t.reportButton, report);
  const docs = makeElement("div", "doc-links");
  docs.append(
    button("lnk", t.privacy, () => openLink(`${links.webBase}/privatumas`)),
    button("lnk", t.terms, () => openLink(`${links.webBase}/salygos`)),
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
        toggle(ws.auto_update === true, t.autoUpdate[0], (e) => {
          e.currentTarget.disabled = true;
          // The toggle saves at once, the whole working copy with it, and turns only once the
          // save went through: a refused save says why, as Save does.
          const next = { ...ws, auto_update: ws.auto_update !== true };
          api.saveSettings(next).then(
            () => {
              ws.auto_update = next.auto_update;
              view.saved(true, "");
            },
            (error) => view.saved(false, String(error)),
          );
        }),
      ),
    );
  }
  let pending = versionOf(update?.pending);
  const status = makeElement("span", "upd-status");
  const action = button("fab", null, async () => {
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
  updateControls(status, action, pending);
  const statusLine = makeElement("div", "line");
  statusLine.append(status, action);
  const coffee = makeElement("div", "coffee");
  const coffeeText = makeElement("div");
  coffeeText.append(makeElement("b", "", t.coffeeTitle), t.coffeeText);
  coffee.append(coffeeText, button("fab", uiText.coffeeBtn, () => openLink(links.donationUrl)));
  pane.append(statusLine, coffee);
  if (!measuring) view.updateStatus = status;
  return true;
}
