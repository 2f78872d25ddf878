// Reading back the forms the mode prompts ask the model for. Every function here works on the
// whole answer received so far and accepts a text cut anywhere: while a run streams, the
// unfinished last line may be the start of a marker.
import { diffWords } from "diff";
import { text as t } from "./texts.js";

export const INCOMPATIBLE_MARKER = "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST";
export const VERDICTS = ["TIESA", "ABEJOTINA", "MELAS", "MANIPULIACIJA"];
const EVENT_MARKER = "EVENT:";

// ---- incompatibility ------------------------------------------------------------------------

export function startsWithMarker(text) {
  return text.startsWith(INCOMPATIBLE_MARKER, /^\s*/.exec(text)[0].length);
}

export function isIncompatible(text, done) {
  return startsWithMarker(text) || (done && text.includes(INCOMPATIBLE_MARKER));
}

// The first "SUGGEST:" names a mode; it counts only when it is another mode than the run's and
// the mode list knows its name.
export function suggestedMode(text, runMode, modeNames) {
  const m = /SUGGEST:\s*([a-z_]*)/.exec(text);
  if (!m || m[1] === "" || m[1] === runMode) return null;
  return modeNames?.has(m[1]) ? m[1] : null;
}

// ---- fact check -----------------------------------------------------------------------------

const VERDICT_LINE =
  /^\s*\[(TIESA|ABEJOTINA|MELAS|MANIPULIACIJA)\]\s*(\S[\s\S]*?)\s+[\u2014\u2013-]\s+(\S[\s\S]*?)\s*$/;
const SUMMARY_LINE = /^\s*(?:IŠVADA|ISVADA|SUMMARY)\s*:\s*(\S[\s\S]*?)\s*$/iu;

function answerLines(text, done) {
  const lines = text.split("\n");
  if (!done) lines.pop();
  return lines;
}

export function parseVerdictLine(line) {
  const m = VERDICT_LINE.exec(line);
  return m ? { verdict: m[1], claim: m[2], why: m[3] } : null;
}

export function parseSummaryLine(line) {
  const m = SUMMARY_LINE.exec(line);
  return m ? m[1] : null;
}

export function parseVerdictLines(text, done) {
  const claims = [];
  for (const line of answerLines(text, done)) {
    const claim = parseVerdictLine(line);
    if (claim) claims.push(claim);
  }
  return claims;
}

export function parseVerdictSummary(text, done) {
  for (const line of answerLines(text, done)) {
    const summary = parseSummaryLine(line);
    if (summary !== null) return summary;
  }
  return null;
}

export function factCheckText(claims) {
  return claims.map((c) => `${t.verdict[c.verdict]}: ${c.claim} – ${c.why}`).join("\n");
}

// ---- reply draft ----------------------------------------------------------------------------

export function isCheckLine(line) {
  return line.trim().startsWith("CHECK:");
}

export function checkOf(line) {
  return line.trim().slice(6).trim();
}

// The draft after its first line lost a leading "DRAFT:" and the draft its leading blank lines.
export function finishDraft(lines) {
  const draft = lines.slice();
  if (draft.length > 0 && draft[0].trim().startsWith("DRAFT:")) {
    draft[0] = draft[0].trim().slice(6);
  }
  let joined = draft.join("\n");
  const lead = /^\s*/.exec(joined)[0];
  const lastBreak = lead.lastIndexOf("\n");
  if (lastBreak >= 0) joined = joined.slice(lastBreak + 1);
  return joined;
}

export function splitReplyDraft(text) {
  const lines = text.split("\n");
  const checks = [];
  let i = 0;
  for (; i < lines.length; i++) {
    const line = lines[i];
    if (isCheckLine(line)) {
      const check = checkOf(line);
      if (check !== "") checks.push(check);
    } else if (line.trim() === "" && checks.length > 0) {
      continue;
    } else {
      break;
    }
  }
  return { checks, draft: finishDraft(lines.slice(i)) };
}

// ---- JSON answers ---------------------------------------------------------------------------

// The parsed answer, or null when nothing usable was parsed.
export function parseJsonAnswer(text) {
  const body = text
    .trim()
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "");
  let value;
  try {
    value = JSON.parse(body);
  } catch {
    return null;
  }
  if (value === null || value === false || value === 0 || value === "") return null;
  return value;
}

