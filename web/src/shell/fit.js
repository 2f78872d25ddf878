// Automatic height fitting: the window follows the height of the element "app".
import { api, noop } from "./api.js";

export const fitState = {
  lastFitHeight: 0,
  centerPending: false,
  manualSize: false,
  observer: null,
};

// The height to send, or null when the change is too small to be worth a resize.
export function fitDecision(height, state) {
  if (state.manualSize) return null;
  if (Math.abs(height - state.lastFitHeight) > 2 || state.centerPending) return height;
  return null;
}

// What a card held to the window's height hides: what overflows the card, and what its answer
// scrolls beyond its own limit. Counted in, so that a window shorter than its card still asks
// for the card's whole height.
function hiddenHeight(app) {
  let hidden = 0;
  for (const card of app.querySelectorAll(".win")) {
    hidden += Math.max(0, card.scrollHeight - card.clientHeight);
  }
  for (const content of app.querySelectorAll(".win .content")) {
    const limit = parseFloat(getComputedStyle(content).maxHeight);
    const natural = Number.isNaN(limit) ? content.scrollHeight : Math.min(content.scrollHeight, limit);
    hidden += Math.max(0, natural - content.clientHeight);
  }
  return hidden;
}

function measure() {
  if (fitState.manualSize) return;
  const app = document.getElementById("app");
  if (!app) return;
  const body = getComputedStyle(document.body);
  const padding = parseFloat(body.paddingTop) + parseFloat(body.paddingBottom);
  const height = Math.ceil(app.getBoundingClientRect().height + padding + hiddenHeight(app));
  if (fitDecision(height, fitState) === null) return;
  const center = fitState.centerPending;
  fitState.lastFitHeight = height;
  fitState.centerPending = false;
  api.fitHeight(height, center).catch(noop);
}

export function fitToContent(center = false) {
  if (center === true) fitState.centerPending = true;
  if (!fitState.observer) {
    const app = document.getElementById("app");
    if (app) {
      fitState.observer = new ResizeObserver(() => measure());
      fitState.observer.observe(app);
    }
  }
  requestAnimationFrame(() => measure());
}

// The result view: a hand resize stops fitting until the next run clears it.
export function setManualSize(on) {
  fitState.manualSize = on;
  if (!on) fitState.lastFitHeight = 0;
  document.documentElement.classList.toggle("manual", on);
}
