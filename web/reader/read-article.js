// Runs inside the hidden reader view after Mozilla's Readability, as the body of one function
// called with `html` and `url`. The page is parsed into an inert document (no scripts run,
// nothing loads), its article found, and the article's DOM written out as text with each
// block on lines of its own. Gives the JSON text {title, text}, or null for no article.

// Blocks that stand apart as paragraphs, and those that only start a line of their own.
const READER_PARAGRAPHS = new Set([
  'address', 'article', 'aside', 'blockquote', 'details', 'dl', 'fieldset', 'figure', 'footer',
  'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'header', 'hr', 'main', 'nav', 'ol', 'p', 'pre',
  'section', 'table', 'ul',
]);
const READER_LINES = new Set([
  'caption', 'dd', 'div', 'dt', 'figcaption', 'legend', 'li', 'option', 'summary', 'tr',
]);
const READER_CELLS = new Set(['td', 'th']);
const READER_SKIPPED = new Set(['script', 'style', 'noscript', 'template', 'head']);
// HTML's white space: a no-break space is text.
const READER_SPACE = /[ \t\n\f\r]+/g;

function formatArticle(root) {
  const out = [];
  let breaks = 0; // line feeds owed before the next text
  let space = false; // a space owed before the next text on the same line
  let lineStart = true;

  const lineBreak = (n) => {
    if (out.length) breaks = Math.max(breaks, n);
  };
  const write = (piece) => {
    if (breaks) {
      out.push('\n'.repeat(breaks));
      breaks = 0;
      lineStart = true;
      space = false;
    }
    if (space && !lineStart) out.push(' ');
    space = false;
    out.push(piece);
    lineStart = false;
  };
  const text = (value, pre) => {
    if (pre) {
      if (value) write(value);
      return;
    }
    const words = value.split(READER_SPACE);
    words.forEach((word, i) => {
      if (i > 0) space = true;
      if (word) write(word);
    });
  };
  const walk = (node, pre) => {
    for (let child = node.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === 3 || child.nodeType === 4) {
        text(child.data, pre);
        continue;
      }
      if (child.nodeType !== 1) continue;
      const name = child.localName.toLowerCase();
      if (READER_SKIPPED.has(name)) continue;
      if (name === 'br') {
        if (out.length) breaks = Math.min(2, breaks + 1);
        continue;
      }
      const block = READER_PARAGRAPHS.has(name) ? 2 : READER_LINES.has(name) ? 1 : 0;
      if (READER_CELLS.has(name)) space = true;
      if (block) lineBreak(block);
      walk(child, pre || name === 'pre');
      if (block) lineBreak(block);
      if (READER_CELLS.has(name)) space = true;
    }
  };
  walk(root, false);
  return out.join('');
}

function readArticle(html, url) {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  // The page's own address, so that its relative links read as on the page.
  if (url && doc.head && !doc.querySelector('base[href]')) {
    const base = doc.createElement('base');
    base.setAttribute('href', url);
    doc.head.prepend(base);
  }
  const article = new Readability(doc, {
    nbTopCandidates: 5,
    charThreshold: 500,
    maxElemsToParse: 0,
    keepClasses: false,
    disableJSONLD: false,
    serializer: (element) => element,
  }).parse();
  if (!article || !article.content) return null;
  return JSON.stringify({ title: article.title || '', text: formatArticle(article.content) });
}

return readArticle(html, url);
