// The page's Markdown parser: GitHub-flavoured, single line breaks as breaks, made fast enough
// for the page's script engine without changing what it makes of any text.
import { Marked } from "marked";
import { rewriteRules } from "./regex-jit.js";

// The rules are the library's own, shared by every parser of the page: rewritten once.
let rulesRewritten = false;
function rewriteLibraryRules(Lexer) {
  if (rulesRewritten) return;
  rulesRewritten = true;
  const { block, inline } = Lexer.rules;
  for (const set of [...Object.values(block), ...Object.values(inline)]) rewriteRules(set);
  rewriteRules(new Lexer({}).tokenizer.rules.other);
}

// A heading underlined with "=" or "-" is tried at the start of every block, and its rule walks
// the text one character at a time through a repeated group, which the engine runs at about
// 30 µs a character however it is written. The underline has to stand on a line of its own
// before the block's first blank line, which is cheap to look for: without one the rule cannot
// match, and it is not tried (a tokenizer that gives nothing; false lets the library's own
// rule decide).
const BLANK_LINE = /\n\s*\n/;
const UNDERLINE = /\n {0,3}(?:=+|-+) *(?:\n|$)/;
function mayBeUnderlinedHeading(src) {
  const blank = src.search(BLANK_LINE);
  return UNDERLINE.test(blank === -1 ? src : src.slice(0, blank + 1));
}

export function createMarkdown() {
  const markdown = new Marked({ gfm: true, breaks: true, async: false });
  rewriteLibraryRules(markdown.Lexer);
  markdown.use({
    tokenizer: {
      lheading(src) {
        return mayBeUnderlinedHeading(src) ? false : undefined;
      },
    },
  });
  return markdown;
}
