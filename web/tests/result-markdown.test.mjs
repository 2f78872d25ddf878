// The page's Markdown parser, with its rules rewritten for the page's script engine, makes of
// every text exactly what the library makes of it as it comes.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { test } from "node:test";
import { SHAPES, answer, random } from "../bench/shapes.mjs";
import { createMarkdown } from "../src/result/markdown.js";
import { withMinimumsWrittenOut } from "../src/result/regex-jit.js";

// The library loaded a second time, as its own module, with rules nobody has touched.
const { Marked: PristineMarked } = createRequire(import.meta.url)("marked");
const pristine = new PristineMarked({ gfm: true, breaks: true, async: false });
const markdown = createMarkdown();

function same(text) {
  assert.equal(markdown.parse(text), pristine.parse(text), JSON.stringify(text));
}

test("rewritten expressions: minimums written out, captures and lookarounds left alone", () => {
  const cases = [
    ["(?:- *){3,}", "(?:- *)(?:- *)(?:- *)(?:- *)*"],
    ["(?:a|b)+?c", "(?:a|b)(?:a|b)*?c"],
    ["(?:x){2,5}", "(?:x)(?:x)(?:x){0,3}"],
    ["(?:(?:a)+b)+", "(?:(?:a)(?:a)*b)(?:(?:a)(?:a)*b)*"],
    ["[(]+\\((?:y)+", "[(]+\\((?:y)(?:y)*"],
    ["[^)](?:z)+", "[^)](?:z)(?:z)*"],
    ["(a)+", "(a)+"],
    ["(?:(a))+", "(?:(a))+"],
    ["(?<n>a)+", "(?<n>a)+"],
    ["(?=a)+", "(?=a)+"],
    ["(?<!a)(?:b)+", "(?<!a)(?:b)(?:b)*"],
    ["(?:a){2}", "(?:a){2}"],
    ["(?:a)*", "(?:a)*"],
  ];
  for (const [from, to] of cases) {
    assert.equal(withMinimumsWrittenOut(from), to, from);
    // What the copy matches is what the original matches.
    for (const s of ["", "a", "aa", "aab", "- - -", "xxxxx", "((yy", "ab", "babb", "zz"]) {
      assert.deepEqual(new RegExp(to).exec(s)?.[0], new RegExp(from).exec(s)?.[0], `${from} on ${s}`);
    }
  }
});

test("answers shaped like a model's render as the library renders them", () => {
  for (const shape of SHAPES) for (const seed of [1, 2, 3]) same(answer(shape, 6000, seed));
});

test("underlined headings, thematic breaks and what stands near them render as before", () => {
  const texts = [
    "Title\n===\n\ntext", "Title\n---\n", "two\nlines\n===", "a\n    ---", "a\n   ---  \nb",
    "a\n\n---\n", "- item\n---\n", "> quote\n---\n", "a\n= = =\n", "a\n-- -\n", "***\n___\n- - -",
    "a\u2028b\n===", "a\r\n===\r\n", "  \n===\n", "a\n\n\n===", "| a | b |\n|---|---|\nc\n---",
    "```\ncode\n```\n===", "a\n - - -\n", "a\n*   *   *\n", "# h\n===\n", "x\n==\n\ny\n--",
    "line\nline\n\t\n===", "text\n\u00a0\n===", "1. one\n2. two\n---", "a\n<div>\n---",
  ];
  for (const text of texts) same(text);
});

// Lines drawn from the pieces that start, end or change blocks, with words between them.
test("random Markdown renders as the library renders it", () => {
  const pieces = [
    "===", "---", "- - -", "***", "___", "# ", "## ", "- ", "* ", "+ ", "1. ", "2) ", "> ", "    ",
    "\t", "```", "~~~", "| a | b |", "|---|---|", "<div>", "</div>", "<!-- x -->", "[r]: https://r.example",
    "[r]", "**b**", "*e*", "_u_", "`c`", "[l](https://l.example)", "www.w.example", "m@e.example",
    "\\", "&amp;", "", " ", "  ", "words", "more words here",
  ];
  const rnd = random(7);
  const pick = () => pieces[Math.floor(rnd() * pieces.length)];
  for (let round = 0; round < 400; round++) {
    const lines = [];
    for (let i = 0, n = 1 + Math.floor(rnd() * 12); i < n; i++) {
      let line = "";
      for (let j = 0, m = Math.floor(rnd() * 4); j < m; j++) line += pick() + (rnd() < 0.5 ? " " : "");
      lines.push(line);
    }
    same(lines.join("\n"));
  }
});
