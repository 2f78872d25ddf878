// Reading an answer while it streams, in time linear in its length. The text of a run only
// grows, so each reader keeps how far it got and looks only at what arrived since: complete
// lines are read once, and the unfinished last line is looked at only as far as needed. What
// these readers show is what the whole-text parsers of formats.js give, except that Markdown
// is rendered block by block (a block split in the middle of a long list or code block shows
// as two) until the run is done and its answer is rendered once more from the whole text.
import { isEventLine } from "./formats.js";

// Complete lines as they arrive, and the unfinished last line.
export function createLineReader() {
  let lineStart = 0;
  let scanned = 0;
  return {
    read(text) {
      const lines = [];
      for (let i = text.indexOf("\n", scanned); i !== -1; i = text.indexOf("\n", scanned)) {
        lines.push(text.slice(lineStart, i));
        lineStart = scanned = i + 1;
      }
      scanned = text.length;
      return { lines, tail: text.slice(lineStart) };
    },
  };
}

// What an unfinished line can still turn into, looking at its start only: "blank", "maybe" (a
// beginning of the marker, kept out of sight), "marker" (it already starts with the marker) or
// "text" (it can no longer become a marker line).
export function lineStartKind(line, marker) {
  const s = line.trimStart();
  if (s === "") return "blank";
  const head = s.length <= marker.length + 32 ? s.trimEnd() : s;
  if (head.length < marker.length) return marker.startsWith(head) ? "maybe" : "text";
  return head.startsWith(marker) ? "marker" : "text";
}

const EVENT = "EVENT:";
const CHECK = "CHECK:";
const DRAFT = "DRAFT:";

function endOfContent(s) {
  let end = s.length;
  while (end > 0 && /\s/.test(s[end - 1])) end--;
  return end;
}

// A text shown trimmed at both ends while it grows: leading white space is dropped, trailing
// white space is held back until something follows it. Lines go in whole or in part.
export function createTrimmedText() {
  let started = false;
  let pending = "";
  let used = 0;
  let out = "";
  function emit(piece) {
    if (!started) {
      piece = piece.trimStart();
      if (piece === "") return;
      started = true;
    }
    const end = endOfContent(piece);
    if (end === 0) {
      pending += piece;
      return;
    }
    out += pending + piece.slice(0, end);
    pending = piece.slice(end);
  }
  return {
    // Whether part of the current line was already taken.
    get inLine() {
      return used > 0;
    },
    // The first n characters of the current line are not shown (a marker).
    skip(n) {
      used = Math.max(used, n);
    },
    // The current line is complete; it and its line break are taken.
    endLine(line) {
      if (line.length > used) emit(line.slice(used));
      used = 0;
      if (started) pending += "\n";
    },
    // The current line is not shown at all.
    dropLine() {
      used = 0;
    },
    // The current line so far.
    partLine(line) {
      if (line.length > used) {
        emit(line.slice(used));
        used = line.length;
      }
    },
    // What to add to the shown text since the last call.
    take() {
      const s = out;
      out = "";
      return s;
    },
  };
}

// The body of a plain answer without its event lines (the "EVENT:" lines are not shown).
export function createPlainStream() {
  const reader = createLineReader();
  const body = createTrimmedText();
  return {
    update(text) {
      const { lines, tail } = reader.read(text);
      for (const line of lines) {
        if (!body.inLine && isEventLine(line)) body.dropLine();
        else body.endLine(line);
      }
      if (lineStartKind(tail, EVENT) === "text") body.partLine(tail);
      return body.take();
    },
  };
}

