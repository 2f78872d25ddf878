// Turning an answer into the result view's content element, by mode. Every text from the model
// enters the page as text, except Markdown, which enters only through DOMPurify.
import DOMPurify from "dompurify";
import { makeElement } from "../shell/index.js";
import {
  VERDICTS,
  checkOf,
  clampRisk,
  emailAnalysisText,
  factCheckText,
  isCheckLine,
  isRecord,
  listOf,
  parseJsonAnswer,
  parseSummaryLine,
  parseVerdictLine,
  parseVerdictLines,
  parseVerdictSummary,
  scamCheckText,
  scamLabel,
  scamRisk,
  splitEventLine,
  splitReplyDraft,
  textOf,
  wordDiff,
} from "./formats.js";
import { createMarkdown } from "./markdown.js";
import {
  createLineReader,
  createMarkdownStream,
  createPlainStream,
  createTrimmedText,
  lineStartKind,
} from "./stream.js";
import { text as t } from "./texts.js";

// ---- Markdown -------------------------------------------------------------------------------

const markdown = createMarkdown();
// Style attributes go too: Markdown makes none, and an answer steered by the text it was given
// could otherwise lay its own look over the window's buttons. So do ids, which could stand in
// for the page's own elements.
const SANITIZE = {
  FORBID_TAGS: ["img", "style", "iframe", "form", "input"],
  FORBID_ATTR: ["style", "id"],
};

// Raw HTML can nest elements without end (thousands of tags opened and never closed): the
// page's engine works out such a tree's text direction, its layout and what it shows at a cost
// that grows with its depth, and one answer of them held the page for good. An element this
// deep in an answer keeps only the text inside it, flat.
const MAX_DEPTH = 32;

// The settings are read once: given at every call, DOMPurify builds its tables of allowed tags
// and attributes again each time, which costs about as much as sanitising a short block.
const purify = DOMPurify();
purify.setConfig(SANITIZE);
// `depth`: how deep the elements of the HTML may go (less than in the answer itself for HTML
// that goes inside one of its elements).
let allowedDepth = MAX_DEPTH;
function sanitize(html, depth = MAX_DEPTH) {
  allowedDepth = depth;
  return purify.sanitize(html);
}

