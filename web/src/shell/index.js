// What the main module shares with the view modules.
export { api, noop, openLink } from "./api.js";
export { listenPayload } from "./events.js";
export { button, makeElement } from "./dom.js";
export { renderHeader } from "./header.js";
export { fitToContent } from "./fit.js";
export { uiText } from "./texts.js";
export { savedTotal, formatSavedTotal } from "./saved.js";
