// The hotkey recorder of the settings view: a button is clicked, and the next accepted key
// combination becomes the hotkey of the menu, of the screen area or of a mode. Nothing is
// registered here; the new keys take effect when the settings are saved.
import { hotkeyModifiers } from "../hotkey.js";
import { button } from "../shell/dom.js";

export const recorderText = {
  recording: "Press keys…",
  noKey: "+ key",
  tooltip: "Remove key: Delete",
  // A hotkey button's name: whose key it is, then what it shows.
  name: (owner, shown) => `${owner} hotkey: ${shown}`,
};

const FUNCTION_KEY = /^F([1-9]|1[0-9]|2[0-4])$/;

// The key text of a physical key position, or null for a key that cannot be a hotkey's key.
// The position, not the character, so that the keyboard layout does not matter.
export function keyText(code) {
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^Key[A-Z]$/.test(code)) return code.slice(3);
  if (FUNCTION_KEY.test(code)) return code;
  if (code === "Space") return "Space";
  return null;
}

// The hotkey text of a key press ("Ctrl+Shift+1", "F13"), or null. Only a function key may
// stand without a modifier.
export function hotkeyFromEvent(e) {
  const key = keyText(String(e?.code ?? ""));
  if (key === null) return null;
  const held = [e.ctrlKey, e.shiftKey, e.altKey, e.metaKey];
  const modifiers = hotkeyModifiers.filter((_, i) => held[i] === true);
  if (modifiers.length === 0 && !FUNCTION_KEY.test(key)) return null;
  return [...modifiers, key].join("+");
}

// Stores a recorded hotkey (null: none) for `target` in the working copy of the settings.
// The menu always keeps a key; a mode's key is taken from every other mode that held it.
export function storeRecorded(settings, target, hotkey) {
  if (target === "menu") {
    if (hotkey) settings.menu_hotkey = hotkey;
    return;
  }
  if (target === "snip") {
    settings.snip_hotkey = hotkey ?? "";
    return;
  }
  const modes = settings.modes ?? {};
  if (hotkey) {
    for (const entry of Object.values(modes)) {
      if (entry && entry.hotkey === hotkey) entry.hotkey = null;
    }
  }
  if (modes[target]) modes[target].hotkey = hotkey ?? null;
}

// The recorder works on the view's state through `ctx`:
//   getTarget() / setTarget(target): the target that records, or null
//   settings(): the working copy; render(): rebuilds the view; close(): closes the window
export function handleRecorderKey(ctx, e) {
  const target = ctx.getTarget();
  if (target === null || target === undefined) {
    if (e.key === "Escape") ctx.close();
    return;
  }
  e.preventDefault();
  let hotkey = null;
  if (e.key === "Escape") {
    ctx.setTarget(null);
    ctx.render();
    return;
  }
  if (e.key !== "Delete" && e.key !== "Backspace") {
    hotkey = hotkeyFromEvent(e);
    // A modifier alone, or a key that cannot be a hotkey: recording goes on.
    if (hotkey === null) return;
  }
  storeRecorded(ctx.settings(), target, hotkey);
  ctx.setTarget(null);
  ctx.render();
}

// A recording also ends when the window loses the focus: the keys pressed elsewhere never
// arrive, and the next ones typed here on return would be taken as a hotkey unawares.
export function installRecorder(ctx, doc = document, win = window) {
  doc.addEventListener("keydown", (e) => handleRecorderKey(ctx, e));
  win.addEventListener("blur", () => {
    const target = ctx.getTarget();
    if (target === null || target === undefined) return;
    ctx.setTarget(null);
    ctx.render();
  });
}

// The button that shows and records the hotkey of `target`, named by `owner`, the name of whose
// key it is ("Summary", "Menu").
export function hotkeyButton(ctx, target, hotkey, owner) {
  const recording = ctx.getTarget() === target;
  const set = typeof hotkey === "string" && hotkey !== "";
  const cls = ["hk", recording ? "rec" : set ? "set" : ""].filter(Boolean).join(" ");
  const text = recording ? recorderText.recording : set ? hotkey : recorderText.noKey;
  const b = button(cls, text, () => {
    ctx.setTarget(ctx.getTarget() === target ? null : target);
    ctx.render();
  });
  b.title = recorderText.tooltip;
  b.setAttribute("aria-label", recorderText.name(owner, text));
  return b;
}
