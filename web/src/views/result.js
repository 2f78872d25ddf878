// The result view: one run at a time, from its announcement through the streamed answer to the
// follow-up buttons, the problem display, the saved-time line and the prompts. The answer is
// patched in place while it streams, at most once per frame; everything else rebuilds the view.
import { EDGES, startResize } from "../host.js";
import { actOnPress, button as plainButton, setButtonText } from "../shell/dom.js";
import { setManualSize } from "../shell/fit.js";
import { focusedControl, refocus } from "../shell/focus.js";
import { setRunningRun } from "../shell/header.js";
import {
  api,
  fitToContent,
  listenPayload,
  makeElement,
  noop,
  renderHeader,
  savedTotal,
} from "../shell/index.js";
import { resultAction } from "../result/actions.js";
import { browserPage } from "../result/browser-page.js";
import { suggestedMode } from "../result/formats.js";
import { createLiveContent, renderModeContent } from "../result/render.js";
import {
  RUN_EVENTS,
  applyRunEvent,
  coffeeText,
  directionOf,
  doneButtons,
  newRunState,
  opensWithMarker,
  problemButtons,
  problemOf,
  savedLine,
  timerText,
} from "../result/state.js";
import { text as t } from "../result/texts.js";

// A page whose window is hidden may get no animation frames: a held frame ends at the next
// frame or after this long, whichever comes first.
const FRAME_FALLBACK_MS = 100;
const QUIET_FRAMES = 2;
const TIMER_MS = 100;
const MAX_SOURCES = 6;

const view = {
  root: null,
  state: null,
  modeNames: new Map(),
  savedShown: 0,
  variantCounter: Math.floor(Math.random() * 3),
  browserOpenedFor: null,
  clockStart: 0,
  live: null, // {runId, el, content}: the streaming answer that may be patched
  // The run and stage ("runId:done") whose answer last took the focus.
  focusedStage: null,
  timerEl: null,
  fullNeeded: true,
  frame: null,
};

// ---- commands -------------------------------------------------------------------------------

function closeResult() {
  const s = view.state;
  if (s?.run && !s.done) api.cancel(s.run.runId).catch(noop);
  api.closeWindow().catch(noop);
}

function copyClean(button) {
  const clean = view.state?.clean ?? "";
  if (clean === "") return;
  api
    .copyResult(clean)
    .then(() => {
      if (!button) return;
      setButtonText(button, t.copied);
      button.classList.add("ok");
    })
    .catch(noop);
}

function rerunWith(mode, overrides = {}) {
  const run = view.state?.run;
  if (!run) return;
  const options = { ...(run.options && typeof run.options === "object" ? run.options : {}) };
  api.rerun(run.runId, mode, { ...options, ...overrides }).catch(noop);
}

function openHttps(url) {
  if (typeof url === "string" && url.startsWith("https://")) api.openUrl(url).catch(noop);
}

// ---- render scheduling ----------------------------------------------------------------------

// A change renders as soon as it arrives when no frame is pending, so that it is drawn at the
// page's next rendering update rather than one frame later. After a render frames are held:
// what arrives meanwhile is rendered together in the next frame, so that a streamed answer costs
// one render a frame however small its pieces. The hold ends only after QUIET_FRAMES frames
// without news: pieces that queue behind a long frame would otherwise render on arrival and
// again in the frame.
function scheduleRender(full) {
  if (full) view.fullNeeded = true;
  if (view.frame) {
    view.frame.dirty = true;
    return;
  }
  renderFrame();
  holdFrame();
}

function holdFrame(quiet = 0) {
  let settled = false;
  const fire = () => {
    if (settled) return;
    settled = true;
    cancelAnimationFrame(frameId);
    clearTimeout(timerId);
    const dirty = view.frame.dirty;
    view.frame = null;
    if (dirty) {
      renderFrame();
      holdFrame();
    } else if (quiet + 1 < QUIET_FRAMES) {
      holdFrame(quiet + 1);
    }
  };
  const frameId = requestAnimationFrame(fire);
  const timerId = setTimeout(fire, FRAME_FALLBACK_MS);
  view.frame = {
    dirty: false,
    cancel() {
      settled = true;
      cancelAnimationFrame(frameId);
      clearTimeout(timerId);
      view.frame = null;
    },
  };
}

function renderFrame() {
  if (view.fullNeeded || !patchResultContent()) renderResult();
}

function renderNow() {
  view.frame?.cancel();
  renderResult();
}

function scrollToEndSoon(el) {
  requestAnimationFrame(() => {
    el.scrollTop = el.scrollHeight;
  });
}

// ---- run events -----------------------------------------------------------------------------

