// The hotkey text module, shared by the menu and settings views.

// Modifiers of a hotkey text, in the order they are written.
export const hotkeyModifiers = ["Ctrl", "Shift", "Alt", "Win"];

// The list index a digit key picks: "1" to "9" give 0 to 8 and "0" gives 9, on the main row or
// the keypad, whatever modifiers are held (the key code is read, since Shift changes the key
// text). Any other key gives null.
export function digitIndex(event) {
  const code = typeof event?.code === "string" ? event.code : "";
  let m = /^(?:Digit|Numpad)([0-9])$/.exec(code);
  if (!m && code === "" && typeof event?.key === "string") m = /^([0-9])$/.exec(event.key);
  if (!m) return null;
  const d = Number(m[1]);
  return d === 0 ? 9 : d - 1;
}
