// The controls the settings view's tabs are made of: buttons, toggles, segmented choices and
// the labelled line that holds one of them.
import { api, makeElement } from "../shell/index.js";

export const noop = () => {};
export const open = (url) => api.openUrl(url).catch(noop);

export function button(className, text, onClick) {
  const b = makeElement("button", className, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

export function toggle(on, onClick) {
  return button(on ? "tog on" : "tog", "", onClick);
}

export function segmented(options, current, onPick) {
  const group = makeElement("div", "seg");
  for (const [value, label] of options) {
    group.append(button(value === current ? "on" : "", label, () => onPick(value)));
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