function onRunStart(run, { render = true } = {}) {
  if (!run || typeof run !== "object") return;
  view.state = newRunState(run);
  view.clockStart = performance.now();
  startTimer();
  api
    .getSettings()
    .then((settings) => {
      const total = savedTotal(settings);
      if (total === view.savedShown) return;
      view.savedShown = total;
      scheduleRender(true);
    })
    .catch(noop);
  setManualSize(false);
  if (render) renderNow();
}

function onRunEvent(name, payload) {
  if (!applyRunEvent(view.state, name, payload)) return;
  if (name === "run:done") view.variantCounter += 1;
  scheduleRender(name !== "run:text");
  // The browser place hands its page over while the window stays hidden, without frames.
  const last = name === "run:done" || name === "run:error";
  if (last && (view.state.run.place === "browser" || document.visibilityState === "hidden")) {
    renderNow();
  }
}

function replay(reply) {
  if (!reply || typeof reply !== "object" || !reply.start || typeof reply.start !== "object") {
    renderNow();
    return;
  }
  // A run announced live while the reply was on its way is newer than the reply.
  const shown = view.state?.run?.runId;
  if (typeof shown === "number" && shown > reply.start.runId) return;
  onRunStart(reply.start, { render: false });
  for (const item of Array.isArray(reply.events) ? reply.events : []) {
    if (!Array.isArray(item)) continue;
    const [name, payload] = item;
    if (applyRunEvent(view.state, name, payload) && name === "run:done") view.variantCounter += 1;
  }
  renderNow();
}

// ---- streaming patch ------------------------------------------------------------------------

function patchResultContent() {
  const s = view.state;
  const live = view.live;
  if (!s?.run || s.done || s.error) return false;
  if (!live || live.runId !== s.run.runId || !live.el.isConnected) return false;
  if (opensWithMarker(s)) return false;
  if (!live.content.update(s.text, s.pieces)) return false;
  fitToContent();
  scrollToEndSoon(live.el);
  return true;
}

// ---- full render ----------------------------------------------------------------------------

// The shell's button, with the view's own order of arguments, a tip beside the word, and the
// button handed to its action (Copy changes its own word).
function button(label, className, onPress, title) {
  const b = plainButton(className, label, () => onPress(b));
  if (title) b.title = title;
  return b;
}

function pillRow(entries, selected, onPick) {
  const row = makeElement("div", "pills");
  for (const [id, label] of entries) {
    const pill = button(label, id === selected ? "pill on" : "pill", () => {
      if (view.state?.done) onPick(id);
    });
    // The run's tone or style is the pressed one.
    pill.setAttribute("aria-pressed", String(id === selected));
    row.append(pill);
  }
  return row;
}

function pickersFor(run) {
  const options = run.options && typeof run.options === "object" ? run.options : {};
  if (run.mode === "atsakymas") {
    return pillRow(t.tones, options.tone ?? "mandagus", (tone) => rerunWith(null, { tone }));
  }
  if (run.mode === "istaisyti" || run.mode === "perrasyti") {
    const selected = run.mode === "istaisyti" ? "istaisyti" : (options.style ?? "aiskiau");
    return pillRow([["istaisyti", t.justMistakes], ...t.styles], selected, (id) =>
      id === "istaisyti" ? rerunWith("istaisyti", {}) : rerunWith("perrasyti", { style: id }),
    );
  }
  return null;
}

function languagePicker(run) {
  const select = makeElement("select", "lang-pick");
  select.title = t.into;
  for (const [code, label] of t.translateLangs) {
    const option = makeElement("option", "", label);
    option.value = code;
    select.append(option);
  }
  select.value = directionOf(run) ?? "en";
  select.addEventListener("change", () => {
    if (view.state?.done) {
      rerunWith(null, { direction: select.value });
      return;
    }
    const direction = directionOf(run);
    if (direction) select.value = direction;
  });
  return [makeElement("span", "lang-arrow", t.langArrow), select];
}

function waiting(content) {
  const dots = makeElement("div", "dots");
  dots.append(makeElement("i"), makeElement("i"), makeElement("i"));
  content.append(dots);
  for (const width of ["92%", "78%", "60%"]) {
    const bar = makeElement("div", "skel");
    bar.style.width = width;
    content.append(bar);
  }
}

function renderProblem(win, main, problem) {
  const s = view.state;
  const suggestion =
    problem.kind === "incompatible" && s.done
      ? suggestedMode(s.text, s.run.mode, view.modeNames)
      : null;
  const suggestedName = suggestion ? view.modeNames.get(suggestion) : null;
  main.append(
    makeElement("div", "ttl", problem.title),
    makeElement("div", "content", suggestion ? t.incompatibleTry(suggestedName) : problem.message),
  );
  const foot = makeElement("div", "foot");
  let focus;
  if (suggestion) {
    focus = button(t.tryMode(suggestedName), "fab", () => rerunWith(suggestion, {}));
    foot.append(button(t.ok, "lnk", closeResult), focus);
  } else {
    for (const key of problemButtons(problem.kind)) {
      if (key === "settings") {
        foot.append(button(t.settings, "lnk on", () => api.openSettings(null).catch(noop)));
      } else if (key === "again") {
        foot.append(button(t.again, "lnk", () => rerunWith(null, {})));
      } else {
        focus = button(t.ok, "fab", closeResult);
        foot.append(focus);
      }
    }
  }
  win.append(foot);
  focus.focus();
}

