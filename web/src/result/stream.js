// Reading an answer while it streams, in time linear in its length. The text of a run only
// grows, so each reader keeps how far it got and looks only at what arrived since: complete
// lines are read once, and the unfinished last line is looked at only as far as needed. What
// these readers show is what the whole-text parsers of formats.js give for the same text.
import { isEventLine } from "./formats.js";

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
// of its own, its head is not parsed again: text with none of the characters that start or
// close inline Markdown (and no web address or e-mail) renders as itself, whatever follows it
// after a space, and so do marks that were complete before such a space; only the rest from the
// last such space on is parsed. The blocks before that line are lexed with a stand-in word in
// its place. A long last list is kept item by item in the same way (see `list` below).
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

  // A long list, written item by item, is one block until it ends. While it is the last block,
  // its items but the last two are kept: `list` holds their tokens and raw text, and the rest
  // of the list is lexed on its own, from the first item not kept. Items are cut where the
  // whole list's lexing cuts them, since where an item ends depends only on the text from its
  // own bullet on. What the kept items show depends on the whole list only through whether it
  // is loose, which a growing list can only become: then they are rendered again.
  let list = null; // {raw, items, loose, ordered, start, links, tags, fresh, added}

  const BLANK_LINE_AT_END = /\n[ \t]*\n[ \t]*$/;
  const makesLoose = (item) =>
    BLANK_LINE_AT_END.test(item.raw) ||
    item.tokens.some((t) => t.type === "space" && /\n.*\n/.test(t.raw));

  function renderList(token, items) {
    return markdown.Parser.parse([{ ...token, items }], options());
  }

  // The open text lexed, from the first list item not kept when the open part is a list.
  function lexOpen(open) {
    if (list !== null) {
      const rest = lex(open.slice(list.raw.length));
      const first = rest[0];
      const sameList =
        first?.type === "list" &&
        first.ordered === list.ordered &&
        (list.loose || !first.loose) &&
        JSON.stringify(rest.links) === list.links;
      if (sameList) {
        const items = list.loose ? first.items.map((item) => ({ ...item, loose: true })) : first.items;
        const whole = {
          ...first,
          raw: list.raw + first.raw,
          start: list.start,
          loose: list.loose,
          items: [...list.items, ...items],
        };
        const tokens = [whole, ...rest.slice(1)];
        tokens.links = rest.links;
        return tokens;
      }
      list = null;
    }
    return lex(open);
  }

  // After the closed blocks: when the open part is one list, keep its items but the last two.
  function keepListItems(tokens) {
    const only = tokens.length === 1 || (tokens.length === 2 && tokens[1].type === "space");
    const token = tokens[0];
    const fresh = token?.type === "list" ? token.items.slice(list?.items.length ?? 0) : [];
    if (!only || token?.type !== "list" || token.items.length <= 2 || hasHtml(fresh)) {
      list = null;
      return;
    }
    // The items to keep, and whether the list is loose by them alone: a blank line after one
    // of them (another item follows each) or between blocks inside one. A list that is loose
    // only by its last items may still turn tight, when they turn out to be something else.
    const upTo = token.items.length - 2;
    const added = token.items.slice(list?.items.length ?? 0, upTo);
    const loose = (list?.loose ?? false) || added.some(makesLoose);
    if (loose !== token.loose) {
      list = null;
      return;
    }
    if (list === null) {
      const [open, close] = renderList(token, []).split(/(?<=\n)/);
      list = {
        raw: "",
        items: [],
        loose,
        ordered: token.ordered,
        start: token.start,
        links: JSON.stringify(tokens.links),
        tags: { open, close },
        fresh: true,
      };
    } else {
      list.fresh = false;
    }
    list.items.push(...added);
    for (const item of added) list.raw += item.raw;
    list.added = added.map((item) => {
      const html = renderList(token, [item]);
      return html.slice(list.tags.open.length, html.length - list.tags.close.length);
    });
  }

  function lex(text) {
    const lexer = new markdown.Lexer(options());
    Object.assign(lexer.tokens.links, closedLinks);
    return lexer.lex(text);
  }

  // The plain head of the unfinished last line, kept while that line grows.
  let growing = null; // {id, scanned, headEnd, frozen, html, added (this update)}
  let paragraphs = 0;

  // Where the plain head of `tail` may end now: after a space that the rest's first character
  // follows, with nothing but plain characters before it.
  function plainHead(tail) {
    if (growing === null) {
      if (!PARAGRAPH_START.test(tail)) return 0;
      growing = { id: ++paragraphs, scanned: 0, headEnd: 0, frozen: false, html: "", added: "" };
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
        const html = escapePlain(tail.slice(growing.headEnd, end));
        growing.html += html;
        growing.added += html;
        growing.headEnd = end;
      }
    }
    return growing.headEnd;
  }

  // The head also grows over marks that are complete before a space: bold or emphasis with
  // stars around plain words, code without backticks inside, and links of plain words to an
  // address without spaces, brackets or quotes. Each was found with its end before the space,
  // and plain text follows them, so nothing after the space can change what they are.
  const PLAIN_RUN = /^[^\\`*_~[\]!<>&@|\t\n\r]*$/;
  const COMPLETE = {
    strong: /^\*\*[^\\`*_~[\]!<>&@|\t\n\r]+\*\*$/,
    em: /^\*[^\\`*_~[\]!<>&@|\t\n\r]+\*$/,
    codespan: /^`[^`\n\r]+`$/,
    link: /^\[[^\\`*_~[\]!<>&@|\t\n\r]+\]\([^\s()<>\\"'`]+\)$/,
  };
  function complete(token) {
    const shape = COMPLETE[token.type];
    if (!shape || !shape.test(token.raw)) return false;
    return token.type === "link" ? !LINK_START.test(token.text) : !LINK_START.test(token.raw);
  }

  // How far the head may grow over the inline tokens of the rest: the length of the rest it may
  // take and the tokens that stand for it, or null.
  function headOver(rest) {
    let best = null;
    let at = 0;
    for (let i = 0; i < rest.length; i++) {
      const token = rest[i];
      if (token.type === "text") {
        if (!PLAIN_RUN.test(token.raw) || LINK_START.test(token.raw)) break;
        for (let j = token.raw.length - 2; j >= 0; j--) {
          if (token.raw[j] === " " && REST_START.test(token.raw[j + 1])) {
            best = { length: at + j + 1, count: i, part: token.raw.slice(0, j + 1) };
            break;
          }
        }
      } else if (!complete(token)) {
        break;
      }
      at += token.raw.length;
    }
    if (best === null) return null;
    const part = { type: "text", raw: best.part, text: best.part, escaped: false };
    return { length: best.length, tokens: [...rest.slice(0, best.count), part] };
  }

  // The unfinished line as a paragraph of its own after the blocks of `lines`: the tokens of
  // those blocks and the rest of the line as inline tokens, or null when it is not one.
  function lexWithParagraph(lines, tail, headEnd) {
    if (lines !== "" && !BLANK_LINE_END.test(lines)) return null;
    const tokens = lex(lines + STAND_IN);
    const last = tokens.at(-1);
    if (last?.type !== "paragraph" || last.raw !== STAND_IN) return null;
    const inline = (from) => {
      const lexer = new markdown.Lexer(options());
      Object.assign(lexer.tokens.links, closedLinks, tokens.links);
      return lexer.inlineTokens(tail.slice(from).trimEnd());
    };
    let rest = inline(headEnd);
    if (hasHtml(rest)) return null;
    const over = growing.frozen ? headOver(rest) : null;
    if (over !== null) {
      const html = markdown.Parser.parseInline(over.tokens, options());
      growing.html += html;
      growing.added += html;
      growing.headEnd = growing.scanned = headEnd + over.length;
      growing.frozen = false;
      headEnd = plainHead(tail);
      rest = inline(headEnd);
    }
    return { tokens, rest, headEnd };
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

  return createLineStream(({ lines, tail }) => {
    if (lines.length > 0) growing = null;
    if (growing !== null) growing.added = "";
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
    let headEnd = oneLine ? plainHead(shownTail) : 0;
    let split = headEnd > 0 ? lexWithParagraph(openLines, shownTail, headEnd) : null;
    if (split) headEnd = split.headEnd;
    let tokens = split ? split.tokens : lexOpen(open);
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
      list = null;
      split = headEnd > 0 ? lexWithParagraph(openLines, shownTail, headEnd) : null;
      if (split) headEnd = split.headEnd;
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
      if (closed.length > 0) list = null;
      keepListItems(tokens);
      if (list === null) {
        return { reset, closed, open: markdown.Parser.parse(tokens, options()), paragraph: null };
      }
      // The open list: its tags, the items kept since the last update, and the rest.
      const token = tokens[0];
      const rest = renderList(token, token.items.slice(list.items.length));
      const kept = list;
      const openList = {
        fresh: kept.fresh,
        tags: kept.tags,
        added: kept.added,
        rest: rest.slice(kept.tags.open.length, rest.length - kept.tags.close.length),
      };
      return { reset, closed, open: null, paragraph: null, list: openList };
    }
    const before = markdown.Parser.parse(tokens.slice(0, -1), options());
    const rest = markdown.Parser.parseInline(split.rest, options());
    return {
      reset,
      closed,
      open: `${before}<p>${growing.html}${rest}</p>\n`,
      paragraph: {
        id: growing.id,
        before,
        head: shownTail.slice(0, headEnd),
        headHtml: growing.html,
        added: growing.added,
        rest,
      },
    };
  });
}