// The page's stylesheet has classes that lay a layer over the whole window or dress a link as
// the main button: of the classes in an answer only those Markdown itself writes stay (the
// language of a fenced code block).
const ANSWER_CLASS = /^language-[\w+#.-]+$/;
purify.addHook("uponSanitizeAttribute", (_node, data) => {
  if (data.attrName !== "class") return;
  const kept = data.attrValue.split(/\s+/).filter((c) => ANSWER_CLASS.test(c));
  if (kept.length === 0) data.keepAttr = false;
  else data.attrValue = kept.join(" ");
});

// Whether an element of the sanitised HTML stands `depth` elements deep.
function standsAt(node, depth) {
  let above = 0;
  for (let up = node.parentNode; up?.nodeType === Node.ELEMENT_NODE; up = up.parentNode) {
    if (up.nodeName === "BODY") return false;
    if (++above === depth - 1) return true;
  }
  return false;
}
purify.addHook("uponSanitizeElement", (node) => {
  if (node.nodeType !== Node.ELEMENT_NODE || !node.firstElementChild) return;
  // The text takes the place of what is inside; the walk goes on into it.
  if (standsAt(node, allowedDepth)) node.textContent = node.textContent;
});

// An answer follows the language of the text it was given, so a block may be in a script
// written right to left: each block takes its direction from its own first letters, and an
// English block beside an Arabic one stays left to right. Set wherever an answer's HTML becomes
// nodes, every rendering of an answer (while it streams, once done, on the browser page) lays it
// out alike. A paragraph inside an item, a quote or a cell goes with it: a block that has a
// direction of its own is not read when the one around it looks for its first letters, which
// would leave an item whose text is all in paragraphs (a loose list) left to right, its marker
// on the wrong side. For that same reason a table, whose cells have directions of their own,
// takes the direction of the first letters of its whole text, so that a table in Arabic puts
// its first column on the right. The directions are set once the nodes are made: an element
// whose direction follows its text looks at its text again at every child put into it.
const OWN_DIRECTION = "p, li, h1, h2, h3, h4, h5, h6, td, th, blockquote, div";
const HOLDS_PARAGRAPHS = new Set(["LI", "TD", "TH", "BLOCKQUOTE"]);
const inert = document.implementation.createHTMLDocument("");
const directionProbe = inert.createElement("p");
directionProbe.dir = "auto";
function directionOfText(text) {
  directionProbe.textContent = text;
  const rtl = directionProbe.matches(":dir(rtl)");
  directionProbe.textContent = "";
  return rtl ? "rtl" : "ltr";
}
function layOutByText(root) {
  for (const el of root.querySelectorAll(OWN_DIRECTION)) {
    if (el.nodeName === "P" && HOLDS_PARAGRAPHS.has(el.parentNode?.nodeName)) {
      el.removeAttribute("dir");
    } else {
      el.setAttribute("dir", "auto");
    }
  }
  for (const table of root.querySelectorAll("table")) {
    table.setAttribute("dir", directionOfText(table.textContent));
  }
}

// A plain answer (or the proofreading of one) is laid out in the direction of its text.
function ownDirection(el) {
  el.dir = "auto";
  return el;
}

// The HTML of a Markdown text, not yet sanitised.
function markdownToHtml(source) {
  try {
    return markdown.parse(source);
  } catch {
    // Whatever the parser could not take is shown as text.
    const p = document.createElement("p");
    p.textContent = source;
    return p.outerHTML;
  }
}

export function renderMarkdown(el, source) {
  el.replaceChildren();
  // One by one: a long answer has more blocks than a call takes arguments.
  for (const node of htmlNodes(markdownToHtml(source))) el.append(node);
}

// The nodes of HTML once sanitised, parsed as the content element's HTML would be (inside a div
// of a document without a window, where nothing loads or runs) and laid out by their text,
// ready to be moved into the page.
function htmlNodes(html, within = "div") {
  if (html === "") return [];
  const holder = inert.createElement(within);
  holder.innerHTML = sanitize(html, within === "div" ? MAX_DEPTH : MAX_DEPTH - 1);
  layOutByText(holder);
  return [...holder.childNodes].map((node) => document.adoptNode(node));
}

// Whether HTML leaves nothing open (an element, a comment, a formatting element the parser
// would carry on) that would take in HTML put after it.
const PROBE = "<table></table><p>x</p>";
function selfContained(html) {
  return sanitize(html + PROBE) === sanitize(html) + sanitize(PROBE);
}

// A Markdown body kept up to date while it streams: the blocks that can no longer change stay,
// the open rest is rendered again at every update. A last paragraph whose head only grew keeps
// its element: what the head gained is added to it and only the rest after it is rendered
// again; a last list keeps its element and the items that can no longer change. Any failure of
// the parser falls back to rendering the whole body, as the finished answer is.
function liveMarkdown(el) {
  const stream = createMarkdownStream(markdown, { selfContained });
  let openNodes = [];
  let last = null; // the open paragraph: {id, before, p, restNodes}
  let whole = false;

  // The open rest from its HTML. The open paragraph (the last element) is made again from its
  // head and its rest, parsed apart, so that later updates can add to the head and replace the
  // rest.
  function renderOpen(open, paragraph) {
    for (const node of openNodes) node.remove();
    openNodes = htmlNodes(open);
    el.append(...openNodes);
    last = null;
    if (!paragraph) return;
    // Raw HTML before it may leave an element open that reaches into it.
    const p = openNodes.findLast((node) => node instanceof Element);
    if (!(p instanceof HTMLParagraphElement)) return;
    if (p.innerHTML !== sanitize(paragraph.headHtml + paragraph.rest, MAX_DEPTH - 1)) return;
    const restNodes = inParagraph(paragraph.rest);
    p.replaceChildren(...inParagraph(paragraph.headHtml), ...restNodes);
    last = { id: paragraph.id, before: paragraph.before, p, restNodes };
  }

  // Inline HTML as the nodes it makes inside a paragraph.
  const inParagraph = (html) => htmlNodes(html, "p");

  // An open list: its element stays, the items kept since the last update go in, and the
  // items after them are made again.
  let openList = null; // {element, restNodes}
  function renderList({ fresh, tags, added, rest }) {
    const tag = tags.open.startsWith("<ol") ? "ol" : "ul";
    if (fresh || openList === null) {
      for (const node of openNodes) node.remove();
      openNodes = htmlNodes(tags.open + tags.close);
      el.append(...openNodes);
      openList = { element: openNodes.find((node) => node instanceof Element), restNodes: [] };
    }
    for (const node of openList.restNodes) node.remove();
    openList.element.append(...htmlNodes(added.join(""), tag));
    openList.restNodes = htmlNodes(rest, tag);
    openList.element.append(...openList.restNodes);
  }

  // The same paragraph, grown: what its head gained goes in after the head, the rest is made
  // again.
  function growParagraph(paragraph) {
    for (const node of last.restNodes) node.remove();
    last.p.append(...inParagraph(paragraph.added));
    last.restNodes = inParagraph(paragraph.rest);
    last.p.append(...last.restNodes);
  }

  // `piece` is what was added to the answer since the last update, `source` the whole answer,
  // read only when the stream cannot follow.
  let seen = 0;
  const update = (piece, source) => {
    seen += piece.length;
    if (!whole) {
      try {
        const { reset, closed, open, paragraph, list } = stream.add(piece);
        if (reset) {
          el.replaceChildren();
          openNodes = [];
          last = null;
          openList = null;
        }
        const grows =
          last !== null &&
          closed.length === 0 &&
          paragraph !== null &&
          paragraph.id === last.id &&
          paragraph.before === last.before;
        if (grows) {
          growParagraph(paragraph);
          return;
        }
        if (closed.length > 0) {
          for (const node of openNodes) node.remove();
          openNodes = [];
        }
        for (const html of closed) el.append(...htmlNodes(html));
        if (list) {
          last = null;
          renderList(closed.length > 0 ? { ...list, fresh: true } : list);
          return;
        }
        openList = null;
        renderOpen(open, paragraph);
        return;
      } catch {
        whole = true;
      }
    }
    renderMarkdown(el, splitEventLine(source(), false).body);
  };
  return {
    update,
    // The finished answer: its last line is complete, so it is no longer held back when it
    // begins like an event line, and what was rendered so far stays. Gives the body, or null
    // when the stream could not follow and the answer has to be rendered whole.
    finish(source) {
      if (whole) return null;
      update(source.slice(seen), () => source);
      // Only a last line that may still become an event line reads otherwise once complete.
      const lastLine = source.slice(source.lastIndexOf("\n") + 1);
      if (lineStartKind(lastLine, "EVENT:") === "maybe") update("\n", () => `${source}\n`);
      return whole ? null : splitEventLine(source, true);
    },
  };
}

// ---- fact check -----------------------------------------------------------------------------

function summaryElement(summary, claims) {
  const warn = claims.some((c) => c.verdict === "MANIPULIACIJA" || c.verdict === "MELAS");
  const el = makeElement("div", warn ? "fact-summary warn" : "fact-summary");
  el.append(makeElement("b", "", `${t.verdictLabel}: `), summary);
  return el;
}

function verdictsElement(claims) {
  const el = makeElement("div", "verdicts");
  for (const tag of VERDICTS) {
    const n = claims.filter((c) => c.verdict === tag).length;
    if (tag === "MANIPULIACIJA" && n === 0) continue;
    let cls = "vd";
    if (tag === "TIESA") cls += " good";
    if ((tag === "MELAS" || tag === "MANIPULIACIJA") && n > 0) cls += " hot";
    const vd = makeElement("div", cls);
    vd.append(makeElement("b", "", String(n)), makeElement("span", "", t.verdict[tag]));
    el.append(vd);
  }
  return el;
}

function claimElement(c) {
  const el = makeElement("div", "claim");
  const body = makeElement("div");
  body.append(makeElement("b", "", c.claim), ` – ${c.why}`);
  el.append(makeElement("div", `l ${c.verdict}`, t.verdict[c.verdict]), body);
  return el;
}

export function renderFactCheck(el, source, done) {
  el.replaceChildren();
  const claims = parseVerdictLines(source, done);
  const summary = parseVerdictSummary(source, done);
  if (summary !== null) el.append(summaryElement(summary, claims));
  el.append(verdictsElement(claims));
  for (const c of claims) el.append(claimElement(c));
  if (done && claims.length === 0 && source.trim() !== "") {
    el.append(makeElement("div", "claim", source.trim()));
  }
  return claims;
}

// ---- e-mail analysis and scam check ---------------------------------------------------------

function kvRow(label, value) {
  const row = makeElement("div", "kv");
  row.append(makeElement("b", "", `${label}: `), value);
  return row;
}

export function renderEmailAnalysis(el, o) {
  el.replaceChildren();
  const from = textOf(o.from);
  const wants = textOf(o.wants);
  const deadline = textOf(o.deadline);
  const tone = textOf(o.tone);
  if (from !== "") el.append(kvRow(t.emailFrom, from));
  if (wants !== "") el.append(kvRow(t.emailWants, wants));
  el.append(
    kvRow(
      t.emailDeadline,
      deadline !== "" ? makeElement("span", "pill danger", deadline) : t.noneGiven,
    ),
  );
  if (tone !== "") el.append(kvRow(t.emailTone, makeElement("span", "pill warn", tone)));
  const actions = listOf(o.actions);
  if (actions.length > 0) {
    const row = makeElement("div", "kv");
    row.append(makeElement("b", "", `${t.emailActions}:`));
    const ul = makeElement("ul");
    for (const a of actions) ul.append(makeElement("li", "", a));
    el.append(row, ul);
  }
}

export function renderScamCheck(el, o) {
  el.replaceChildren();
  const r = clampRisk(scamRisk(o));
  const meter = makeElement("div", r < 40 ? "meter low" : r < 70 ? "meter mid" : "meter");
  const fill = makeElement("i");
  fill.style.width = `${Math.max(4, r)}%`;
  meter.append(fill);
  const scale = makeElement("div", "scale");
  scale.append(
    makeElement("span", "", t.scamSafe),
    makeElement("b", "", `${scamLabel(r)} · ${r} %`),
  );
  el.append(meter, scale);
  const flags = listOf(o.flags);
  if (flags.length > 0) {
    const ul = makeElement("ul");
    for (const f of flags) ul.append(makeElement("li", "", f));
    el.append(ul);
  } else {
    el.append(makeElement("p", "", t.noScamSigns));
  }
  const advice = textOf(o.advice);
  if (advice !== "") {
    const p = makeElement("p");
    p.append(makeElement("b", "", `${t.advice}: `), advice);
    el.append(p);
  }
}

// ---- proofreading ---------------------------------------------------------------------------

// Returns false when the difference was over its bounds: the corrected text then shows as it
// came, without marks.
export function renderWordDiff(el, source, corrected) {
  el.replaceChildren();
  const parts = wordDiff(source, corrected);
  if (parts === null) {
    el.append(makeElement("span", "", corrected));
    return false;
  }
  for (const part of parts) {
    el.append(makeElement(part.added ? "ins" : part.removed ? "del" : "span", "", part.value));
  }
  return true;
}

function fixesPill(count) {
  const pills = makeElement("div", "pills");
  pills.append(
    count > 0
      ? makeElement("span", "pill ok", t.changes(count))
      : makeElement("span", "pill", t.noMistakes),
  );
  return pills;
}

// ---- the mode renderer ----------------------------------------------------------------------

function skeleton(el) {
  for (const width of ["90%", "70%"]) {
    const bar = makeElement("div", "skel");
    bar.style.width = width;
    el.append(bar);
  }
}

function checksElement(checks) {
  const box = makeElement("div", "reply-checks");
  const ul = makeElement("ul");
  for (const c of checks) ul.append(ownDirection(makeElement("li", "", c)));
  box.append(makeElement("b", "", t.decideBeforeSending), ul);
  return box;
}

// Fills the emptied content element from the whole answer; gives the copy text, the fact-check
// claims and, once done, the calendar event.
export function renderModeContent(run, source, done, el) {
  const result = { clean: "", facts: [], event: null };
  switch (run.mode) {
    case "atsakymas": {
      const { checks, draft } = splitReplyDraft(source);
      if (checks.length > 0) el.append(checksElement(checks));
      el.append(ownDirection(makeElement("div", "plain", draft.trim())));
      result.clean = draft.trim();
      break;
    }
    case "faktu_patikra": {
      const claims = renderFactCheck(el, source, done);
      if (done) el.prepend(makeElement("div", "", t.claimsChecked(claims.length)));
      result.facts = claims;
      result.clean = claims.length > 0 ? factCheckText(claims) : source.trim();
      break;
    }
    case "laisko_analize":
    case "scam": {
      if (!done) {
        skeleton(el);
        result.clean = null; // left as it was
        break;
      }
      const value = parseJsonAnswer(source);
      if (!isRecord(value)) {
        ownDirection(el).classList.add("plain");
        el.textContent = source;
        result.clean = source;
      } else if (run.mode === "scam") {
        renderScamCheck(el, value);
        result.clean = scamCheckText(value);
      } else {
        renderEmailAnalysis(el, value);
        result.clean = emailAnalysisText(value);
      }
      break;
    }
    case "istaisyti": {
      ownDirection(el);
      if (!done) {
        el.classList.add("plain");
        el.textContent = source;
      } else {
        const original = typeof run.original === "string" ? run.original.trim() : "";
        if (renderWordDiff(el, original, source.trim())) {
          const count = el.querySelectorAll(":scope > ins, :scope > del").length;
          el.after(fixesPill(count));
        }
      }
      result.clean = source.trim();
      break;
    }
    default: {
      const { body, event } = splitEventLine(source, done);
      if (run.output === "markdown") {
        renderMarkdown(el, body);
      } else {
        ownDirection(el).classList.add("plain");
        el.textContent = body;
      }
      result.clean = body;
      result.event = event;
    }
  }
  return result;
}

// ---- while streaming ------------------------------------------------------------------------

// The index of the complete line that ends the checks at the top of a reply (the length of
// `lines` while they may still go on), as `splitReplyDraft` walks them.
function draftStart(lines) {
  let checks = 0;
  for (let i = 0; i < lines.length; i++) {
    if (isCheckLine(lines[i])) {
      if (checkOf(lines[i]) !== "") checks++;
    } else if (lines[i].trim() !== "" || checks === 0) {
      return i;
    }
  }
  return lines.length;
}

// The content of a run that is still streaming, kept up to date from the growing answer with
// work in proportion to what arrived (see stream.js). `update` takes the whole answer so far
// and, when it has them, the pieces it was joined from, and returns false when it cannot follow
// (the text did not grow from what it saw): the caller then renders from scratch. With the
// pieces, what arrived is taken from them, and the answer (a string the engine joins anew when
// it is read) is not read at all.
export function createLiveContent(run, el) {
  let seen = 0;
  let taken = 0;
  const follow = (apply) => (source, pieces) => {
    if (source.length < seen) return false;
    if (source.length > seen) {
      let added = pieces && pieces.length >= taken ? pieces.slice(taken).join("") : null;
      if (added === null || seen + added.length !== source.length) added = source.slice(seen);
      apply(added, () => source);
    }
    seen = source.length;
    taken = pieces ? pieces.length : 0;
    return true;
  };

  switch (run.mode) {
    case "laisko_analize":
    case "scam":
      skeleton(el);
      return { update: follow(() => {}) };

    case "istaisyti": {
      ownDirection(el).classList.add("plain");
      const node = document.createTextNode("");
      el.append(node);
      return { update: follow((added) => node.appendData(added)) };
    }

    case "atsakymas": {
      // While the checks at the top may still go on, the reply (a few lines) is rendered whole;
      // once a complete line has begun the draft, the checks stay and the draft only grows.
      const reader = createLineReader();
      const head = [];
      let draft = null;
      let draftNode = null;
      return {
        update: follow((added, source) => {
          const { lines, tail } = reader.add(added);
          if (draft === null) {
            head.push(...lines);
            const start = draftStart(head);
            if (start === head.length) {
              el.replaceChildren();
              renderModeContent(run, source(), false, el);
              return;
            }
            const checks = head.slice(0, start).filter(isCheckLine).map(checkOf);
            el.replaceChildren();
            if (checks.some((c) => c !== "")) el.append(checksElement(checks.filter((c) => c)));
            draftNode = document.createTextNode("");
            el.append(ownDirection(makeElement("div", "plain")));
            el.lastChild.append(draftNode);
            draft = createTrimmedText();
            const [first, ...rest] = head.slice(start);
            draft.endLine(first.trim().startsWith("DRAFT:") ? first.trim().slice(6) : first);
            for (const line of rest) draft.endLine(line);
          } else {
            for (const line of lines) draft.endLine(line);
          }
          draft.partLine(tail);
          const more = draft.take();
          if (more !== "") draftNode.appendData(more);
        }),
      };
    }

    case "faktu_patikra": {
      const reader = createLineReader();
      const claims = [];
      let summary = null;
      let summaryEl = null;
      let verdictsEl = verdictsElement(claims);
      el.append(verdictsEl);
      return {
        update: follow((added) => {
          const before = claims.length;
          const hadSummary = summary !== null;
          for (const line of reader.add(added).lines) {
            if (summary === null) summary = parseSummaryLine(line);
            const claim = parseVerdictLine(line);
            if (!claim) continue;
            claims.push(claim);
            el.append(claimElement(claim));
          }
          if (claims.length === before && summary === null) return;
          if (claims.length !== before) {
            const next = verdictsElement(claims);
            verdictsEl.replaceWith(next);
            verdictsEl = next;
          }
          if (summary !== null && (!hadSummary || claims.length !== before)) {
            const next = summaryElement(summary, claims);
            if (summaryEl) summaryEl.replaceWith(next);
            else el.prepend(next);
            summaryEl = next;
          }
        }),
      };
    }

    default: {
      if (run.output === "markdown") {
        const live = liveMarkdown(el);
        return {
          update: follow(live.update),
          // Fills `into` with the finished answer from what was kept while it streamed; gives
          // what renderModeContent gives, or null when that has to render it instead.
          finish(source, into) {
            if (source.length < seen) return null;
            const found = live.finish(source);
            if (!found) return null;
            into.append(...el.childNodes);
            return { clean: found.body, facts: [], event: found.event };
          },
        };
      }
      ownDirection(el).classList.add("plain");
      const stream = createPlainStream();
      const node = document.createTextNode("");
      el.append(node);
      return {
        update: follow((added) => {
          const more = stream.add(added);
          if (more !== "") node.appendData(more);
        }),
      };
    }
  }
}
