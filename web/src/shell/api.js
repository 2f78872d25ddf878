// The command wrapper: one function per native command. Each returns the promise of
// `invoke`: the reply value, or a rejection with the command's error text.
import { invoke } from "../host.js";

// What a page does with a failure it need not show (most of them): nothing.
export const noop = () => {};

export const api = {
  rerun: (runId, mode, options) => invoke("rerun", { runId, mode: mode ?? null, options }),
  cancel: (runId) => invoke("cancel", { runId }),
  copyResult: (text) => invoke("copy_result", { text }),
  pasteResult: (text) => invoke("paste_result", { text }),
  closeWindow: () => invoke("close_window", {}),
  openUrl: (url) => invoke("open_url", { url }),
  openSettings: (tab) => invoke("open_settings", { tab: tab ?? null }),
  rateApp: () => invoke("rate_app", {}),
  resultReady: () => invoke("result_ready", {}),
  fitHeight: (height, center = false) => invoke("fit_height", { height, center }),
  getSettings: () => invoke("get_settings", {}),
  saveSettings: (settings) => invoke("save_settings", { settings }),
  listModes: () => invoke("list_modes", {}),
  listModels: () => invoke("list_models", {}),
  hasApiKey: () => invoke("has_api_key", {}),
  keyHint: () => invoke("key_hint", {}),
  setApiKey: (key) => invoke("set_api_key", { key }),
  deleteApiKey: () => invoke("delete_api_key", {}),
  menuPick: (mode, useClipboard = false, stopAsking = false) =>
    invoke("menu_pick", { mode, useClipboard, stopAsking }),
  finishOnboarding: () => invoke("finish_onboarding", {}),
  appVersion: () => invoke("app_version", {}),
  openInBrowser: (html) => invoke("open_in_browser", { html }),
  updateState: () => invoke("update_state", {}),
  checkUpdate: () => invoke("check_update", {}),
  installUpdate: () => invoke("install_update", {}),
  startSnip: () => invoke("start_snip", {}),
  menuSetLink: (url) => invoke("menu_set_link", { url }),
  clipboardLink: () => invoke("clipboard_link", {}),
  clipboardGeminiKey: () => invoke("clipboard_gemini_key", {}),
  // The native side turns page pixels into physical ones with the ratio; the same rectangle in
  // screen pixels ({x, y, w, h}), when given, goes with them.
  snipDone: (x, y, width, height, screen) =>
    invoke("snip_done", {
      x,
      y,
      width,
      height,
      dpr: globalThis.devicePixelRatio ?? 1,
      ...(screen && {
        screenX: screen.x,
        screenY: screen.y,
        screenWidth: screen.w,
        screenHeight: screen.h,
      }),
    }),
  menuBlurredEarly: () => invoke("menu_blurred_early", {}),
};

// Opens an address in the user's browser; a refusal is not shown, there is nothing to act on.
export const openLink = (url) => api.openUrl(url).catch(noop);
