import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";
import { brotliDecompressSync } from "node:zlib";
import { collect, inlineScripts, renderCpp, scriptHash } from "../tools/asset-table.mjs";

test("script hashes are the policy form of SHA-256 in standard Base64", () => {
  assert.equal(scriptHash(Buffer.from("")), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  assert.equal(scriptHash(Buffer.from("abc")).length, 53);
});

test("inline scripts are the script elements without src", () => {
  const html = `<script type="module" crossorigin src="/a.js"></script>
    <script>one()</script><SCRIPT type="text/javascript">two()</SCRIPT><script src=/b.js></script>`;
  assert.deepEqual(inlineScripts(html), ["one()", "two()"]);
  assert.deepEqual(inlineScripts("<p>no scripts</p>"), []);
});

test("the table holds every file under its path, compressed, with the hashes", () => {
  const dist = mkdtempSync(join(tmpdir(), "velorin-dist-"));
  try {
    mkdirSync(join(dist, "assets"));
    writeFileSync(join(dist, "index.html"), "<!doctype html><script>inline()</script>");
    writeFileSync(join(dist, "assets", "b-1.js"), "export const b = 1;");
    writeFileSync(join(dist, "assets", "a-2.js"), "export const a = 2;");
    writeFileSync(join(dist, "assets", "f.woff2"), Buffer.from([0x77, 0x4f, 0x46, 0x32, 0, 1]));

    const table = collect(dist);
    assert.deepEqual(
      table.entries.map((e) => e.path),
      ["/assets/a-2.js", "/assets/b-1.js", "/assets/f.woff2", "/index.html"],
    );
    assert.deepEqual(
      brotliDecompressSync(table.entries[2].data),
      Buffer.from([0x77, 0x4f, 0x46, 0x32, 0, 1]),
    );
    assert.deepEqual(table.scriptHashes, [
      scriptHash(Buffer.from("export const a = 2;")),
      scriptHash(Buffer.from("export const b = 1;")),
    ]);
    assert.deepEqual(table.inlineHashes, [
      { path: "/index.html", hashes: [scriptHash(Buffer.from("inline()"))] },
    ]);
    const cpp = renderCpp(table);
    assert.match(cpp, /std::array<AssetEntry, 4> kEntries/);
    assert.match(cpp, /\{"\/index.html", kInline0\}/);

    rmSync(join(dist, "index.html"));
    assert.throws(() => collect(dist), /no index.html/);
  } finally {
    rmSync(dist, { recursive: true, force: true });
  }
});
