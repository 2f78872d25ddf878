// The streaming readers show what the whole-text parsers give, whatever the chunking, and
// their work grows linearly with the answer (for a single block, with that block's size).
import assert from "node:assert/strict";
import { test } from "node:test";
import { Marked } from "marked";
import { splitEventLine } from "../src/result/formats.js";
import { SHAPES, answer as shaped, pieces } from "../bench/shapes.mjs";
import { createLineReader, createMarkdownStream, createPlainStream } from "../src/result/stream.js";

// Every prefix of the text in growing steps of 1 to 7 characters (a fixed pattern).
function* prefixes(text) {
  const steps = [1, 3, 7, 2, 5];
  for (let end = 0, i = 0; end < text.length; i++) {
    end = Math.min(text.length, end + steps[i % steps.length]);
    yield text.slice(0, end);
  }
}

const EVENT = '{"title":"Call","start":"2025-03-14T09:30","end":null,"allDay":false,"location":""}';
const PLAIN_ANSWERS = [
  "  \n\nOne sentence   with   spaces.  \n\n  Second line.\n\n",
  `Summary first.\nEVENT: ${EVENT}\nAfter the event.\nEVEN so, more.\nEV`,
  `EVENT: ${EVENT}\n\nBody after a leading event.`,
  "E\nEV\nEVENT\nEVENTS\n  EVENT: {}\nend",
  "Line with trailing blanks   \n   \n\t\nnext",
  "",
];

test("lines read from the added pieces are the lines of the whole text", () => {
  const text = "one\r\ntwo\n\nthree \u00e9\n\n\nfour\rfive\nsix";
  for (const size of [1, 2, 3, 4, 7, 100]) {
    const whole = createLineReader();
    const added = createLineReader();
    const mixed = createLineReader();
    let complete = 0;
    for (let at = 0; at < text.length; at += size) {
      const piece = text.slice(at, at + size);
      const soFar = text.slice(0, at + size);
      const lines = soFar.split("\n");
      const expected = { lines: lines.slice(complete, -1), tail: lines.at(-1) };
      complete = lines.length - 1;
      assert.deepEqual(whole.read(soFar), expected, `the whole text, pieces of ${size}`);
      assert.deepEqual(added.add(piece), expected, `pieces of ${size}`);
      // The two ways may take turns.
      const got = (at / size) % 2 === 0 ? mixed.add(piece) : mixed.read(soFar);
      assert.deepEqual(got, expected, `pieces of ${size}, taking turns`);
    }
    assert.deepEqual(added.add(""), { lines: [], tail: "six" });
  }
});

test("plain answers: every prefix shows the body without its event lines", () => {
  for (const answer of PLAIN_ANSWERS) {
    const stream = createPlainStream();
    let shown = "";
    for (const prefix of prefixes(answer)) {
      shown += stream.update(prefix);
      assert.equal(shown, splitEventLine(prefix, false).body, JSON.stringify(prefix));
    }
  }
});

const MARKDOWN = `
# Title

A paragraph
with a line break and **bold** text.

- one
- two
  - nested

1. first
2. second

| a | b |
|---|---|
| 1 | 2 |

EVENT: ${EVENT}

\`\`\`js
const x = 1;

const y = 2;
\`\`\`

> a quote
> more

Closing words.
`;

const markdown = new Marked({ gfm: true, breaks: true, async: false });

// A Marked look-alike for the stream that counts the characters it lexes: whole texts, and
// inline texts lexed on their own.
function counting() {
  const counter = { lexed: 0 };
  class Lexer extends markdown.Lexer {
    lex(src) {
      this.inBlocks = true;
      counter.lexed += src.length;
      return super.lex(src);
    }
    inlineTokens(src, tokens) {
      if (!this.inBlocks && !this.inInline) counter.lexed += src.length;
      const outer = this.inInline;
      this.inInline = true;
      try {
        return super.inlineTokens(src, tokens);
      } finally {
        this.inInline = outer;
      }
    }
  }
  return { counter, markdown: { defaults: markdown.defaults, Lexer, Parser: markdown.Parser } };
}

