// The controls the settings view's tabs are made of besides the shell's buttons: toggles,
// segmented choices and the labelled line that holds one of them.
import { button, makeElement } from "../shell/index.js";

// A switch, named by what it turns on, with its state.
export function toggle(on, label, onClick) {
  const b = button(on ? "tog on" : "tog", "", onClick);
  b.setAttribute("role", "switch");
  b.setAttribute("aria-checked", String(on));
  b.setAttribute("aria-label", label);
  return b;
}

// One value of a few: the group is named by what it sets, the chosen button is the pressed one.
export function segmented(options, current, onPick, label) {
  const group = makeElement("div", "seg");
  group.setAttribute("role", "group");
  group.setAttribute("aria-label", label);
  for (const [value, text] of options) {
    const b = button(value === current ? "on" : "", text, () => onPick(value));
    b.setAttribute("aria-pressed", String(value === current));
    group.append(b);
  }
  return group;
}

export function line(label, hint, control) {
  const row = makeElement("div", "line");
  const text = makeElement("span", "", label);
  if (hint) text.append(makeElement("small", "", hint));
  row.append(text);
  if (control) row.append(control);
  return row;
}
