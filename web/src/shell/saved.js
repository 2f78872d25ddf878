// The time the answers have saved, as the header shows it.
import { uiText } from "./texts.js";

export function savedTotal(settings) {
  const seconds = settings?.saved_seconds;
  return typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
}

export function formatSavedTotal(seconds) {
  const m = Math.floor(seconds / 60);
  if (!(m >= 1)) return uiText.lessThanMinute;
  const h = Math.floor(m / 60);
  const r = m % 60;
  const parts = [];
  if (h > 0) parts.push(`${h} h`);
  if (r > 0) parts.push(`${r} min`);
  return parts.join(" ");
}