// Streams the answer; after every prefix the kept blocks and the open rest, put together, must
// be the HTML of the whole body so far. Gives the blocks closed and the characters lexed.
function streamMarkdown(answer, selfContained, steps = prefixes(answer)) {
  const { counter, markdown: m } = counting();
  const stream = createMarkdownStream(m, selfContained ? { selfContained } : {});
  let closed = [];
  let items = [];
  let count = 0;
  let listed = 0;
  for (const prefix of steps) {
    const got = stream.update(prefix);
    if (got.reset) closed = [];
    closed.push(...got.closed);
    count += got.closed.length;
    let open = got.open;
    if (got.list) {
      if (got.list.fresh) items = [];
      items.push(...got.list.added);
      listed += got.list.added.length;
      open = got.list.tags.open + items.join("") + got.list.rest + got.list.tags.close;
    }
    const whole = markdown.parse(splitEventLine(prefix, false).body);
    assert.equal(closed.join("") + open, whole, JSON.stringify(prefix));
  }
  return { closed: count, listed, lexed: counter.lexed };
}

test("Markdown: kept blocks and the open rest render as the whole body at every prefix", () => {
  const { closed } = streamMarkdown(MARKDOWN);
  assert.ok(closed >= 6, `blocks closed: ${closed}`);
});

test("Markdown: a list, a fence and a table that grow across blank lines stay one block", () => {
  const answer =
    "- a\n\n- b\n\n  more of b\n\n- c\n\n```\none\n\n\ntwo\n```\n\n    code\n\n    more code\n\n" +
    "| a |\n|---|\n| 1 |\n| 2 |\n\nend\n";
  streamMarkdown(answer);
});

test("Markdown: a link definition after its use renders the use as a link from then on", () => {
  const { closed } = streamMarkdown("See [docs].\n\nMore.\n\n[docs]: https://docs.example/a\n\nEnd.\n");
  assert.ok(closed >= 2);
});

test("Markdown: raw HTML that is not self-contained keeps the blocks after it open", () => {
  // A stand-in for the sanitiser's check: an open <div> swallows what follows.
  const opened = (html) => (html.match(/<div>/g) ?? []).length === (html.match(/<\/div>/g) ?? []).length;
  const seen = [];
  streamMarkdown("<div>\n\nin\n\n</div>\n\nout\n\nend\n", (html) => {
    seen.push(html);
    return opened(html);
  });
  assert.ok(seen.some((html) => !opened(html)), "an open element was looked at");
});

// An element left open early (a tag never closed) made every cut after it looked at again at
// every update: hundreds of renders and sanitisings of the whole answer each time.
test("Markdown: raw HTML left open early is looked at once an update, however many blocks follow", () => {
  // A stand-in for the sanitiser's check: an open <b> takes in what follows.
  const count = (html, tag) => (html.match(new RegExp(tag, "g")) ?? []).length;
  let looks = 0;
  const selfContained = (html) => {
    looks += 1;
    return count(html, "<b>") === count(html, "</b>");
  };
  const paragraphs = Array.from({ length: 300 }, (_, i) => `Paragraph ${i}.\n\n`).join("");
  const answer = `Before it.\n\n<b>\n\n${paragraphs}`;
  const steps = [...prefixes(answer)];
  const { closed } = streamMarkdown(answer, selfContained, steps);
  assert.ok(looks <= steps.length, `${looks} looks in ${steps.length} updates`);
  // What comes before the open element is closed all the same.
  assert.ok(closed >= 1, `blocks closed: ${closed}`);
});