function sourcesLine(sources) {
  const line = makeElement("div", "src", `${t.sources}: `);
  for (const source of sources.slice(0, MAX_SOURCES)) {
    const label =
      typeof source.title === "string" && source.title !== "" ? source.title : source.uri;
    line.append(button(label, "", () => api.openUrl(source.uri).catch(noop)));
  }
  return line;
}

function doneFooter(run, s) {
  const foot = makeElement("div", "foot");
  const action = resultAction(run, { clean: s.clean, facts: s.facts, event: s.event });
  for (const key of doneButtons(run.mode, s.clean, action !== null)) {
    switch (key) {
      case "replace":
        foot.append(
          button(t.replaceText, "lnk on", () => api.pasteResult(s.clean).catch(noop), t.replaceTip),
        );
        break;
      case "again":
        foot.append(button(t.again, "lnk", () => rerunWith(null, {})));
        break;
      case "shorter":
        foot.append(button(t.evenShorter, "lnk", () => rerunWith(null, { shorter: s.clean })));
        break;
      case "copyIcon": {
        const copy = button(t.copyIcon, "icon-btn", () => copyClean(), t.copy);
        copy.setAttribute("aria-label", t.copy);
        foot.append(copy);
        break;
      }
      case "action":
        foot.append(
          button(action.label, "fab", () =>
            action.url ? openHttps(action.url) : rerunWith(action.mode, action.overrides),
          ),
        );
        break;
      case "copy":
        foot.append(button(t.copy, "fab", (b) => copyClean(b)));
        break;
    }
  }
  return foot;
}

function runningFooter() {
  const foot = makeElement("div", "foot");
  const cancel = makeElement("button", "lnk on", t.cancel);
  cancel.type = "button";
  actOnPress(cancel, closeResult);
  foot.append(cancel);
  return foot;
}

function prompt(message, later, main) {
  const box = makeElement("div", "coffee-modal");
  const row = makeElement("div", "cm-row");
  row.append(later, main);
  box.append(makeElement("div", "cm-text", message), row);
  return box;
}

function coffeePrompt(s) {
  const later = button(t.maybeLater, "lnk", () => {
    s.coffee = null;
    renderNow();
  });
  const buy = button(t.coffeeBtn, "fab white", () => {
    openHttps(t.coffeeUrl);
    s.coffee = null;
    renderNow();
  });
  return prompt(coffeeText(s.coffee), later, buy);
}

function ratePrompt(s) {
  const later = button(t.maybeLater, "lnk", () => {
    s.rate = false;
    renderNow();
  });
  const rate = button(t.rateBtn, "fab", () => {
    s.rate = false;
    renderNow();
    api.rateApp().catch(noop);
  });
  return prompt(t.rateText, later, rate);
}

// The answer is where a reader starts: a region named by the mode that takes the focus (from
// script only, without a mark: it is read, not pressed) when a run begins and when it ends, so
// that a screen reader reads it out. The window's other renders give the focus back to the
// control that had it.
function answerRegion(content, run, done) {
  content.tabIndex = -1;
  content.setAttribute("role", "region");
  if (typeof run.name === "string") content.setAttribute("aria-label", run.name);
  if (!done) content.setAttribute("aria-busy", "true");
}

function placeFocus(content, run, done, before) {
  const stage = `${run.runId}:${done}`;
  if (view.focusedStage === stage && refocus(view.root, before)) return;
  view.focusedStage = stage;
  content.focus({ preventScroll: true });
}

function elapsedSeconds(s) {
  return s.done ? s.ms / 1000 : (performance.now() - view.clockStart) / 1000;
}

