#!/usr/bin/env node
// The finished HTML of a Markdown answer in the order its parts become complete, for the bare
// web view of the benchmark (bench/answer_streaming.cpp), which adds them to its page at the
// pace the answer streams: what the engine pays for the finished Markdown's elements as they
// grow, without the page's parser or sanitiser. Parsed once, whole, by the page's parser.
//
//   node web/bench/blocks.mjs FILE
//
// Prints one line per part: the offset in the answer where it is complete, "block" (a new
// element after the others) or "into" (added at the end of the last element: the next item of
// a list, the next inline part of a paragraph), and its HTML as a JSON string.
import { readFileSync } from "node:fs";
import { createMarkdown } from "../src/result/markdown.js";

const markdown = createMarkdown();
const text = readFileSync(process.argv[2], "utf8");
const options = { ...markdown.defaults };
const out = [];
const part = (end, kind, html) => out.push(`${end} ${kind} ${JSON.stringify(html)}`);

let at = 0;
for (const token of markdown.lexer(text)) {
  const start = at;
  at += token.raw.length;
  if (token.type === "space" || token.type === "def") continue;
  if (token.type === "list" && token.items.length > 1) {
    // Each item as it ends, into the list's element.
    const html = (items) => markdown.Parser.parse([{ ...token, items }], options);
    const [open, close] = html([]).split(/(?<=\n)/);
    let end = start;
    token.items.forEach((item, i) => {
      end += item.raw.length;
      const li = html([item]).slice(open.length, -close.length);
      if (i === 0) part(end, "block", open + li + close);
      else part(end, "into", li);
    });
  } else if (token.type === "paragraph" && token.tokens.length > 1) {
    // Each inline part as it ends, into the paragraph's element.
    let end = start;
    token.tokens.forEach((inline, i) => {
      end += inline.raw.length;
      const html = markdown.Parser.parseInline([inline], options);
      if (i === 0) part(end, "block", `<p>${html}</p>\n`);
      else part(end, "into", html);
    });
  } else {
    part(at, "block", markdown.Parser.parse([token], options));
  }
}
process.stdout.write(out.join("\n") + "\n");
