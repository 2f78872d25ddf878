// Reading an answer while it streams, in time linear in its length. The text of a run only
// grows, so each reader keeps how far it got and looks only at what arrived since: complete
// lines are read once, and the unfinished last line is looked at only as far as needed. What
// these readers show is what the whole-text parsers of formats.js give for the same text.
import { isEventLine } from "./formats.js";
import { createKeptList } from "./stream-list.js";
import { createGrowingParagraph } from "./stream-paragraph.js";
import { hasHtml } from "./tokens.js";

// Complete lines as they arrive, and the unfinished last line. The text comes whole (`read`, the
// whole text so far) or as what was added to it (`add`). Only what was added is looked at and
// kept, so that an answer that arrives in pieces is never joined again as a whole.
export function createLineReader() {
  let seen = 0;
  let partial = "";
  function add(piece) {
    seen += piece.length;
    const lines = [];
    let start = 0;
    for (let i = piece.indexOf("\n"); i !== -1; i = piece.indexOf("\n", start)) {
      lines.push(partial + piece.slice(start, i));
      partial = "";
      start = i + 1;
    }
    if (start < piece.length) partial += piece.slice(start);
    return { lines, tail: partial };
  }
  return {
    add,
    read: (text) => add(text.slice(seen)),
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
  const body = createTrimmedText();
  return createLineStream(({ lines, tail }) => {
    for (const line of lines) {
      if (!body.inLine && isEventLine(line)) body.dropLine();
      else body.endLine(line);
    }
    if (lineStartKind(tail, EVENT) === "text") body.partLine(tail);
    return body.take();
  });
}

// A stream fed either the whole text so far (`update`) or only what was added since the last
// call (`add`); `take` gets each piece's complete lines and the unfinished line after them.
function createLineStream(take) {
  const reader = createLineReader();
  let seen = 0;
  const stream = {
    update: (text) => stream.add(text.slice(seen)),
    add(piece) {
      seen += piece.length;
      return take(reader.add(piece));
    },
  };
  return stream;
}

// ---- Markdown ---------------------------------------------------------------------------------

const CARRIAGE_RETURN = /\r\n|\r/g;

// The body of a Markdown answer (without its event lines) rendered as it grows, so that what is
// shown after every update is the HTML of the whole body so far, with work in proportion to
// what arrived plus the size of the last block.
//
// The body is lexed from the start of its last open block only. A block followed by a blank
// line and by a block whose first line is complete can no longer change: text that comes later
// can only be read as part of the blocks after it. Such blocks are closed: their HTML is handed
// out once and kept. Two things reach back over closed blocks, and both are handled here: link
// reference definitions apply to the whole text (when the definitions change and a closed block
// could use one, everything is rendered again from the start), and raw HTML can leave an element
// open that swallows what follows (a block holding raw HTML is closed only together with the
// blocks up to where `selfContained` says its HTML stands on its own).
//
// Two kinds of last block would still cost their whole size at every update, and have parts of
// their own: a last paragraph, whose head is rendered once (stream-paragraph.js), and a last
// list, whose items are kept but the last two (stream-list.js).
//
// `update(text)` takes the whole answer so far, `add(piece)` what was added to it since the last
// call; each gives {reset, closed, open, paragraph, list}:
// `reset` when everything handed out before must be dropped, the HTML of the blocks closed
// since the last call, and the HTML of the open rest (empty when there is none). `paragraph`,
// when not null, says how `open` is made: `before` + "<p>" + `headHtml` + `rest` + "</p>\n",
// where `headHtml` is the HTML of the line's first part `head`, and both only grow (by what is
// added at their ends) while the same line goes on: while `id` stays, `added` is what
// `headHtml` gained in this update. `rest` holds no raw HTML. `list`, when not null, stands for `open` (which is then null): the open
// part is one list, made of `tags.open`, the items of every `added` since the last update that
// was `fresh` (this one included), `rest` and `tags.close`.
export function createMarkdownStream(markdown, { selfContained = () => true } = {}) {
  let started = false;
  let closedText = ""; // the closed part of the body, with line breaks as "\n"
  let closedLinks = Object.create(null);
  let closedMayLink = false; // a closed block could use a link definition
  let renderedLinks = "{}"; // the definitions the closed blocks were rendered with
  let openLines = ""; // the complete lines of the open part, each with its "\n"

  const options = () => ({ ...markdown.defaults });

  function lex(text) {
    const lexer = new markdown.Lexer(options());
    Object.assign(lexer.tokens.links, closedLinks);
    return lexer.lex(text);
  }

  const list = createKeptList(markdown, lex);
  const paragraph = createGrowingParagraph(markdown, { lex, links: () => closedLinks });

  // Where the open text may be cut: after the last blank line that is followed by a block whose
  // first line is complete. Gives the number of leading tokens to close.
  function cutPoints(tokens, text) {
    const cuts = [];
    let offset = 0;
    for (let i = 0; i < tokens.length - 1; i++) {
      offset += tokens[i].raw.length;
      // A blank line after a block is its own "space" token, or the end of the block's raw text.
      const blankAfter = tokens[i].type === "space" || /\n[ \t]*\n$/.test(tokens[i].raw);
      if (blankAfter && text.indexOf("\n", offset) !== -1) cuts.push(i + 1);
    }
    return cuts;
  }

  // How many leading tokens to close, of the cuts where the open text may be cut (0: none). Raw
  // HTML: only a prefix whose HTML stands on its own may be closed. Looking costs a render of the
  // prefix, so only the last cut is looked at; when it does not stand on its own, the blocks
  // before the first one that holds raw HTML are closed. An element left open early (a tag never
  // closed) would otherwise have every cut looked at, at every update.
  function closingCut(tokens, cuts) {
    if (cuts.length === 0) return 0;
    const last = cuts.at(-1);
    const firstHtml = tokens.findIndex((token, i) => i < last && hasHtml([token]));
    if (firstHtml === -1) return last;
    if (selfContained(markdown.Parser.parse(tokens.slice(0, last), options()))) return last;
    return cuts.findLast((cut) => cut <= firstHtml) ?? 0;
  }

  return createLineStream(({ lines, tail }) => {
    if (lines.length > 0) paragraph.lineEnded();
    paragraph.update();
    for (let line of lines) {
      if (isEventLine(line)) continue;
      if (!started) {
        if (line.trim() === "") continue;
        started = true;
        line = line.trimStart();
      }
      openLines += (line + "\n").replace(CARRIAGE_RETURN, "\n");
    }
    let shownTail = "";
    if (lineStartKind(tail, EVENT) === "text") {
      shownTail = (started ? tail : tail.trimStart()).replace(CARRIAGE_RETURN, "\n");
    }
    let open = (openLines + shownTail).trimEnd();
    if (closedText === "" && open === "") {
      return { reset: false, closed: [], open: "", paragraph: null };
    }

    // The unfinished line as a paragraph with a plain head, or the whole open text lexed.
    const oneLine = shownTail !== "" && !shownTail.includes("\n");
    if (!oneLine) paragraph.lineEnded();
    let headEnd = oneLine ? paragraph.head(shownTail) : 0;
    let split = headEnd > 0 ? paragraph.split(openLines, shownTail, headEnd) : null;
    if (split) headEnd = split.headEnd;
    let tokens = split ? split.tokens : list.lex(open);
    let reset = false;
    const links = JSON.stringify(tokens.links);
    if (closedMayLink && links !== renderedLinks) {
      // A closed block may show a link differently now: start again from the whole body.
      reset = true;
      openLines = closedText + openLines;
      open = (openLines + shownTail).trimEnd();
      closedText = "";
      closedLinks = Object.create(null);
      closedMayLink = false;
      list.drop();
      split = headEnd > 0 ? paragraph.split(openLines, shownTail, headEnd) : null;
      if (split) headEnd = split.headEnd;
      tokens = split ? split.tokens : lex(open);
    }
    renderedLinks = JSON.stringify(tokens.links);
    if (split) open = split.text;

    const closed = [];
    const n = closingCut(tokens, cutPoints(tokens, open));
    if (n > 0) {
      const done = tokens.slice(0, n);
      const size = done.reduce((sum, t) => sum + t.raw.length, 0);
      const doneText = open.slice(0, size);
      closed.push(markdown.Parser.parse(done, options()));
      closedText += doneText;
      closedMayLink ||= doneText.includes("[");
      for (const t of done) {
        if (t.type === "def" && !closedLinks[t.tag]) {
          closedLinks[t.tag] = { href: t.href, title: t.title };
        }
      }
      // The cut is at the start of a line, so it lies within the complete lines.
      openLines = openLines.slice(size);
      tokens = tokens.slice(n);
    }
    if (!split) {
      if (closed.length > 0) list.drop();
      list.keep(tokens);
      if (!list.kept) {
        return { reset, closed, open: markdown.Parser.parse(tokens, options()), paragraph: null };
      }
      // The open list: its tags, the items kept since the last update, and the rest.
      return { reset, closed, open: null, paragraph: null, list: list.open(tokens[0]) };
    }
    const head = paragraph.current;
    const before = markdown.Parser.parse(tokens.slice(0, -1), options());
    const rest = markdown.Parser.parseInline(split.rest, options());
    return {
      reset,
      closed,
      open: `${before}<p>${head.html}${rest}</p>\n`,
      paragraph: {
        id: head.id,
        before,
        head: shownTail.slice(0, headEnd),
        headHtml: head.html,
        added: head.added,
        rest,
      },
    };
  });
}