// Long paragraphs on one line each, the common shape of a streamed answer, with whatever can
// reach across the line: marks, escapes, addresses, raw HTML, entities, quotes, odd blanks,
// after blocks that a following line can still join (a list, a fence, raw HTML).
test("Markdown: a long unfinished line renders as the whole body at every prefix", () => {
  const pieces = [
    "plain words ", "more  words ", "don't ", '"quoted" ', "(brackets) ", "a,b;c. ", "éčų ",
    "**bold** ", "*em ", "_under_ ", "snake_case ", "`code` ", "~~gone~~ ", "\\* ", "a|b ",
    "[link](https://l.example) ", "[ref] ", "![img](x.png) ", "<b>raw</b> ", "<https://a.example> ",
    "www.site.example ", "https://b.example/c ", "ftp://f.example ", "mail@example.org ",
    "&amp; ", "& ", "1 < 2 > 0 ", "\t", "\u00a0", "  ", "wwW.", "x:/", "/y ",
    // Marks that close far on, or next to words, or open and never close.
    "**bold**", "**a**b ", "*a*b ", "**x**, ", "`a``", "`a ", "*a *", "**open ", "** ", "* ",
    "[a](b)c ", "[a](https://x.example/(p)) ", "[a](b \"t\") ", "[a] (b) ", "](c) ", "[x](y ",
    "[**b**](https://u.example) ", "*`c`* ", "***both*** ", "**a *b* c** ", "`**`* ", "x*",
    "[www.a.example](https://b.example) ", "`www.c.example` ", "**https://d.example** ",
  ];
  const befores = [
    "", "# Title\n\n", "- item\n\n", "Para.\n", "```\ncode\n\n", "<div>\n\n", "<!-- c\n\n",
    "[ref]: https://r.example\n\n", "> quote\n\n", "    indented\n\n", "Text\n\n  ",
  ];
  let seed = 11;
  const random = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let round = 0; round < 400; round++) {
    let line = random(3) === 0 ? "" : "Words ";
    for (let i = 0, n = 4 + random(12); i < n; i++) {
      line += random(3) === 0 ? pieces[random(pieces.length)] : "words go on ";
    }
    streamMarkdown(befores[random(befores.length)] + line);
  }
  // Mostly marks that close, now and then one of the others.
  const closing = ["**bold words** ", "*em* ", "`code()` ", "[a link](https://l.example/p) ", "**b**, ", "`c`. "];
  for (let round = 0; round < 300; round++) {
    let line = "Words ";
    for (let i = 0, n = 6 + random(14); i < n; i++) {
      const r = random(10);
      line += r < 4 ? closing[random(closing.length)] : r < 5 ? pieces[random(pieces.length)] : "words go on ";
    }
    streamMarkdown(befores[random(befores.length)] + line);
  }
});

// An e-mail address becomes a link only once its "@" has come: by then the head of the growing
// line must not have taken in the letters before it as plain text.
test("Markdown: an e-mail address in a growing line renders as the whole, character by character", () => {
  for (const line of [
    "Write to me@example.com about it",
    "Words go on, then me@example.com and more words after it",
    "Plain words first.me@example.com then more",
  ]) {
    const steps = [...line].map((_, i) => line.slice(0, i + 1));
    streamMarkdown(line, undefined, steps);
  }
});

// The prefixes that pieces of `min` to `max` bytes give.
function piecewise(text, min, max, seed) {
  const out = [];
  let so = "";
  for (const piece of pieces(text, min, max, seed)) out.push((so += piece));
  return out;
}

test("Markdown: answers shaped like a model's, in pieces of 1 byte to 4 KB, render as the whole", () => {
  for (const shape of SHAPES) {
    for (const [min, max, seed] of [[1, 1, 1], [1, 9, 2], [20, 200, 3], [1000, 4096, 4]]) {
      const text = shaped(shape, min === 1 && max === 1 ? 2500 : 9000, seed);
      streamMarkdown(text, undefined, piecewise(text, min, max, seed));
    }
  }
});

test("Markdown: lists keep their items, and are rendered again once they turn loose", () => {
  const items = (n, from = 0) =>
    Array.from({ length: n }, (_, i) => `- item ${from + i} with **bold** and [a link](https://l.example/${i})\n`).join("");
  const answers = [
    items(30),
    `Intro.\n\n${items(12)}\n${items(3, 12)}`, // a blank line turns the list loose
    `${items(10)}  lazy continuation of the last item\n${items(5, 10)}`,
    `${items(8)}    - nested\n    - more nested\n${items(4, 8)}`,
    `${items(8)}* another bullet starts a new list\n${items(4, 8)}`,
    `${items(8)}\n\nAfter the list.\n\n${items(8)}`,
    `${"1. ordered\n".repeat(9)}10. tenth\n11) other delimiter\n`,
    `3. starts at three\n${"4. next\n".repeat(9)}`,
    `${items(6)}- [ ] a task\n- [x] done\n${items(3)}`,
    `${items(6)}- <b>raw</b> html\n${items(4)}`,
    `${items(6)}- see [ref]\n${items(4)}\n[ref]: https://r.example\n`,
    `${items(6)}- ${"```"}\n  code in an item\n\n  more code\n  ${"```"}\n${items(4)}`,
    `${items(6)}Text\n===\n`,
    `${items(6)}---\n${items(3)}`,
    // A last item after a blank line makes the list loose until it turns out to be a break.
    "* one\n* two\n* three\n\n***\n\nafter",
    `${items(5)}\n- - -\n${items(2)}`,
  ];
  let listed = 0;
  for (const text of answers) for (const seed of [1, 2]) listed += streamMarkdown(text, undefined, piecewise(text, 1, 7 * seed, seed)).listed;
  assert.ok(listed > 100, `list items kept: ${listed}`);
});

