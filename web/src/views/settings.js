// The settings view.
import { fitToContent, makeElement, renderHeader, uiText } from "../shell/index.js";
export { hotkeyModifiers } from "../hotkey.js";
export { keyPage } from "../keysteps.js";

// Its frame until it is built: the window, the header and the title.
function mountFrame(root, title) {
  root.replaceChildren();
  const win = makeElement("div", "win");
  const body = makeElement("div", "body");
  const main = makeElement("div", "main");
  main.append(makeElement("div", "ttl", title));
  body.append(makeElement("span", "accent"), main);
  win.append(renderHeader(null, 0), body);
  root.append(win);
  fitToContent();
}

export function mountSettings(root) {
  mountFrame(root, uiText.settings);
}
