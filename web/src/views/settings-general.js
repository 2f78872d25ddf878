// The general tab of the settings view: the menu and screen-area hotkeys, the answer language,
// starting at login, the clipboard question, mode suggestions and the theme.
import { line, segmented, toggle } from "./settings-controls.js";
import { hotkeyButton } from "./settings-recorder.js";
import { settingsText } from "./settings-texts.js";

// `view`: { state, recorder, render() }; changes go to the working copy of the settings.
export function renderGeneralTab(pane, view) {
  const ws = view.state.workingSettings;
  const t = settingsText;
  const rerender = () => view.render();
  const set = (key) => (value) => {
    ws[key] = value;
    rerender();
  };
  const flip = (key) => () => {
    ws[key] = ws[key] !== true;
    rerender();
  };
  const wide = (b) => {
    b.style.minWidth = "130px";
    return b;
  };
  // Each control is named by its line's label, a hotkey button by whose key it records.
  const hotkey = (target, owner) =>
    wide(hotkeyButton(view.recorder, target, ws[`${target}_hotkey`], owner));
  const choice = (label, options, key) => segmented(options, ws[key], set(key), label);
  const onOff = (label, key) => toggle(ws[key] === true, label, flip(key));
  pane.append(
    line(...t.menuKey, hotkey("menu", t.menuKeyOwner)),
    line(...t.snipKey, hotkey("snip", t.snipKey[0])),
    line(...t.answerLanguage, choice(t.answerLanguage[0], t.languages, "answer_language")),
    view.state.isStore
      ? line(t.startAtLogin, t.startAtLoginStore, null)
      : line(t.startAtLogin, null, onOff(t.startAtLogin, "start_with_windows")),
    line(...t.askClipboard, onOff(t.askClipboard[0], "ask_clipboard")),
    line(...t.suggestMode, onOff(t.suggestMode[0], "suggest_mode")),
    line(t.appearance, null, choice(t.appearance, t.themes, "theme")),
  );
}
