// The drag region: an element marked with the attribute `data-drag-region` moves the window
// when the primary button goes down on its own background, and a double press there toggles
// maximised. Presses on elements inside it (buttons, chips) are theirs.
import { startDragging, toggleMaximize } from "../host.js";
import { noop } from "./api.js";

export const DRAG_REGION = "data-drag-region";

function onPointerDown(e) {
  if (e.button !== 0) return;
  const target = e.target;
  if (!(target instanceof Element) || !target.hasAttribute(DRAG_REGION)) return;
  e.preventDefault();
  const done = e.detail === 2 ? toggleMaximize() : startDragging();
  done.catch(noop);
}

export function installDragRegions(doc = document) {
  doc.addEventListener("mousedown", onPointerDown);
}
