// The result view. Until it is built it shows its empty state: the window with its header.
import { fitToContent, makeElement, renderHeader } from "../shell/index.js";

export function mountResult(root) {
  root.replaceChildren();
  const win = makeElement("div", "win");
  win.append(renderHeader(null, 0));
  root.append(win);
  fitToContent();
}