// Text that a later line turns into something else: an underlined heading, a table whose
// delimiter row comes later, a list or a fence that opens, a paragraph that a lazy line
// continues, a quote, a link defined after its use.
test("Markdown: text that a later line turns into a heading, a table, a list or code", () => {
  const answers = [
    "A title\nthat goes on\n===\n\nText.",
    "A title\n---\nand text",
    "| a | b |\n| 1 | 2 |\n|---|---|\n",
    "| a | b |\n|---|---|\n| 1 | 2 |\nlazy row\n\nafter",
    "Words\n- a list interrupts\n- it\n",
    "Words\n1. one interrupts\n2. two\n",
    "Words\n2. two does not\n",
    "Before\n```\ncode\n\n\nstill code\n```\nafter",
    "Before\n\n    indented\n\n    more\nafter",
    "> quote\nlazy line\n\n> again\n---",
    "- item\nlazy line\n\n  indented para\n\nout",
    "Uses [d] and [e][d].\n\nMore.\n\n[d]: https://d.example\n\n[e]: https://e.example 'E'\n",
    "<div>\n\n**md**\n\n</div>\n\n***\n\n___",
    "Heading\n# real heading\n#not a heading\n\n##  \n",
  ];
  for (const text of answers) {
    for (const [min, max, seed] of [[1, 1, 1], [1, 5, 2], [3, 40, 3]]) {
      streamMarkdown(text, undefined, piecewise(text, min, max, seed));
    }
  }
});

test("Markdown: the finished answer renders as the whole, its last line complete", () => {
  const texts = ["Words\nEV", "- a\n- b\n- c\n- d\n- e", "Text\n===", `Body\nEVENT: ${EVENT}`, "| a |\n|---|"];
  for (const text of texts) {
    const stream = createMarkdownStream(markdown);
    let closed = [];
    let items = [];
    const take = (got) => {
      if (got.reset) closed = [];
      closed.push(...got.closed);
      if (!got.list) return got.open;
      if (got.list.fresh) items = [];
      items.push(...got.list.added);
      return got.list.tags.open + items.join("") + got.list.rest + got.list.tags.close;
    };
    for (const prefix of prefixes(text)) take(stream.update(prefix));
    const open = take(stream.update(`${text}\n`));
    assert.equal(closed.join("") + open, markdown.parse(splitEventLine(text, true).body), text);
  }
});

test("rendering while streaming stays linear in the answer's length", () => {
  const paragraph = "Some words of an answer that goes on, **with** marks and `code`. ";
  const shapes = {
    paragraphs: (n) =>
      Array.from({ length: n }, (_, i) => `${paragraph.repeat(3)}${i}\n\n`).join(""),
    lists: (n) =>
      Array.from({ length: n }, (_, i) => `- item ${i}: ${paragraph}\n- and one more\n\n${i}\n\n`).join(""),
    "code blocks": (n) =>
      Array.from({ length: n }, (_, i) => "```\n" + `code ${i} ${paragraph}\n\nmore\n` + "```\n\n").join(""),
    tables: (n) =>
      Array.from({ length: n }, (_, i) => `| a | b |\n|---|---|\n| ${i} | ${paragraph} |\n\n`).join(""),
    "one line of plain words": (n) =>
      "## Heading\n\n" + "Plain words of an answer that goes on, \"quoted\". ".repeat(n * 2),
    "one long paragraph with marks": (n) =>
      "Words " + "of an answer with **bold words** and `code()` and [a link](https://l.example/x) go on. ".repeat(n),
    "one long list": (n) =>
      Array.from({ length: n * 2 }, (_, i) => `- item ${i}: some **words** and \`code\`\n`).join(""),
  };
  // Twice the answer costs about twice the work; a whole re-render per update would cost four
  // times as much.
  for (const [shape, make] of Object.entries(shapes)) {
    const work = (n) => {
      const { counter, markdown: m } = counting();
      const stream = createMarkdownStream(m);
      for (const prefix of prefixes(make(n))) stream.update(prefix);
      return counter.lexed;
    };
    const ratio = work(200) / work(100);
    assert.ok(ratio < 2.6, `${shape}: twice the length costs ${ratio.toFixed(2)} times the work`);
  }
});
