// Reading an answer while it streams, in time linear in its length. The text of a run only
// grows, so each reader keeps how far it got and looks only at what arrived since: complete
// lines are read once, and the unfinished last line is looked at only as far as needed. What
// these readers show is what the whole-text parsers of formats.js give for the same text.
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

// ---- Markdown ---------------------------------------------------------------------------------

const CARRIAGE_RETURN = /\r\n|\r/g;

// A line that starts with a letter is a paragraph line wherever it stands.
const PARAGRAPH_START = /^\p{L}/u;
// Characters that can begin, end or escape inline Markdown, or stand in an e-mail address or
// a table row; and the starts of web addresses, which become links without any of them.
const NOT_PLAIN = /[\\`*_~[\]!<>&@|\t\n\r]/;
const LINK_START = /:\/\/|www\./i;
// Where the rest may begin: lexed on its own, its first character is where every inline rule
// is tried, and a web address in capitals is taken there though not inside a line.
const REST_START = /[^\swWhHfF]/;
const BLANK_LINE_END = /\n[ \t]*\n$/;
const STAND_IN = "x";

// Plain text as the Markdown renderer escapes it (it holds no "&", "<" or ">").
function escapePlain(text) {
  return text.replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

function hasHtml(tokens) {
  for (const token of tokens) {
    if (token.type === "html") return true;
    if (token.tokens && hasHtml(token.tokens)) return true;
    if (token.items && hasHtml(token.items)) return true;
    if (token.header && token.header.some((cell) => hasHtml(cell.tokens))) return true;
    if (token.rows && token.rows.some((row) => row.some((cell) => hasHtml(cell.tokens)))) {
      return true;
    }
  }
  return false;
}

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
// A long last paragraph costs its whole length at every update, which makes a long answer
// written as one paragraph quadratic. When the last line is unfinished and starts a paragraph
// of its own, its head of plain words is not parsed again: text with none of the characters
// that start or close inline Markdown (and no web address or e-mail) renders as itself,
// whatever follows it after a space, so only the rest from the last such space on is parsed.
// The blocks before that line are lexed with a stand-in word in its place.
//
// `update(text)` takes the whole answer so far and gives {reset, closed, open, paragraph}:
// `reset` when everything handed out before must be dropped, the HTML of the blocks closed
// since the last call, and the HTML of the open rest (empty when there is none). `paragraph`,
// when not null, says how `open` is made: `before` + "<p>" + the escaped `head` + `rest` +
// "</p>\n", where `head` is plain text that only grows while the same line goes on, and `rest`
// holds no raw HTML.
export function createMarkdownStream(markdown, { selfContained = () => true } = {}) {
  const reader = createLineReader();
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

  // The plain head of the unfinished last line, kept while that line grows.
  let growing = null; // {scanned, headEnd, frozen, escaped}

  // Where the plain head of `tail` may end now: after a space that the rest's first character
  // follows, with nothing but plain characters before it.
  function plainHead(tail) {
    if (growing === null) {
      if (!PARAGRAPH_START.test(tail)) return 0;
      growing = { scanned: 0, headEnd: 0, frozen: false, escaped: "" };
    }
    if (growing.frozen) return growing.headEnd;
    let end = growing.headEnd;
    let i = growing.scanned;
    for (; i < tail.length - 1; i++) {
      const c = tail[i];
      if (NOT_PLAIN.test(c)) {
        growing.frozen = true;
        break;
      }
      if (c === " " && REST_START.test(tail[i + 1])) end = i + 1;
    }
    growing.scanned = i;
    if (end > growing.headEnd) {
      if (LINK_START.test(tail.slice(Math.max(0, growing.headEnd - 3), end))) {
        growing.frozen = true;
      } else {
        growing.escaped += escapePlain(tail.slice(growing.headEnd, end));
        growing.headEnd = end;
      }
    }
    return growing.headEnd;
  }

  // The unfinished line as a paragraph of its own after the blocks of `lines`: the tokens of
  // those blocks and the rest of the line as inline tokens, or null when it is not one.
  function lexWithParagraph(lines, tail, headEnd) {
    if (lines !== "" && !BLANK_LINE_END.test(lines)) return null;
    const tokens = lex(lines + STAND_IN);
    const last = tokens.at(-1);
    if (last?.type !== "paragraph" || last.raw !== STAND_IN) return null;
    const lexer = new markdown.Lexer(options());
    Object.assign(lexer.tokens.links, closedLinks, tokens.links);
    const rest = lexer.inlineTokens(tail.slice(headEnd).trimEnd());
    if (hasHtml(rest)) return null;
    return { tokens, rest };
  }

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

  return {
    update(text) {
      const { lines, tail } = reader.read(text);
      if (lines.length > 0) growing = null;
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
      if (!oneLine) growing = null;
      const headEnd = oneLine ? plainHead(shownTail) : 0;
      let split = headEnd > 0 ? lexWithParagraph(openLines, shownTail, headEnd) : null;
      let tokens = split ? split.tokens : lex(open);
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
        split = headEnd > 0 ? lexWithParagraph(openLines, shownTail, headEnd) : null;
        tokens = split ? split.tokens : lex(open);
      }
      renderedLinks = JSON.stringify(tokens.links);
      if (split) open = openLines + STAND_IN;

      const closed = [];
      let cuts = cutPoints(tokens, open);
      // Raw HTML: only a prefix whose HTML stands on its own may be closed.
      if (cuts.length > 0 && hasHtml(tokens.slice(0, cuts.at(-1)))) {
        while (cuts.length > 0) {
          const html = markdown.Parser.parse(tokens.slice(0, cuts.at(-1)), options());
          if (selfContained(html)) break;
          cuts.pop();
        }
      }
      if (cuts.length > 0) {
        const n = cuts.at(-1);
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
        return { reset, closed, open: markdown.Parser.parse(tokens, options()), paragraph: null };
      }
      const before = markdown.Parser.parse(tokens.slice(0, -1), options());
      const rest = markdown.Parser.parseInline(split.rest, options());
      return {
        reset,
        closed,
        open: `${before}<p>${growing.escaped}${rest}</p>\n`,
        paragraph: { before, head: shownTail.slice(0, headEnd), rest },
      };
    },
  };
}
