// The head of a growing last paragraph, rendered once. A long last paragraph would cost its
// whole length at every update, which makes a long answer written as one paragraph quadratic.
// When the last line is unfinished and starts a paragraph of its own, its head is not parsed
// again: text with none of the characters that start or close inline Markdown (and no web
// address or e-mail) renders as itself, whatever follows it after a space, and so do marks that
// were complete before such a space; only the rest from the last such space on is parsed. The
// blocks before that line are lexed with a stand-in word in its place.
import { hasHtml } from "./tokens.js";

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

// `markdown` is the parser (its `Lexer`, `Parser` and `defaults`); `lex(text)` lexes blocks as
// the open part of the answer is lexed, and `links()` gives the link definitions of the blocks
// closed before it.
//
// While one line goes on, `head(tail)` gives where its head ends now (0 when it has none: the
// line does not start a paragraph), and `split(lines, tail, headEnd)` lexes the complete lines
// before it with the stand-in in its place: {tokens, text, rest, headEnd}, where `text` is what
// was lexed, `tokens` its blocks (the last one the stand-in's paragraph), `rest` the inline
// tokens of the line after its head and `headEnd` where the head ends (it may have grown over
// marks); or null when the line is not a paragraph of its own there. `current` is the head:
// {id, html, added}, the HTML of `tail`'s first `headEnd` characters, what it gained since
// `update()`, and an id that stays while the same line goes on. `lineEnded()` forgets it.
export function createGrowingParagraph(markdown, { lex, links }) {
  let growing = null; // {id, scanned, headEnd, frozen, html, added (this update)}
  let paragraphs = 0;

  const options = () => ({ ...markdown.defaults });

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

  function split(lines, tail, headEnd) {
    if (lines !== "" && !BLANK_LINE_END.test(lines)) return null;
    const text = lines + STAND_IN;
    const tokens = lex(text);
    const last = tokens.at(-1);
    if (last?.type !== "paragraph" || last.raw !== STAND_IN) return null;
    const inline = (from) => {
      const lexer = new markdown.Lexer(options());
      Object.assign(lexer.tokens.links, links(), tokens.links);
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
    return { tokens, text, rest, headEnd };
  }

  return {
    head: plainHead,
    split,
    // A new update of the same line begins.
    update() {
      if (growing !== null) growing.added = "";
    },
    lineEnded() {
      growing = null;
    },
    get current() {
      return growing;
    },
  };
}