// The answers are objects; anything else the model sent is shown as it came.
export function isRecord(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function textOf(value) {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

export function listOf(value) {
  return Array.isArray(value) ? value.map(textOf).filter((s) => s !== "") : [];
}

export function emailAnalysisText(o) {
  const lines = [];
  const from = textOf(o.from);
  const wants = textOf(o.wants);
  const tone = textOf(o.tone);
  if (from !== "") lines.push(`${t.emailFrom}: ${from}`);
  if (wants !== "") lines.push(`${t.emailWants}: ${wants}`);
  const deadline =
    o.deadline === undefined || o.deadline === null ? t.noneGiven : textOf(o.deadline);
  lines.push(`${t.emailDeadline}: ${deadline}`);
  if (tone !== "") lines.push(`${t.emailTone}: ${tone}`);
  const actions = listOf(o.actions);
  if (actions.length > 0) {
    lines.push(`${t.emailActions}:`);
    for (const a of actions) lines.push(`- ${a}`);
  }
  return lines.join("\n");
}

// A risk the model wrote as a numeric text counts as that number; anything else as 0.
export function scamRisk(o) {
  const n = typeof o.risk === "number" ? o.risk : typeof o.risk === "string" ? Number(o.risk) : 0;
  return Number.isFinite(n) ? Math.round(n) : 0;
}

export function scamLabel(r) {
  const [high, mid, low] = t.scamLabels;
  return r >= 70 ? high : r >= 40 ? mid : low;
}

export function clampRisk(r) {
  return Math.min(100, Math.max(0, r));
}

export function scamCheckText(o) {
  const r = scamRisk(o);
  const lines = [`${scamLabel(r)} (${r} %)`];
  for (const flag of listOf(o.flags)) lines.push(`- ${flag}`);
  const advice = textOf(o.advice);
  if (advice !== "") lines.push(`${t.advice}: ${advice}`);
  return lines.join("\n");
}

// ---- proofreading ---------------------------------------------------------------------------

// The difference of two unrelated long texts costs seconds (the edit distance squared), and
// the page does nothing else meanwhile, Escape included. Past this bound the corrected text
// shows without marks; a real proofreading stays far below it. The bound is an edit length,
// not a time: the same texts get the same marks however busy the machine is.
export const DIFF_LIMITS = { maxEditLength: 1000 };

// The result view renders in full at every event after the end: the last difference is kept,
// so it is computed once per run.
let lastDiff = { source: null, corrected: null, parts: null };

// The word-level difference, or null when it was over the bounds.
export function wordDiff(source, corrected) {
  if (lastDiff.source !== source || lastDiff.corrected !== corrected) {
    const parts = diffWords(source, corrected, DIFF_LIMITS) ?? null;
    lastDiff = { source, corrected, parts };
  }
  return lastDiff.parts;
}

// The number of added and removed parts, or null when the difference was not computed.
export function countFixes(source, corrected) {
  const parts = wordDiff(source, corrected);
  return parts === null ? null : parts.filter((p) => p.added || p.removed).length;
}

// ---- calendar event line --------------------------------------------------------------------

export function isEventLine(line) {
  return line.trim().startsWith(EVENT_MARKER);
}

// Whether an unfinished last line could still turn into an event line: its trimmed form is
// not empty and is the beginning of the marker.
export function mayBeEventMarker(line) {
  const s = line.trim();
  return s !== "" && EVENT_MARKER.startsWith(s);
}

export function parseEventLine(line) {
  try {
    const event = JSON.parse(line.trim().slice(EVENT_MARKER.length));
    return isRecord(event) ? event : null;
  } catch {
    return null;
  }
}

export function splitEventLine(text, done) {
  const lines = text.split("\n");
  if (!done && mayBeEventMarker(lines[lines.length - 1])) lines.pop();
  const body = [];
  let event = null;
  for (const line of lines) {
    if (isEventLine(line)) event = parseEventLine(line);
    else body.push(line);
  }
  return { body: body.join("\n").trim(), event: done ? event : null };
}
