// The mode menu's decisions that need no page: which modes are listed, how they are laid out,
// what a key or a lost focus does.
import { uiText } from "../shell/texts.js";
import { menuText } from "./texts.js";

const LINK_MODES = Object.keys(menuText.linkModeDesc);

export const PREVIEW_LIMIT = 160;
// A blur this soon after an opening is likely the window manager settling the new window.
export const EARLY_BLUR_MS = 600;
export const BLUR_RECHECK_MS = 120;

export function isLinkMode(id) {
  return LINK_MODES.includes(id);
}

// The listed modes, in the order of `list_modes`: enabled ones, and only the link modes for a
// link. A mode that `list_modes` says shares its settings row with another (`sharesRowWith`) is
// never listed: it is reached from that one's answer (a reply from the e-mail analysis, a
// rewrite of a fix).
export function listedModes(modes, settings, linkMode) {
  if (!Array.isArray(modes)) return [];
  const table = settings?.modes ?? {};
  return modes.filter(
    (m) =>
      m &&
      typeof m.id === "string" &&
      table[m.id]?.enabled === true &&
      typeof m.sharesRowWith !== "string" &&
      (!linkMode || isLinkMode(m.id)),
  );
}

export function displayName(mode) {
  return uiText.mergedName[mode.id] ?? mode.name ?? mode.id;
}

function description(id, half, linkMode) {
  if (linkMode && menuText.linkModeDesc[id]) return menuText.linkModeDesc[id];
  if (half && menuText.pairDesc[id]) return menuText.pairDesc[id];
  return uiText.mergedDesc[id] ?? uiText.modeDesc[id] ?? "";
}

// The rows of the list: Summary followed by One sentence share a row as two halves, every other
// mode has a row of its own. Each item carries its list index, which is also its badge.
export function menuRows(menuModes, linkMode) {
  const rows = [];
  const item = (i, half) => {
    const m = menuModes[i];
    return {
      index: i,
      id: m.id,
      badge: String((i + 1) % 10),
      name: displayName(m),
      desc: description(m.id, half, linkMode),
      half,
    };
  };
  for (let i = 0; i < menuModes.length; i++) {
    if (menuModes[i].id === "santrauka" && menuModes[i + 1]?.id === "vienu_sakiniu") {
      rows.push([item(i, true), item(i + 1, true)]);
      i++;
    } else {
      rows.push([item(i, false)]);
    }
  }
  return rows;
}

// The highlight an opening's suggestion gives: its index when the mode is listed.
export function suggestion(menuModes, suggestId) {
  const index =
    typeof suggestId === "string" ? menuModes.findIndex((m) => m.id === suggestId) : -1;
  return index < 0 ? { selectedIndex: -1, suggestedId: null } : { selectedIndex: index, suggestedId: suggestId };
}

export function clipOfferOf(payload) {
  const preview = payload?.clipPreview;
  return typeof preview === "string" && preview !== ""
    ? { preview, ask: payload.askClipboard === true }
    : null;
}

export function previewText(preview) {
  return [...preview].length >= PREVIEW_LIMIT ? `${preview}…` : preview;
}

export function menuTitle(imageInput, linkMode) {
  if (imageInput) return menuText.titleImage;
  if (linkMode) return menuText.titleLink;
  return menuText.titleText;
}

export function arrowIndex(key, selectedIndex, count) {
  if (key === "ArrowDown") return Math.min(count - 1, selectedIndex + 1);
  if (key === "ArrowUp") return selectedIndex === -1 ? 0 : Math.max(0, selectedIndex - 1);
  return selectedIndex;
}

// What a lost focus does: "close" when the menu has been open a while, "recheck" soon after an
// opening (a focus that comes back within the recheck time means nothing happened).
// Before the first opening the window is only the hidden start-up page, so it closes too.
export function blurAction(now, openedAt) {
  if (openedAt === 0) return "close";
  return now - openedAt > EARLY_BLUR_MS ? "close" : "recheck";
}
