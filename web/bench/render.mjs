#!/usr/bin/env node
// What rendering a long streamed answer costs per chunk: the result view's streaming readers
// (closed blocks of Markdown kept, only the open last block parsed again, see
// src/result/stream.js) against parsing the whole answer again at every chunk. Sanitising and the page's own work need a browser and are
// not part of these figures; they follow the same amounts of text as the Markdown parse.
// Then answers shaped like a model's (shapes.mjs) in pieces of 20 to 200 bytes, rendered once per
// 6.6 KB as a page keeping up with 400 KB/s at 60 frames a second would, with the page's own
// parser: the time of all updates and the characters lexed as blocks, per shape and size.
// Then what a finished proofreading costs at each full render of the result view: the word
// difference of an 8,000-word answer, against unrelated texts (the worst case) and with one
// word in 50 corrected. Prints figures only.
//
//   node web/bench/render.mjs [--smoke] [--size BYTES] [--chunk BYTES]
import { performance } from "node:perf_hooks";
import { Marked } from "marked";
import { splitEventLine, wordDiff } from "../src/result/formats.js";
import { createMarkdown } from "../src/result/markdown.js";
import { createMarkdownStream, createPlainStream } from "../src/result/stream.js";
import { SHAPES, answer as shapedAnswer, pieces as shapedPieces } from "./shapes.mjs";

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const smoke = args.includes("--smoke");
const size = option("--size", smoke ? 12_000 : 100_000);
const chunkSize = option("--chunk", 40);

const markdown = new Marked({ gfm: true, breaks: true, async: false });

// A Markdown answer of headings, paragraphs, lists, a table and code, repeated to the size.
function answer(bytes) {
  const section = (i) =>
    `## Part ${i}\n\nThe answer goes on with **bold** words, *emphasis*, \`code\` and a [link](https://example.org/${i}).\n` +
    "A second line of the same paragraph, broken by a single line feed.\n\n" +
    `- point one of ${i}\n- point two, a little longer than the first\n  - a nested point\n\n` +
    `| key | value |\n|---|---|\n| a${i} | ${i * 7} |\n| b${i} | ${i * 11} |\n\n` +
    "```js\nconst total = items.reduce((sum, x) => sum + x, 0);\n\nconsole.log(total);\n```\n\n";
  let text = "";
  for (let i = 1; text.length < bytes; i++) text += section(i);
  return text.slice(0, bytes);
}

function chunks(text, size) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out;
}

// Renders every prefix as the view would between two frames; returns per-chunk times in ms and
// the characters handed to the parser.
function measure(pieces, render) {
  const times = [];
  let text = "";
  let parsed = 0;
  for (const piece of pieces) {
    text += piece;
    const t0 = performance.now();
    parsed += render(text);
    times.push(performance.now() - t0);
  }
  return { times, parsed };
}

// A Markdown stream with `parser`'s rules, and the characters it has lexed as blocks so far.
function countingStream(parser) {
  let lexed = 0;
  class Lexer extends parser.Lexer {
    lex(src) {
      lexed += src.length;
      return super.lex(src);
    }
  }
  const stream = createMarkdownStream({ defaults: parser.defaults, Lexer, Parser: parser.Parser });
  return { stream, lexed: () => lexed };
}

function streaming() {
  const { stream, lexed } = countingStream(markdown);
  return (text) => {
    const before = lexed();
    stream.update(text);
    return lexed() - before;
  };
}

function wholeText() {
  return (text) => {
    const { body } = splitEventLine(text, false);
    markdown.parse(body);
    return body.length;
  };
}

function plainStreaming() {
  const stream = createPlainStream();
  return (text) => stream.update(text).length;
}

const ms = (x) => x.toFixed(3).padStart(9);
function report(name, { times, parsed }, total) {
  const tenth = Math.max(1, Math.floor(times.length / 10));
  const mean = (a) => a.reduce((s, x) => s + x, 0) / a.length;
  const sum = times.reduce((s, x) => s + x, 0);
  console.log(
    `${name.padEnd(26)} total ${ms(sum)} ms  per chunk: first tenth ${ms(mean(times.slice(0, tenth)))}` +
      `  last tenth ${ms(mean(times.slice(-tenth)))}  worst ${ms(Math.max(...times))} ms` +
      `  parsed ${(parsed / total).toFixed(1)}× the answer`,
  );
}

const text = answer(size);
const pieces = chunks(text, chunkSize);
console.log(`answer ${text.length} bytes in ${pieces.length} chunks of ${chunkSize} bytes`);
// One untimed pass warms the parser up.
measure(chunks(answer(4000), chunkSize), streaming());
report("Markdown, streaming", measure(pieces, streaming()), text.length);
report("Markdown, whole each chunk", measure(pieces, wholeText()), text.length);
report("plain, streaming", measure(pieces, plainStreaming()), text.length);

// The shapes, streamed with the page's parser; sizes in KB.
const page = createMarkdown();
function shaped(shape, size) {
  const { stream, lexed } = countingStream(page);
  const text = shapedAnswer(shape, size * 1000, 5);
  let so = "";
  let next = 6600;
  const t0 = performance.now();
  for (const piece of shapedPieces(text, 20, 200, 1)) {
    so += piece;
    if (so.length >= next || so.length === text.length) {
      stream.update(so);
      next += 6600;
    }
  }
  return { ms: performance.now() - t0, lexed: lexed() / text.length };
}
shaped("sections", 20); // warms the parser up
for (const shape of SHAPES) {
  const line = (smoke ? [20] : [20, 60, 200]).map((size) => {
    const { ms: t, lexed } = shaped(shape, size);
    return `${size} KB ${ms(t)} ms (blocks lexed ${lexed.toFixed(1)}×)`;
  });
  console.log(`${`${shape}, streamed`.padEnd(26)} ${line.join("   ")}`);
}

// `n` words drawn from a list of 5,000, the same for the same seed.
function words(n, seed) {
  const out = [];
  let s = seed;
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    out.push(`w${(s % 5000).toString(36)}`);
  }
  return out.join(" ");
}

// The view renders a finished run in full again at every later event (a note, "Maybe later").
function proofreading(name, source, corrected, renders = 3) {
  const times = [];
  let marked = null;
  for (let i = 0; i < renders; i++) {
    const t0 = performance.now();
    const parts = wordDiff(source, corrected);
    times.push(performance.now() - t0);
    marked = parts !== null;
  }
  const later = times.slice(1).reduce((a, b) => Math.max(a, b), 0);
  console.log(
    `${name.padEnd(34)} first render ${ms(times[0])} ms  later renders ${ms(later)} ms` +
      `  ${marked ? "marked" : "shown without marks"}`,
  );
}

const WORDS = 8000;
const source = words(WORDS, 1);
const fixed = source
  .split(" ")
  .map((w, i) => (i % 50 === 0 ? `${w}x` : w))
  .join(" ");
console.log(`proofreading answers of ${WORDS} words`);
proofreading("proofreading, unrelated texts", source, words(WORDS, 2));
proofreading("proofreading, one word in 50 fixed", source, fixed);
