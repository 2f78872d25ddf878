// The streaming readers show what the whole-text parsers give, whatever the chunking, and
// their work grows linearly with the answer.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Marked } from "marked";
import { splitEventLine, splitReplyDraft } from "../src/result/formats.js";
import {
  createBlockSplitter,
  createMarkdownStream,
  createPlainStream,
  createReplyStream,
} from "../src/result/stream.js";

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

const REPLIES = [
  "CHECK: Which date?\nCHECK: Which room?\n\nDRAFT: Hello Ann,\n\nThanks for the note.\nBest, Bo\n",
  "CHECK: Only one\nDRAFT:\n\n  Hi,\nbody\n",
  "\nCHECK: inside the draft\nDRAFT: x\n",
  "Just a draft\nCHECK: stays in it\n",
  "DRAFT: hello\n",
  "CHECK:\n\n   \nDRAFT  not a marker\n",
];

test("replies: checks and draft match at every line end and only grow in between", () => {
  for (const answer of REPLIES) {
    const stream = createReplyStream();
    const checks = [];
    let draft = "";
    const final = splitReplyDraft(answer);
    for (const prefix of prefixes(answer)) {
      const got = stream.update(prefix);
      checks.push(...got.checks);
      draft += got.draft;
      assert.ok(final.draft.trim().startsWith(draft), JSON.stringify([prefix, draft]));
      assert.deepEqual(checks, final.checks.slice(0, checks.length), JSON.stringify(prefix));
      if (prefix.endsWith("\n")) {
        const whole = splitReplyDraft(prefix);
        assert.deepEqual(checks, whole.checks, JSON.stringify(prefix));
        assert.equal(draft, whole.draft.trim(), JSON.stringify(prefix));
      }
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
const html = (source) => markdown.parse(source).replace(/>\s+</g, "><").trim();

function streamMarkdown(answer, options) {
  const stream = createMarkdownStream(options);
  const blocks = [];
  let rest = "";
  let rendered = 0;
  const check = [];
  for (const prefix of prefixes(answer)) {
    const got = stream.update(prefix);
    blocks.push(...got.blocks);
    rendered += got.blocks.reduce((n, b) => n + b.length, 0);
    if (got.rest !== null) {
      rest = got.rest;
      rendered += rest.length;
    }
    check.push([prefix, [...blocks, rest].join("\n")]);
  }
  return { blocks, rest, rendered, check };
}

test("Markdown blocks cut at blank lines put together the body and render like it", () => {
  const { blocks, rest, check } = streamMarkdown(MARKDOWN, { limit: 1 << 20 });
  for (const [prefix, source] of check) {
    assert.equal(source.trimEnd(), splitEventLine(prefix, false).body, JSON.stringify(prefix));
  }
  assert.ok(blocks.length >= 6, `blocks: ${blocks.length}`);
  // Each block is whole Markdown: rendering them one by one gives the whole answer's HTML.
  const pieces = [...blocks, rest].map(html).join("");
  assert.equal(pieces, html(splitEventLine(MARKDOWN, true).body));
  assert.ok(
    blocks.some((b) => b.includes("const x = 1;\n\nconst y = 2;")),
    "the fence stays whole",
  );
});

test("a long code block is closed and opened again, losing nothing", () => {
  const code = Array.from({ length: 400 }, (_, i) => `line ${i} of code`).join("\n");
  const answer = `Intro.\n\n~~~~python\n${code}\n~~~~\n\nAfter.\n`;
  const { blocks, rest } = streamMarkdown(answer, { limit: 512 });
  const all = [...blocks, rest];
  assert.ok(blocks.length > 5);
  let lines = [];
  for (const block of all) {
    const fences = block.split("\n").filter((l) => l.startsWith("~~~~")).length;
    assert.equal(fences % 2, 0, `open fence in ${JSON.stringify(block.slice(0, 60))}`);
    lines = lines.concat(block.split("\n").filter((l) => l.startsWith("line ")));
  }
  assert.deepEqual(lines, code.split("\n"));
});

test("rendering while streaming stays linear in the answer's length", () => {
  const paragraph = "Some words of an answer that goes on, **with** marks and `code`. ";
  const shapes = {
    paragraphs: (n) =>
      Array.from({ length: n }, (_, i) => `${paragraph.repeat(3)}${i}\n\n`).join(""),
    "one list": (n) =>
      Array.from({ length: 3 * n }, (_, i) => `- item ${i}: ${paragraph}\n`).join(""),
    "one code block": (n) =>
      "```\n" +
      Array.from({ length: 3 * n }, (_, i) => `code ${i} ${paragraph}\n`).join("") +
      "```\n",
    "one line": (n) => paragraph.repeat(3 * n),
    "one table": (n) =>
      "| a | b |\n|---|---|\n" +
      Array.from({ length: 3 * n }, (_, i) => `| ${i} | ${paragraph} |\n`).join(""),
  };
  // Twice the answer costs about twice the work; a whole re-render per update would cost four
  // times as much.
  for (const [shape, make] of Object.entries(shapes)) {
    const work = (n) => streamMarkdown(make(n), { limit: 2048 }).rendered;
    const ratio = work(400) / work(200);
    assert.ok(ratio < 2.6, `${shape}: twice the length costs ${ratio.toFixed(2)} times the work`);
  }
});

test("the splitter cuts a long paragraph run only before a line that can start a block", () => {
  const splitter = createBlockSplitter({ limit: 10 });
  for (const line of [
    "first line long",
    "| a | b |",
    "| 1 | 2 |",
    "===",
    "second line",
    "  indented",
  ]) {
    splitter.push(line);
  }
  const { blocks, rest } = splitter.take("");
  assert.deepEqual(blocks, ["first line long\n| a | b |\n| 1 | 2 |\n==="]);
  assert.equal(rest, "second line\n  indented");
});
