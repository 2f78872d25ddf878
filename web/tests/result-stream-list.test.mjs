// The kept items of a growing last list, on their own: put together with the rest of the list
// they are the whole list's HTML at every prefix, the kept items are not lexed again, and a
// list that turns loose has its kept items rendered again.
import assert from "node:assert/strict";
import { test } from "node:test";
import { Marked } from "marked";
import { createKeptList } from "../src/result/stream-list.js";

const markdown = new Marked({ gfm: true, breaks: true, async: false });

// Follows the text's prefixes as the open part of an answer, in steps of 1 to 7 characters;
// gives how often the kept items were handed out anew, how many were kept and how many
// characters were lexed.
function follow(text) {
  let lexed = 0;
  const lex = (src) => {
    lexed += src.length;
    return new markdown.Lexer({ ...markdown.defaults }).lex(src);
  };
  const list = createKeptList(markdown, lex);
  const steps = [1, 3, 7, 2, 5];
  let items = [];
  let fresh = 0;
  let kept = 0;
  let updates = 0;
  for (let end = 0, i = 0; end < text.length; i++, updates++) {
    end = Math.min(text.length, end + steps[i % steps.length]);
    const open = text.slice(0, end).trimEnd();
    const tokens = list.lex(open);
    list.keep(tokens);
    let html;
    if (list.kept) {
      const shown = list.open(tokens[0]);
      if (shown.fresh) {
        items = [];
        fresh++;
      }
      items.push(...shown.added);
      kept += shown.added.length;
      html = shown.tags.open + items.join("") + shown.rest + shown.tags.close;
    } else {
      html = markdown.Parser.parse(tokens, { ...markdown.defaults });
    }
    assert.equal(html, markdown.parse(open), JSON.stringify(open));
  }
  return { fresh, kept, lexed, updates };
}

const items = (n, from = 0, bullet = "-") =>
  Array.from({ length: n }, (_, i) => `${bullet} item ${from + i} with **bold** and \`code\`\n`).join("");

test("kept items and the rest of the list render as the whole list at every prefix", () => {
  const lists = [
    items(40),
    items(12, 0, "*"),
    Array.from({ length: 15 }, (_, i) => `${i + 3}. step ${i}\n`).join(""),
    `${items(6)}    - nested\n    - more nested\n${items(6, 6)}`,
    `${items(6)}  lazy continuation\n${items(6, 6)}`,
    `${items(8)}- [ ] a task\n- [x] done\n${items(4, 8)}`,
    `${items(6)}- <b>raw</b> html\n${items(4, 6)}`,
    `${items(6)}* another bullet, another list\n${items(3, 6)}`,
  ];
  for (const text of lists) {
    const { kept } = follow(text);
    assert.ok(kept > 0, `nothing kept of ${JSON.stringify(text.slice(0, 40))}`);
  }
});

test("kept items are not lexed again, so a long list costs in proportion to its length", () => {
  const text = items(150);
  const { kept, lexed, updates } = follow(text);
  assert.ok(kept >= 140, `items kept: ${kept}`);
  // Each update lexes the items not kept (the last two or three), not the whole list, which
  // would be about 75 items on average here.
  const item = items(1).length;
  assert.ok(lexed < updates * 4 * item, `lexed ${lexed} in ${updates} updates`);
});

test("a list that turns loose has its kept items rendered again, and stays right", () => {
  for (const text of [
    `${items(10)}\n${items(4, 10)}`,
    `${items(8)}- an item\n\n  with a second paragraph\n${items(3, 8)}`,
  ]) {
    const { fresh } = follow(text);
    assert.ok(fresh >= 2, `handed out anew ${fresh} times`);
  }
});

test("nothing is kept of a list that is not the open part's only block, or is short", () => {
  const lex = (src) => new markdown.Lexer({ ...markdown.defaults }).lex(src);
  for (const open of [`${items(6)}\nA paragraph after it.`, "Intro.\n\n- a\n- b\n- c\n- d", "- a\n- b", "Text"]) {
    const list = createKeptList(markdown, lex);
    list.keep(list.lex(open));
    assert.equal(list.kept, false, open);
  }
  // Kept, then the open part turns out to be more than the list: dropped.
  const list = createKeptList(markdown, lex);
  list.keep(list.lex(items(6)));
  assert.equal(list.kept, true);
  list.keep(list.lex(`${items(6)}\nAfter.`));
  assert.equal(list.kept, false);
});