// A reply: "CHECK:" lines at the top, then the draft. Gives the checks found since the last
// call and the draft text to add.
export function createReplyStream() {
  const reader = createLineReader();
  const draft = createTrimmedText();
  let inChecks = true;
  let checkCount = 0;
  let firstDraftLine = true;

  // The draft's first line loses a leading "DRAFT:"; while it is unfinished and may still
  // become one, nothing of it shows.
  function startDraftLine(line, complete) {
    const kind = lineStartKind(line, DRAFT);
    if (!complete && (kind === "maybe" || kind === "blank")) return false;
    if (kind === "marker") draft.skip(line.indexOf(DRAFT) + DRAFT.length);
    firstDraftLine = false;
    return true;
  }

  function draftLine(line, complete) {
    if (firstDraftLine && !startDraftLine(line, complete)) return;
    if (complete) draft.endLine(line);
    else draft.partLine(line);
  }

  return {
    update(text) {
      const { lines, tail } = reader.read(text);
      const checks = [];
      for (const line of lines) {
        if (inChecks) {
          if (line.trim().startsWith(CHECK)) {
            const check = line.trim().slice(CHECK.length).trim();
            if (check !== "") {
              checks.push(check);
              checkCount++;
            }
            continue;
          }
          if (line.trim() === "" && checkCount > 0) continue;
          inChecks = false;
        }
        draftLine(line, true);
      }
      // An unfinished line ends the checks once it can no longer become a check or a blank.
      if (inChecks && lineStartKind(tail, CHECK) === "text") inChecks = false;
      if (!inChecks) draftLine(tail, false);
      return { checks, draft: draft.take() };
    },
  };
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

// Markdown split into blocks that can be rendered on their own: a block ends before a line
// that starts at the left margin after a blank line, outside code fences. A block that grows
// past `limit` characters is also cut before such a line without the blank line, and a code
// fence that grows past it is closed and opened again, so that rendering while streaming costs
// at most about `limit` per update. A stretch that cannot be cut (one very long line, a long
// table) is rendered again only when it has grown by a quarter, which keeps the total linear.
export function createBlockSplitter({ limit = 2048 } = {}) {
  let block = [];
  let size = 0;
  let prevBlank = false;
  let fence = null;
  let shownSize = -1;
  const commits = [];

  function commit(extra) {
    if (block.length > 0) commits.push(block.join("\n") + (extra ?? ""));
    block = [];
    size = 0;
  }
  function add(line) {
    block.push(line);
    size += line.length + 1;
  }

  function push(line) {
    if (fence) {
      const close = FENCE.exec(line);
      if (
        close &&
        close[1][0] === fence.marker[0] &&
        close[1].length >= fence.marker.length &&
        line.trim() === close[1]
      ) {
        add(line);
        fence = null;
        prevBlank = false;
        return;
      }
      if (size > limit) {
        commit("\n" + fence.marker);
        add(fence.opener);
      }
      add(line);
      return;
    }
    const blank = line.trim() === "";
    const flush = !blank && !/^\s/.test(line);
    const cuttable = flush && !/^\|/.test(line) && !/^(=+|-+)\s*$/.test(line);
    if (block.length > 0 && flush && (prevBlank || (size > limit && cuttable))) commit();
    const open = FENCE.exec(line);
    if (open) fence = { marker: open[1], opener: line };
    add(line);
    prevBlank = blank;
  }

  return {
    push,
    // The blocks completed since the last call, and the source of the rest when it is worth
    // rendering again (null when what is shown may stay).
    take(tail) {
      const done = commits.splice(0);
      const restSize = size + tail.length;
      const again =
        done.length > 0 || restSize <= 2 * limit || restSize >= shownSize * 1.25 || shownSize < 0;
      if (!again) return { blocks: done, rest: null };
      shownSize = restSize;
      const rest = block.length > 0 ? block.join("\n") + (tail !== "" ? "\n" + tail : "") : tail;
      return { blocks: done, rest };
    },
  };
}

// The body of a Markdown answer without its event lines, as blocks.
export function createMarkdownStream(options) {
  const reader = createLineReader();
  const splitter = createBlockSplitter(options);
  let started = false;
  return {
    update(text) {
      const { lines, tail } = reader.read(text);
      for (let line of lines) {
        if (isEventLine(line)) continue;
        if (!started) {
          if (line.trim() === "") continue;
          started = true;
          line = line.trimStart();
        }
        splitter.push(line);
      }
      let shownTail = "";
      if (lineStartKind(tail, EVENT) === "text") shownTail = started ? tail : tail.trimStart();
      return splitter.take(shownTail);
    },
  };
}
