// The one main button of a finished run, by mode: a calendar event, a web search, a reply
// draft or a new explanation. Actions are plain records; the view turns them into presses:
// {label, url} opens the address, {label, mode, overrides} starts a changed run.
import { links } from "../shell/links.js";
import { text as t } from "./texts.js";

// The address of a setting without any query it may carry: the query is ours to build.
function base(address) {
  const q = address.indexOf("?");
  return q < 0 ? address : address.slice(0, q);
}

// Form-urlencoded, in the order given: spaces as "+", the slash and other reserved characters
// percent-encoded.
function query(pairs) {
  return new URLSearchParams(pairs).toString();
}

export function webSearchUrl(searchText, address = links.webSearch) {
  return `${base(address)}?${query([["q", searchText]])}`;
}

const pad = (n, width = 2) => String(n).padStart(width, "0");
const day = (d) => `${pad(d.getFullYear(), 4)}${pad(d.getMonth() + 1)}${pad(d.getDate())}`;
const stamp = (d) => `${day(d)}T${pad(d.getHours())}${pad(d.getMinutes())}00`;

// A local date ("YYYY-MM-DD") or date and time ("YYYY-MM-DDTHH:MM"), or null.
function localDate(value, withTime) {
  if (typeof value !== "string") return null;
  const m = withTime
    ? /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(value)
    : /^(\d{4})-(\d{2})-(\d{2})/.exec(value);
  if (!m) return null;
  const [y, mo, d, h = 0, mi = 0] = m.slice(1).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59) return null;
  const date = new Date(y, mo - 1, d, h, mi);
  return date.getDate() === d ? date : null;
}

// The event's calendar link, or null when its start is missing or not a date: such an event
// offers no calendar action.
export function calendarUrl(event, address = links.calendarTemplate) {
  if (event === null || typeof event !== "object") return null;
  const start = typeof event.start === "string" ? event.start : null;
  if (start === null) return null;
  let dates;
  if (event.allDay === true || !start.includes("T")) {
    const first = localDate(start.slice(0, 10), false);
    if (!first) return null;
    const next = new Date(first.getFullYear(), first.getMonth(), first.getDate() + 1);
    dates = `${day(first)}/${day(next)}`;
  } else {
    const from = localDate(start, true);
    if (!from) return null;
    const end =
      typeof event.end === "string" && event.end !== "" ? localDate(event.end, true) : null;
    const until = end ?? new Date(from.getTime() + 3600 * 1000);
    dates = `${stamp(from)}/${stamp(until)}`;
  }
  const pairs = [
    ["action", "TEMPLATE"],
    ["text", typeof event.title === "string" ? event.title : ""],
    ["dates", dates],
  ];
  if (typeof event.location === "string" && event.location !== "") {
    pairs.push(["location", event.location]);
  }
  return `${base(address)}?${query(pairs)}`;
}

export function pickClaimToSearch(claims) {
  const list = Array.isArray(claims) ? claims : [];
  const found =
    list.find((c) => c.verdict === "MELAS") ??
    list.find((c) => c.verdict === "ABEJOTINA") ??
    list.find((c) => c.verdict === "TIESA") ??
    list[0];
  return found?.claim ?? "";
}

const DOMAIN = /(?:https?:\/\/)?((?:[a-z0-9-]+\.)+[a-z]{2,})(?:\/|\b)/i;

export function scamSearchQuery(input) {
  const m = DOMAIN.exec(input);
  if (m) return `${m[1].toLowerCase()} ${t.scamSearchWord}`;
  const words = input.trim().split(/\s+/).slice(0, 6).join(" ");
  return `"${words}" ${t.scamSearchWord}`;
}

const HEADER_LINE = /^(?:from|nuo|subject|tema|to|kam)\s*:/im;
const ADDRESS = /[A-Za-z0-9_.+-]+@[A-Za-z0-9_-]+\.[A-Za-z0-9_.]+/;
const GREETING = /^(?:laba diena|labas|sveiki|sveikas|sveika|gerb\.|gerbiam|hi|hello|dear|hey)\b/i;
const CLOSING =
  /(?:pagarbiai|ačiū|dėkoju|linkėjimai|su pagarba|regards|thanks|thank you|cheers|best)[\s,.!]*[\p{L} .]{0,40}$/iu;

export function looksLikeEmail(input) {
  const s = input.trim();
  return HEADER_LINE.test(s) || ADDRESS.test(s) || GREETING.test(s) || CLOSING.test(s);
}

export function replyAction(clean) {
  return { label: t.reply, mode: "atsakymas", overrides: { context: clean, tone: "mandagus" } };
}

// The action of a finished run, from its announcement and what its renderer found.
export function resultAction(run, { clean = "", facts = [], event = null } = {}) {
  const original = typeof run?.original === "string" ? run.original : "";
  switch (run?.mode) {
    case "santrauka":
    case "vienu_sakiniu": {
      const url = event ? calendarUrl(event) : null;
      if (url) return { label: t.addToCalendar, url };
      return looksLikeEmail(original) ? replyAction(clean) : null;
    }
    case "faktu_patikra": {
      const claim = pickClaimToSearch(facts);
      return claim !== "" ? { label: t.googleIt, url: webSearchUrl(claim) } : null;
    }
    case "scam":
      return { label: t.googleIt, url: webSearchUrl(scamSearchQuery(original)) };
    case "laisko_analize":
      return replyAction(clean);
    case "paaiskink":
      return { label: t.stillUnclear, mode: null, overrides: { previous: clean } };
    default:
      return null;
  }
}
