// The page shell: every window loads this page and this module, which picks the view from the
// page address, applies the saved theme and mounts the view into the element "app".
import "./styles.css";
import { listen } from "./host.js";
import { api, noop } from "./shell/api.js";
import { chooseView, viewLoader } from "./shell/route.js";
import { uiText } from "./shell/texts.js";
import { installDragRegions } from "./shell/window-drag.js";
import { mountResult } from "./views/result.js";

export {
  api,
  listenPayload,
  makeElement,
  renderHeader,
  fitToContent,
  uiText,
  savedTotal,
  formatSavedTotal,
} from "./shell/index.js";

async function applyTheme() {
  try {
    const settings = await api.getSettings();
    document.documentElement.classList.toggle("dark", settings?.theme === "dark");
  } catch {
    // The light look stays.
  }
}

async function startPage() {
  document.documentElement.lang = uiText.htmlLang;
  const view = chooseView(location.search, globalThis.__KESTRIX_VIEW__);
  installDragRegions();
  await applyTheme();
  // A theme saved in the settings reaches windows that stay open as well.
  listen("settings:theme", (theme) => {
    document.documentElement.classList.toggle("dark", theme === "dark");
  }).catch(noop);
  const root = document.getElementById("app");
  const load = viewLoader(view);
  const mount = load ? await load() : mountResult;
  mount(root);
}

startPage();
