// The window header shared by every view: wordmark, optional chip, saved total, close button.
import { api, noop } from "./api.js";
import { actOnPress, makeElement } from "./dom.js";
import { formatSavedTotal } from "./saved.js";
import { uiText } from "./texts.js";
import { DRAG_REGION } from "./window-drag.js";

// The result view tells the header which run is still running, so that closing cancels it.
let runningRun = () => null;

export function setRunningRun(getRunId) {
  runningRun = getRunId;
}

export function brandMark() {
  const logo = makeElement("span", "logo", "VELO");
  logo.append(makeElement("i", "", "RIN"));
  return logo;
}

export function renderHeader(chip = null, savedSeconds = 0) {
  const head = makeElement("div", "head");
  head.setAttribute(DRAG_REGION, "");
  head.append(brandMark());
  if (typeof chip === "string" && chip !== "") head.append(makeElement("span", "chip", chip));
  if (typeof savedSeconds === "number" && savedSeconds >= 60) {
    const saved = makeElement("span", "hsaved", uiText.headSaved);
    saved.append(makeElement("b", "", formatSavedTotal(savedSeconds)));
    head.append(saved);
  }
  const close = makeElement("button", "x", "✕");
  close.type = "button";
  close.title = uiText.close;
  close.setAttribute("aria-label", uiText.close);
  actOnPress(close, () => {
    const runId = runningRun();
    if (runId !== null && runId !== undefined) api.cancel(runId).catch(noop);
    api.closeWindow().catch(noop);
  });
  head.append(close);
  return head;
}
