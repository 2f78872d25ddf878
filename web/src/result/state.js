// The shown run and what the run events do to it, with the view's other decisions that need no
// page: the problem to show, the footer's buttons, the saved-time line and the timer figure.
import { INCOMPATIBLE_MARKER, isIncompatible, startsWithMarker } from "./formats.js";
import { text as t } from "./texts.js";

export const SECONDS_FACTOR = 0.9;
export const TRANSLATE_CODES = t.translateLangs.map(([code]) => code);
export const RUN_EVENTS = ["run:text", "run:sources", "run:note", "run:done", "run:error"];

export function newRunState(run) {
  return {
    run,
    text: "",
    // The pieces `text` was joined from, and its start as far as it can still open with the
    // incompatibility marker: while the answer streams, the view reads these and not `text`,
    // which the page's engine would join anew at every read.
    pieces: [],
    opening: "",
    sources: [],
    notes: [],
    done: false,
    ms: 0,
    error: null,
    clean: "",
    event: null,
    facts: [],
    coffee: null,
    saved: null,
    rate: false,
  };
}

// Applies one run event to the state; false when the event is not for the shown run (or is no
// run event), which then changes nothing.
export function applyRunEvent(state, name, payload) {
  if (!state?.run || !RUN_EVENTS.includes(name)) return false;
  if (payload === null || typeof payload !== "object" || payload.runId !== state.run.runId) {
    return false;
  }
  switch (name) {
    case "run:text":
      if (typeof payload.chunk === "string") {
        state.text += payload.chunk;
        state.pieces.push(payload.chunk);
        if (state.opening.trimStart().length < INCOMPATIBLE_MARKER.length) {
          state.opening += payload.chunk;
        }
      }
      break;
    case "run:sources": {
      const held = new Set(state.sources.map((s) => s.uri));
      for (const s of Array.isArray(payload.sources) ? payload.sources : []) {
        if (s && typeof s.uri === "string" && !held.has(s.uri)) state.sources.push(s);
      }
      break;
    }
    case "run:note":
      if (typeof payload.message === "string") state.notes.push(payload.message);
      break;
    case "run:done":
      state.done = true;
      state.ms = typeof payload.ms === "number" ? payload.ms : 0;
      state.coffee = typeof payload.coffee === "number" ? payload.coffee : null;
      state.rate = Boolean(payload.rate);
      state.saved = payload.saved && typeof payload.saved === "object" ? payload.saved : null;
      break;
    case "run:error":
      state.error = payload;
      state.done = true;
      break;
  }
  return true;
}

// Whether the answer so far begins with the incompatibility marker, as startsWithMarker says of
// the whole text.
export function opensWithMarker(state) {
  return startsWithMarker(state.opening);
}

// The problem the view shows instead of an answer, or null.
export function problemOf(state) {
  if (state.error) {
    return { kind: state.error.kind, title: state.error.title, message: state.error.message };
  }
  if (isIncompatible(state.text, state.done)) {
    return { kind: "incompatible", title: t.unsuitableTitle, message: t.unsuitableMessage };
  }
  return null;
}

const SETTINGS_KINDS = ["no_key", "bad_key", "credits", "model_gone", "thinking", "quota_daily"];
const NO_AGAIN_KINDS = ["nothing_selected", "incompatible", "no_key", "too_long"];

// The buttons of the problem display without a suggestion, in order.
export function problemButtons(kind) {
  const buttons = [];
  if (SETTINGS_KINDS.includes(kind)) buttons.push("settings");
  if (!NO_AGAIN_KINDS.includes(kind)) buttons.push("again");
  buttons.push("ok");
  return buttons;
}

// The buttons of a finished run's footer, in order.
export function doneButtons(mode, clean, hasAction) {
  const buttons = [];
  if (["istaisyti", "perrasyti", "vertimas"].includes(mode)) buttons.push("replace");
  buttons.push("again");
  if (["santrauka", "paaiskink", "atsakymas", "perrasyti"].includes(mode) && clean.trim() !== "") {
    buttons.push("shorter");
  }
  if (hasAction) buttons.push("copyIcon", "action");
  else if (mode === "santrauka" || mode === "vienu_sakiniu") buttons.push("copyIcon");
  else buttons.push("copy");
  return buttons;
}

export function timerText(seconds) {
  return (SECONDS_FACTOR * seconds).toFixed(1);
}

const wordFormat = new Intl.NumberFormat("en-GB");

export function savedLine(saved, variantCounter) {
  if (!saved || typeof saved.seconds !== "number" || !(saved.seconds >= 10)) return null;
  const seconds = saved.seconds;
  const amount =
    seconds < 60 ? `${Math.round(seconds)} s` : `${Math.max(1, Math.round(seconds / 60))} min`;
  const words = wordFormat.format(typeof saved.words === "number" ? saved.words : 0);
  const variant = Math.floor(Math.abs(variantCounter)) % 3;
  const texts = saved.writing === true ? t.savedWriting : t.savedReading;
  return texts[variant](amount, words);
}

export function coffeeText(index) {
  return t.coffeeTexts[Math.min(Math.max(0, Math.floor(index)), 2)];
}

// The picked target language shown in the translation title.
export function directionOf(run) {
  const d = run?.options?.direction;
  return TRANSLATE_CODES.includes(d) ? d : null;
}

export { INCOMPATIBLE_MARKER };
