// Every character the pages' own texts use draws a real glyph from the fonts the page brings:
// the browser sees one system font only, a Latin script face without the symbols, as on a
// desktop whose fonts lack them; each character is drawn on a canvas with the page's font stack
// and compared with what a character no font has draws (nothing, or the empty .notdef box).
import assert from "node:assert/strict";
import {
  existsSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { startHarness } from "./result-harness.mjs";

const sources = fileURLToPath(new URL("../../src", import.meta.url));

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory()
      ? sourceFiles(join(dir, e.name))
      : /\.(js|css|html)$/.test(e.name)
        ? [join(dir, e.name)]
        : [],
  );
}

// Every character outside ASCII in the page sources: symbols, emoji, typographic punctuation
// and the letters of the Lithuanian texts. Variation selectors only choose a presentation.
function pageCharacters() {
  const found = new Set();
  for (const file of sourceFiles(sources)) {
    for (const ch of readFileSync(file, "utf8")) {
      if (ch.codePointAt(0) > 0x7f && !/[\uFE0E\uFE0F\u200D]/.test(ch)) found.add(ch);
    }
  }
  return [...found].sort();
}

// The browser needs one system font to draw at all (with none, no web font loads either).
// This one has Latin, Cyrillic and Greek letters and arrows, but none of the symbols below.
const SYSTEM_FONT = "/usr/share/fonts/opentype/urw-base35/Z003-MediumItalic.otf";

let harness;
let fonts;
before(async () => {
  if (!existsSync(SYSTEM_FONT)) return;
  fonts = mkdtempSync(join(tmpdir(), "velorin-one-font-"));
  symlinkSync(SYSTEM_FONT, join(fonts, "only.otf"));
  const conf = join(fonts, "fonts.conf");
  writeFileSync(
    conf,
    `<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "fonts.dtd">\n` +
      `<fontconfig><dir>${fonts}</dir><cachedir>${fonts}/cache</cachedir></fontconfig>\n`,
  );
  harness = await startHarness({ env: { FONTCONFIG_FILE: conf } });
});
after(async () => {
  await harness?.close();
  if (fonts) rmSync(fonts, { recursive: true, force: true });
});

test("the page's own characters were found in its sources", () => {
  const chars = pageCharacters();
  // The copy and close buttons draw these two; a search that misses them misses the point.
  for (const ch of ["⧉", "✕"]) assert.ok(chars.includes(ch), ch);
});

test("every character of the pages' texts draws with ink from the embedded fonts", async (t) => {
  if (!harness) return t.skip(`${SYSTEM_FONT} is missing (Debian package fonts-urw-base35)`);
  const chars = pageCharacters();
  const page = await harness.openResult();
  const missing = await page.evaluate(async (chars) => {
    const family = getComputedStyle(document.documentElement).fontFamily;
    const font = `40px ${family}`;
    const canvas = document.createElement("canvas");
    canvas.width = 64;
    canvas.height = 64;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const draw = (ch) => {
      ctx.clearRect(0, 0, 64, 64);
      ctx.font = font;
      ctx.fillStyle = "#000";
      ctx.fillText(ch, 8, 48);
      return ctx.getImageData(0, 0, 64, 64).data;
    };
    const inked = (px) => px.some((v, i) => i % 4 === 3 && v > 0);
    // Private-use characters and an unassigned one: in no font.
    const nothing = ["\u{10FFFD}", "\uE000", "\u0378"].map(draw);
    const same = (a, b) => a.every((v, i) => v === b[i]);
    const out = [];
    for (const ch of chars) {
      try {
        await document.fonts.load(font, ch);
      } catch (e) {
        out.push(`${ch} U+${ch.codePointAt(0).toString(16).toUpperCase()}: ${e}`);
        continue;
      }
      const px = draw(ch);
      if (!inked(px) || nothing.some((n) => same(px, n))) {
        out.push(`${ch} U+${ch.codePointAt(0).toString(16).toUpperCase()}`);
      }
    }
    return out;
  }, chars);
  assert.deepEqual(missing, [], "characters drawn as nothing or as the empty box");
  await page.close();
});
