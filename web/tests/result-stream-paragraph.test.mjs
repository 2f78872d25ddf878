// The head of a growing last paragraph, on its own: the head's HTML and the rest parsed after it
// are the line's HTML at every prefix, the head only grows while the line goes on, and a long
// line of plain words and complete marks is nearly all head.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Marked } from "marked";
import { createGrowingParagraph } from "../src/result/stream-paragraph.js";

const markdown = new Marked({ gfm: true, breaks: true, async: false });
const options = () => ({ ...markdown.defaults });

function part() {
  const lex = (src) => new markdown.Lexer(options()).lex(src);
  return createGrowingParagraph(markdown, { lex, links: () => ({}) });
}

// Grows `line` after the complete `lines`, one to seven characters at a time; checks every
// prefix and gives the last head's end.
function grow(lines, line) {
  const paragraph = part();
  const steps = [1, 3, 7, 2, 5];
  let id = null;
  let headEnd = 0;
  let html = "";
  for (let end = 0, i = 0; end < line.length; i++) {
    end = Math.min(line.length, end + steps[i % steps.length]);
    const tail = line.slice(0, end);
    paragraph.update();
    let at = paragraph.head(tail);
    const split = at > 0 ? paragraph.split(lines, tail, at) : null;
    if (split === null) continue;
    at = split.headEnd;
    const head = paragraph.current;
    const label = JSON.stringify(lines + tail);
    assert.ok(at >= headEnd, `the head only grows: ${label}`);
    assert.equal(head.html, html + head.added, `the head grows by what it gained: ${label}`);
    if (id !== null) assert.equal(head.id, id, label);
    id = head.id;
    headEnd = at;
    html = head.html;
    assert.equal(split.text, `${lines}x`);
    const before = markdown.Parser.parse(split.tokens.slice(0, -1), options());
    const rest = markdown.Parser.parseInline(split.rest, options());
    assert.equal(`${before}<p>${head.html}${rest}</p>\n`, markdown.parse(lines + tail.trimEnd()), label);
    assert.equal(head.html, markdown.parseInline(tail.slice(0, at)), label);
  }
  return headEnd;
}

const LINES = [
  "Plain words go on and on, \"quoted\" and it's fine; 42 (more) of them here",
  "Words with **bold words** and *emphasis* and `code()` and [a link](https://l.example/p) go on",
  "Words then **bold that is never closed and more words after it",
  "Words, an address www.site.example/x and https://a.example/b and more words",
  "Words, raw <b>html</b> and an e-mail mail@example.org and & more words",
  "Words *a *b* c* and `a``b` and **a *b* c** and ~~gone~~ and \\* escaped words",
  "éčų and Ünïcödé words with a\u00a0no-break space and more words",
];

test("the head and the rest after it render as the whole line at every prefix", () => {
  for (const lines of ["", "# Title\n\n", "- item\n\n", "Para.\n\n", "[ref]: https://r.example\n\n"]) {
    for (const line of LINES) grow(lines, line);
  }
});

test("a long line of plain words and complete marks is nearly all head", () => {
  const unit = "Words go on with **bold** and *em* and `code` and [a link](https://l.example/p), ";
  const line = unit.repeat(60);
  const headEnd = grow("# Title\n\n", line);
  // What is parsed again at each update is less than the last of the sixty parts.
  assert.ok(headEnd > line.length - unit.length, `head ${headEnd} of ${line.length}`);
  // A mark still open holds the head at its start.
  const open = "Plain words then **open bold ".concat("words ".repeat(50));
  assert.equal(grow("", open), "Plain words then ".length);
});

test("a line that is no paragraph of its own there has no head", () => {
  const cases = [
    ["", "- an item, not a paragraph"],
    ["", "# a heading"],
    ["", "1 and 2 start with a digit"],
    ["Para.\n", "a lazy continuation of it"],
    ["```\ncode\n\n", "Inside an open fence"],
    ["- item\n", "continues the item"],
  ];
  for (const [lines, tail] of cases) {
    const paragraph = part();
    const at = paragraph.head(tail);
    const split = at > 0 ? paragraph.split(lines, tail, at) : null;
    assert.equal(split, null, JSON.stringify(lines + tail));
  }
});

test("a new line is a new paragraph: its head starts over with another id", () => {
  const paragraph = part();
  paragraph.head("Some line texts more");
  const first = paragraph.current.id;
  assert.equal(paragraph.current.html, "Some line texts ");
  paragraph.lineEnded();
  assert.equal(paragraph.current, null);
  paragraph.update();
  paragraph.head("Second line more");
  assert.notEqual(paragraph.current.id, first);
  assert.equal(paragraph.current.html, "Second line ");
});