function renderResult() {
  const s = view.state;
  const live = view.live;
  view.live = null;
  view.timerEl = null;
  view.fullNeeded = false;
  const focused = focusedControl(view.root);
  view.root.replaceChildren();
  const win = makeElement("div", "win result");
  view.root.append(win);
  win.append(renderHeader(s?.run?.hotkey ?? null, view.savedShown));
  if (!s?.run) {
    fitToContent();
    return;
  }
  const run = s.run;
  const problem = problemOf(s);
  const body = makeElement("div", "body");
  const hot = problem || run.mode === "scam" || run.mode === "faktu_patikra";
  const main = makeElement("div", "main");
  body.append(makeElement("span", hot ? "accent danger" : "accent"), main);
  win.append(body);
  if (problem) {
    renderProblem(win, main, problem);
    fitToContent();
    return;
  }

  const title = makeElement("div", "ttl", run.name);
  if (run.mode === "vertimas") title.append(...languagePicker(run));
  main.append(title);
  const pickers = pickersFor(run);
  if (pickers) main.append(pickers);
  const content = makeElement("div", "content");
  answerRegion(content, run, s.done);
  main.append(content);

  const when = makeElement("div", "when");
  view.timerEl = makeElement("b", "", timerText(elapsedSeconds(s)));
  when.append(view.timerEl, t.sec);
  body.append(when);

  if (s.text === "" && !s.done) {
    waiting(content);
  } else if (s.done) {
    // What streamed is kept; only what was still open is rendered again.
    const kept = live?.runId === run.runId && live.content.finish;
    const found =
      (kept ? live.content.finish(s.text, content) : null) ??
      renderModeContent(run, s.text, true, content);
    if (found.clean !== null) s.clean = found.clean;
    s.facts = found.facts;
    s.event = found.event;
  } else {
    const streaming = createLiveContent(run, content);
    streaming.update(s.text, s.pieces);
    view.live = { runId: run.runId, el: content, content: streaming };
  }

  for (const note of s.notes) main.append(makeElement("div", "note", note));
  if (s.sources.length > 0) main.append(sourcesLine(s.sources));

  win.append(s.done ? doneFooter(run, s) : runningFooter());
  if (s.done) {
    const line = savedLine(s.saved, view.variantCounter);
    if (line) win.append(makeElement("div", "saved-line", `⏱ ${line}`));
    if (s.coffee !== null && run.place !== "browser") win.append(coffeePrompt(s));
    if (s.rate && run.place !== "browser") win.append(ratePrompt(s));
    if (run.place === "browser" && view.browserOpenedFor !== run.runId) {
      view.browserOpenedFor = run.runId;
      api.openInBrowser(browserPage(run.name, content.innerHTML)).catch(noop);
    }
  }
  placeFocus(content, run, s.done, focused);
  fitToContent();
  if (s.text !== "" && !s.done) scrollToEndSoon(content);
}

// ---- page input -----------------------------------------------------------------------------

function onKey(e) {
  if (e.key === "Escape") {
    e.preventDefault();
    closeResult();
    return;
  }
  if (e.key !== "Enter" || e.shiftKey || e.isComposing) return;
  const s = view.state;
  if (!s?.done || s.error) return;
  if (document.activeElement instanceof HTMLButtonElement) return;
  e.preventDefault();
  copyClean();
}

// No link opens inside the window: https links go to the browser, anything else nowhere.
function onLinkClick(e) {
  const link = e.target instanceof Element ? e.target.closest("a") : null;
  if (!link || !view.root.contains(link)) return;
  e.preventDefault();
  if (e.type === "click") openHttps(link.getAttribute("href") ?? "");
}

function addResizeGrips() {
  if (document.querySelector("body > .grip")) return;
  for (const edge of EDGES) {
    const grip = makeElement("div", `grip ${edge}`);
    grip.addEventListener("pointerdown", (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      setManualSize(true);
      startResize(edge).catch(noop);
    });
    document.body.append(grip);
  }
}

// The clock ticks only while a run goes on: an idle page wakes nobody.
let timerId = null;

function startTimer() {
  if (timerId === null) timerId = setInterval(tick, TIMER_MS);
}

function tick() {
  const s = view.state;
  if (!s?.run || s.done) {
    clearInterval(timerId);
    timerId = null;
    return;
  }
  if (!view.timerEl?.isConnected) return;
  view.timerEl.textContent = timerText(elapsedSeconds(s));
}

export function mountResult(root) {
  view.root = root;
  setRunningRun(() => (view.state?.run && !view.state.done ? view.state.run.runId : null));
  const listening = [listenPayload("run:start", (payload) => onRunStart(payload))];
  for (const name of RUN_EVENTS) {
    listening.push(listenPayload(name, (payload) => onRunEvent(name, payload)));
  }
  document.addEventListener("keydown", onKey);
  root.addEventListener("click", onLinkClick);
  root.addEventListener("auxclick", onLinkClick);
  startTimer();
  addResizeGrips();
  api
    .listModes()
    .then((modes) => {
      for (const m of Array.isArray(modes) ? modes : []) {
        if (m && typeof m.id === "string" && typeof m.name === "string")
          view.modeNames.set(m.id, m.name);
      }
      // A finished unsuitable answer may now name the mode that suits it.
      if (view.state?.done) scheduleRender(true);
    })
    .catch(noop);
  renderNow();
  Promise.allSettled(listening)
    .then(() => api.resultReady())
    .then(replay, () => renderNow());
}
