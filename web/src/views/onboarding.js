// The onboarding view: a welcome, a Gemini key, and a first try of a mode hotkey on a sample
// sentence. Steps only move forward; "Finish" marks the onboarding done.
import { checkKey, keyPage, makeKeyField, renderKeySteps, submitOnEnter, watchClipboardKey } from "../keysteps.js";
import {
  api,
  button,
  fitToContent,
  makeElement,
  noop,
  openLink,
  renderHeader,
  uiText,
} from "../shell/index.js";

export { keyPage } from "../keysteps.js";

export const onboardingText = {
  welcome: "Welcome to",
  pitch: "Select any text and get its summary, insights and much more in a few seconds.",
  start: "Start →",
  keyTitle: "Free Gemini key",
  next: "Next →",
  tryTitle: "Try it",
  tryBefore: "Select the sentence below and press ",
  tryAfter: ".",
  sample:
    "“It will rain tomorrow morning, so we are moving the meeting to the café by the station at 9:30.”",
  later:
    "You can change the keys any time in Settings. Extra keys on Logitech, Razer and other keyboards can be set to F13–F24.",
  finish: "Finish",
};

export const DEFAULT_TRY_HOTKEY = "Ctrl+Shift+1";
export const fieldFocusMs = 50;

// The hotkey the try step names: the summary mode's, or the default when it has none.
export function tryHotkeyOf(settings) {
  const hotkey = settings?.modes?.santrauka?.hotkey;
  return typeof hotkey === "string" && hotkey !== "" ? hotkey : DEFAULT_TRY_HOTKEY;
}

function bodyBlock(title) {
  const body = makeElement("div", "body");
  const main = makeElement("div", "main");
  main.append(makeElement("div", "ttl", title));
  body.append(makeElement("span", "accent"), main);
  return { body, main };
}

export async function mountOnboarding(root) {
  const view = { step: 0, tryHotkey: DEFAULT_TRY_HOTKEY, firstRender: true, finishError: "" };
  // As the close button: the onboarding stays unfinished. Also when the window stays empty.
  document.addEventListener("keydown", (e) => {
    if (e.key !== "Escape" || e.isComposing) return;
    e.preventDefault();
    api.closeWindow().catch(noop);
  });
  try {
    view.step = (await api.hasApiKey()) === true ? 2 : 0;
    view.tryHotkey = tryHotkeyOf(await api.getSettings());
  } catch {
    return view;  // the window stays empty
  }

  const go = (step) => {
    view.step = step;
    render();
  };

  function welcome(win, foot) {
    const hero = makeElement("div", "hero");
    hero.append(
      makeElement("div", "w1", onboardingText.welcome),
      makeElement("div", "w2", uiText.appName),
      makeElement("div", "w3", onboardingText.pitch),
    );
    win.append(hero);
    const start = button("fab", onboardingText.start, () => go(1));
    foot.append(start);
    return start;
  }

  function keyStep(win, foot) {
    const { body, main } = bodyBlock(onboardingText.keyTitle);
    renderKeySteps(main, openLink);
    const field = makeKeyField();
    const msg = makeElement("div", "msg");
    main.append(field, msg, makeElement("div", "note key-note", uiText.keyNote));
    win.append(body);

    const next = async () => {
      if ((await checkKey(field, msg)) && view.step === 1) go(2);
    };
    submitOnEnter(field, next);
    foot.append(
      button("lnk on", uiText.openPage, () => openLink(keyPage)),
      button("fab", onboardingText.next, next),
    );
    watchClipboardKey(field, next);
    setTimeout(() => {
      if (field.isConnected) field.focus();
    }, fieldFocusMs);
    return null;
  }

  function tryStep(win, foot) {
    const { body, main } = bodyBlock(onboardingText.tryTitle);
    // Text nodes only: the hotkey comes from the settings file.
    const press = makeElement("div", "content", onboardingText.tryBefore);
    press.append(makeElement("b", "", view.tryHotkey), onboardingText.tryAfter);
    main.append(
      press,
      makeElement("div", "sample", onboardingText.sample),
      makeElement("div", "content", onboardingText.later),
    );
    win.append(body);
    // Finishing saves the settings; when that fails the window stays and says why, as the
    // settings' Save does, and Finish can be pressed again.
    if (view.finishError !== "") {
      const msg = makeElement("span", "msg bad", view.finishError);
      msg.style.margin = "0";
      foot.append(msg);
    }
    const finish = button("fab", onboardingText.finish, () =>
      api.finishOnboarding().catch((error) => {
        view.finishError = String(error);
        render();
      }),
    );
    foot.append(finish);
    return finish;
  }

  function render() {
    const win = makeElement("div", "win");
    win.append(renderHeader(null, 0));
    const foot = makeElement("div", "foot");
    foot.style.borderTop = "0";
    const steps = [welcome, keyStep, tryStep];
    // Each step gives the control a user starts from: it takes the focus once shown (the key
    // step's field takes it a little later itself).
    const first = steps[view.step](win, foot);
    const progress = makeElement("div", "progress");
    for (let i = 0; i < 3; i += 1) progress.append(makeElement("i", i <= view.step ? "on" : ""));
    win.append(progress, foot);
    root.replaceChildren(win);
    first?.focus();
    fitToContent(view.firstRender);
    view.firstRender = false;
  }

  render();
  return view;
}
