// Answers shaped like a model's, the same for the same seed: "sections" (headings, paragraphs of
// 300 to 1,500 characters with bold, code and links, lists of 5 to 40 items, now and then a
// fenced code block or a table), one long "list", one long "paragraph", and plain "words".
// Used by the rendering benchmark and by the streaming tests.

export const SHAPES = ["sections", "list", "paragraph", "words"];

export function random(seed) {
  let s = seed >>> 0 || 1;
  return () => {
    s = (Math.imul(s, 1103515245) + 12345) >>> 0;
    return s / 4294967296;
  };
}

const WORDS = (
  "the answer goes on with words of every length such as model stream window render " +
  "paragraph section heading list item table code block link summary result because " +
  "therefore however which would could should every other first second last point"
).split(" ");

function sentence(rnd, length) {
  let out = "";
  while (out.length < length) {
    const w = WORDS[Math.floor(rnd() * WORDS.length)];
    const r = rnd();
    let piece = w;
    if (r < 0.04) piece = `**${w} ${WORDS[Math.floor(rnd() * WORDS.length)]}**`;
    else if (r < 0.07) piece = `\`${w}()\``;
    else if (r < 0.09) piece = `[${w}](https://example.org/${w}/${Math.floor(rnd() * 1000)})`;
    else if (r < 0.1) piece = `*${w}*`;
    out += (out === "" ? piece[0].toUpperCase() + piece.slice(1) : ` ${piece}`) + (rnd() < 0.08 ? "." : "");
  }
  return `${out}.`;
}

function paragraph(rnd, min, max) {
  return sentence(rnd, min + Math.floor(rnd() * (max - min)));
}

function item(rnd, ordered, i) {
  return `${ordered ? `${i + 1}.` : "-"} ${sentence(rnd, 20 + Math.floor(rnd() * 100))}\n`;
}

function list(rnd, items) {
  const ordered = rnd() < 0.3;
  let out = "";
  for (let i = 0; i < items; i++) out += item(rnd, ordered, i);
  return out;
}

function table(rnd) {
  let out = "| name | value | note |\n|---|---:|---|\n";
  const rows = 3 + Math.floor(rnd() * 8);
  for (let i = 0; i < rows; i++) {
    out += `| ${WORDS[i % WORDS.length]} | ${Math.floor(rnd() * 1000)} | ${sentence(rnd, 20)} |\n`;
  }
  return out;
}

function fence(rnd) {
  const lines = 3 + Math.floor(rnd() * 10);
  let out = "```js\n";
  for (let i = 0; i < lines; i++) out += `const v${i} = items.map((x) => x * ${i}); // ${WORDS[i]}\n`;
  return `${out}\`\`\`\n`;
}

// An answer of the shape, about `bytes` long (cut at a line end past it).
export function answer(shape, bytes, seed = 1) {
  const rnd = random(seed);
  if (shape === "words") {
    let out = "";
    while (out.length < bytes) out += `${WORDS[Math.floor(rnd() * WORDS.length)]} `;
    return out.trimEnd();
  }
  if (shape === "paragraph") return paragraph(rnd, bytes, bytes + 1);
  if (shape === "list") {
    let out = "Here are the points:\n\n";
    for (let i = 0; out.length < bytes; i++) out += item(rnd, false, i);
    return out;
  }
  let out = "";
  for (let n = 1; out.length < bytes; n++) {
    out += `## Section ${n}\n\n${paragraph(rnd, 300, 1500)}\n\n`;
    const r = rnd();
    if (r < 0.5) out += `${list(rnd, 5 + Math.floor(rnd() * 36))}\n`;
    else if (r < 0.65) out += `${fence(rnd)}\n`;
    else if (r < 0.8) out += `${table(rnd)}\n`;
    out += `${paragraph(rnd, 300, 1500)}\n\n`;
  }
  return out.trimEnd();
}

// The answer cut into pieces of `min` to `max` bytes, the same for the same seed.
export function pieces(text, min, max, seed = 1) {
  const rnd = random(seed);
  const out = [];
  for (let i = 0; i < text.length; ) {
    const n = min + Math.floor(rnd() * (max - min + 1));
    out.push(text.slice(i, i + n));
    i += n;
  }
  return out;
}
