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
  pane.append(
    line(...t.menuKey, wide(hotkeyButton(view.recorder, "menu", ws.menu_hotkey))),
    line(...t.snipKey, wide(hotkeyButton(view.recorder, "snip", ws.snip_hotkey))),
    line(...t.answerLanguage, segmented(t.languages, ws.answer_language, set("answer_language"))),
    view.state.isStore
      ? line(t.startAtLogin, t.startAtLoginStore, null)
      : line(t.startAtLogin, null, toggle(ws.start_with_windows === true, flip("start_with_windows"))),
    line(...t.askClipboard, toggle(ws.ask_clipboard === true, flip("ask_clipboard"))),
    line(...t.suggestMode, toggle(ws.suggest_mode === true, flip("suggest_mode"))),
    line(t.appearance, null, segmented(t.themes, ws.theme, set("theme"))),
  );
}
