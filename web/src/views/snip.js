// The snip window view: the user drags a rectangle with the left button over the dimmed
// monitor; the rectangle goes to the native side in page pixels and in screen pixels, and the
// native side captures that area. A page zoomed for a larger text size gets its pointer
// positions cut to whole page pixels, which are more than one screen pixel each; their screen
// positions stay the screen's own pixels.
import { listenPayload, makeElement } from "../shell/index.js";
import { api, noop } from "../shell/api.js";
import { dragRect, reportable } from "../snip/geometry.js";

const HINT = "Select an area of the screen · Esc – cancel";

const view = {
  frozen: null,
  dim: null,
  box: null,
  dragStart: null,
  dragArea: { x: 0, y: 0, w: 0, h: 0 },
  // The same drag in screen pixels.
  screenStart: null,
  screenArea: { x: 0, y: 0, w: 0, h: 0 },
};

function cancel() {
  view.dragStart = null;
  api.snipDone(0, 0, 0, 0).catch(noop);
}

function reset() {
  // A copy of the screen from an earlier pick must not stay behind.
  view.frozen.removeAttribute("src");
  view.frozen.style.display = "none";
  view.dragStart = null;
  view.dragArea = { x: 0, y: 0, w: 0, h: 0 };
  view.screenStart = null;
  view.screenArea = { x: 0, y: 0, w: 0, h: 0 };
  view.dim.style.display = "";
  view.box.style.display = "none";
}

function placeBox({ x, y, w, h }) {
  const s = view.box.style;
  s.left = `${x}px`;
  s.top = `${y}px`;
  s.width = `${w}px`;
  s.height = `${h}px`;
}

function onDown(e) {
  if (e.button !== 0) return;
  view.dragStart = { x: e.clientX, y: e.clientY };
  view.dragArea = { x: e.clientX, y: e.clientY, w: 0, h: 0 };
  view.screenStart = { x: e.screenX, y: e.screenY };
  view.screenArea = { x: e.screenX, y: e.screenY, w: 0, h: 0 };
  placeBox(view.dragArea);
  // Outside the rectangle the box's own shadow dims, so the chosen area shows undimmed.
  view.dim.style.display = "none";
  view.box.style.display = "block";
}

function onMove(e) {
  if (!view.dragStart) return;
  view.dragArea = dragRect(view.dragStart, { x: e.clientX, y: e.clientY });
  view.screenArea = dragRect(view.screenStart, { x: e.screenX, y: e.screenY });
  placeBox(view.dragArea);
}

function onUp(e) {
  if (e.button !== 0 || !view.dragStart) return;
  view.dragStart = null;
  const area = view.dragArea;
  if (!reportable(area)) {
    cancel();
    return;
  }
  view.box.style.display = "none";
  api.snipDone(area.x, area.y, area.w, area.h, view.screenArea).catch(noop);
}

export async function mountSnip(root) {
  document.documentElement.classList.add("snip-page");
  view.frozen = makeElement("img", "snip-frozen");
  view.frozen.alt = "";
  view.dim = makeElement("div", "snip-dim");
  view.box = makeElement("div", "snip-box");
  root.replaceChildren(makeElement("div", "snip-hint", HINT), view.frozen, view.dim, view.box);
  reset();
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") cancel();
  });
  document.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    cancel();
  });
  document.addEventListener("mousedown", onDown);
  document.addEventListener("mousemove", onMove);
  document.addEventListener("mouseup", onUp);
  try {
    // Without a compositor the window cannot be see-through: the native side sends a frozen
    // copy of the monitor to select on.
    await listenPayload("snip:backdrop", (image) => {
      if (typeof image !== "string" || !image.startsWith("data:image/")) return;
      view.frozen.src = image;
      view.frozen.style.display = "block";
    });
    await listenPayload("snip:start", () => reset());
  } catch {
    // A page without the event still picks; the next opening cannot reset it, nothing more.
  }
}
