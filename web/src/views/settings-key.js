// The key tab of the settings view: the saved key's status with its change and delete buttons,
// and the form that checks and stores a key. The key itself never stays in the page: it goes
// to `set_api_key`, and the page only shows the masked hint.
import { checkKey, keyPage, makeKeyField, renderKeySteps, submitOnEnter, watchClipboardKey } from "../keysteps.js";
import { api, button, makeElement, openLink, uiText } from "../shell/index.js";

export const keyText = {
  saved: "Gemini key saved ",
  change: "Change key",
  cancel: "Cancel",
  remove: "Delete key",
  submit: "Check and save",
  works: "✓ Works",
};

// How long "✓ Works" stays before the tab shows the saved key.
export const worksShownMs = 900;

// `view`: { state, render() }. `measuring`: the copy is only measured, never shown.
export function renderKeyForm(view, { measuring = false } = {}) {
  const box = makeElement("div", "key-box");
  const form = makeElement("div", "key-form");
  renderKeySteps(form, openLink);

  const field = makeKeyField();
  const msg = makeElement("div", "msg");
  const note = makeElement("div", "note key-note", uiText.keyNote);

  const check = async () => {
    if (!(await checkKey(field, msg))) return;
    msg.className = "msg ok";
    msg.textContent = keyText.works;
    field.value = "";
    setTimeout(() => {
      view.state.keyFormOpen = false;
      view.render();
    }, worksShownMs);
  };
  submitOnEnter(field, check);

  const row = makeElement("div", "key-row");
  row.append(
    button("lnk on", uiText.openPage, () => openLink(keyPage)),
    button("fab", keyText.submit, check),
  );

  form.append(field, row, msg, note);
  box.append(form);
  if (!measuring) {
    watchClipboardKey(field, check);
    setTimeout(() => {
      if (field.isConnected && !field.closest(".measure")) field.focus();
    }, 0);
  }
  return box;
}

// Fills `pane` with the key tab; `formOpen` says whether a saved key's form shows.
export async function renderKeyTab(pane, view, { formOpen, measuring = false }) {
  let hint = null;
  try {
    hint = await api.keyHint();
  } catch {
    hint = null;
  }
  if (typeof hint !== "string") {
    pane.append(renderKeyForm(view, { measuring }));
    return;
  }
  const status = makeElement("div", "key-status");
  const text = makeElement("span", "key-status-txt", keyText.saved + hint);
  const change = button("lnk on", formOpen ? keyText.cancel : keyText.change, () => {
    view.state.keyFormOpen = !view.state.keyFormOpen;
    view.render();
  });
  const remove = button("lnk", keyText.remove, async () => {
    try {
      await api.deleteApiKey();
    } catch {
      return;  // nothing is shown and the tab stays
    }
    view.state.keyFormOpen = false;
    view.render();
  });
  status.append(makeElement("span", "key-dot"), text, change, remove);
  pane.append(status);
  if (formOpen) pane.append(renderKeyForm(view, { measuring }));
}
