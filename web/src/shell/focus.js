// Views rebuild their content from their state, and the focused control goes with the old
// content: its place among the controls is taken before and given back after, so that the
// focus stays where the user left it and Tab goes on from there instead of from the top.
const CONTROLS = "button, input, select, textarea, a[href]";

// The focused control's place among the controls in `root` (index -1: none of them).
export function focusedControl(root) {
  const active = document.activeElement;
  if (!active || active === document.body || !root.contains(active)) return { index: -1 };
  return { index: [...root.querySelectorAll(CONTROLS)].indexOf(active), tag: active.localName };
}

// Gives the focus to the control at that place again; false when there is none to give it to.
export function refocus(root, { index, tag }) {
  if (index < 0) return false;
  const control = root.querySelectorAll(CONTROLS)[index];
  if (control?.localName !== tag) return false;
  if (document.activeElement !== control) control.focus();
  return true;
}
