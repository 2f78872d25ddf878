// A long list, written item by item, is one block until it ends: while it is the last block of
// a growing answer, its items but the last two are kept, and only the rest of the list is lexed
// and rendered again at each update.
//
// Items are cut where the whole list's lexing cuts them, since where an item ends depends only
// on the text from its own bullet on. What the kept items show depends on the whole list only
// through whether it is loose, which a growing list can only become: then they are rendered
// again.
import { hasHtml } from "./tokens.js";

const BLANK_LINE_AT_END = /\n[ \t]*\n[ \t]*$/;
const makesLoose = (item) =>
  BLANK_LINE_AT_END.test(item.raw) ||
  item.tokens.some((t) => t.type === "space" && /\n.*\n/.test(t.raw));

// `markdown` is the parser (its `Parser` and `defaults`); `lex(text)` lexes a text as the open
// part of the answer is lexed (with the link definitions of what was closed before it).
//
// Each update: `lex(open)` lexes the open text (from the first item not kept, while a list is
// kept); `keep(tokens)` looks at the open part's tokens, after the closed blocks went, and keeps
// the items that can no longer change when they are one list; `open(token)` then gives how the
// open list is shown: {fresh, tags, added, rest}, made of `tags.open`, the items of every
// `added` since the last update that was `fresh` (this one included), `rest` and `tags.close`.
// `drop()` forgets the list (the blocks before it were closed, or the text was read again).
export function createKeptList(markdown, lex) {
  let list = null; // {raw, items, loose, ordered, start, links, tags, fresh, added}

  const options = () => ({ ...markdown.defaults });
  const render = (token, items) => markdown.Parser.parse([{ ...token, items }], options());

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

  function keep(tokens) {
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
      const [open, close] = render(token, []).split(/(?<=\n)/);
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
      const html = render(token, [item]);
      return html.slice(list.tags.open.length, html.length - list.tags.close.length);
    });
  }

  // The open list of `token` (the whole list, as `lex` gave it): its tags, the items kept in
  // this update, and the HTML of the items after the kept ones.
  function open(token) {
    const rest = render(token, token.items.slice(list.items.length));
    return {
      fresh: list.fresh,
      tags: list.tags,
      added: list.added,
      rest: rest.slice(list.tags.open.length, rest.length - list.tags.close.length),
    };
  }

  return {
    lex: lexOpen,
    keep,
    open,
    drop() {
      list = null;
    },
    // Whether items of the open part are kept.
    get kept() {
      return list !== null;
    },
  };
}
