// Answers in a right-to-left script: each block of an answer is laid out in the direction of its
// own text, while it streams, once it is done and on the page the browser gets, and an English
// block beside an Arabic one stays left to right. The window's own parts keep their direction.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, emit, emitAll, runStart, settle, startHarness } from "./result-harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const ANSWER = [
  "## ملخص النص",
  "",
  "يتحدث النص عن **خطة** الأسبوع القادم. The plan starts on Monday.",
  "",
  "This paragraph is in English, with an Arabic word: مرحبا.",
  "",
  "- البند الأول من القائمة",
  "- An English item",
  "- البند الثالث",
  "",
  "1. الخطوة الأولى",
  "2. Step two",
  "",
  "> اقتباس من النص الأصلي",
  "",
  "> A quoted English line",
  "",
  "| العمود | Column |",
  "|---|---|",
  "| خلية | cell |",
  "",
  "| الاسم | العمر |",
  "|---|---|",
  "| أحمد | ثلاثون |",
  "",
  "<div>نص عربي في عنصر من الجواب نفسه</div>",
  "",
  "<div>An English line in the answer's own element</div>",
  "",
  "### English heading",
  "",
  "- عنصر في قائمة متباعدة",
  "",
  "- A loose English item",
  "",
  "الفقرة الأخيرة من الجواب",
].join("\n");

const BLOCKS = "p, li, h1, h2, h3, h4, h5, h6, td, th, blockquote, table, div";

// Each block under `root` with its computed direction and the direction its text calls for (that
// of its first letter: right to left for Arabic; for a table, of its whole text).
function blockDirections([selector, blocks]) {
  const root = document.querySelector(selector);
  return [...root.querySelectorAll(blocks)].map((el) => {
    const letter = el.textContent.match(/\p{L}/u)?.[0] ?? "";
    return {
      text: el.textContent.trim().slice(0, 24),
      shown: getComputedStyle(el).direction,
      wanted: /\p{Script=Arabic}/u.test(letter) ? "rtl" : "ltr",
    };
  });
}

function check(found, label) {
  const wrong = found.filter((b) => b.shown !== b.wanted);
  assert.deepEqual(wrong, [], label);
  // Both directions are there, so the check above cannot pass by laying everything out one way.
  const shown = new Set(found.map((b) => b.shown));
  assert.ok(shown.has("rtl") && shown.has("ltr"), `${label}: ${JSON.stringify(found)}`);
}

const windowParts = (page) =>
  page.evaluate(() =>
    [".head", ".ttl", ".foot", ".when"].map((s) => {
      const el = document.querySelector(s);
      return [s, el ? getComputedStyle(el).direction : "missing"];
    }),
  );

test("an Arabic and English answer: each block in its own direction, streaming and done", async () => {
  const page = await harness.openResult();
  await emit(page, "run:start", runStart(1, "santrauka"));
  const lines = ANSWER.split("\n");
  let blocks = 0;
  for (const [i, line] of lines.entries()) {
    await emit(page, "run:text", { runId: 1, chunk: `${line}\n` });
    await settle(page);
    // While it streams, the blocks that arrived so far, the open one included.
    const found = await page.evaluate(blockDirections, [".content", BLOCKS]);
    assert.deepEqual(
      found.filter((b) => b.shown !== b.wanted),
      [],
      `streaming, after line ${i + 1}`,
    );
    blocks = found.length;
  }
  check(await page.evaluate(blockDirections, [".content", BLOCKS]), "streamed");
  assert.ok(blocks >= 14, `blocks while streaming: ${blocks}`);
  await emit(page, "run:done", { runId: 1, ms: 1000, coffee: null, saved: null, rate: false });
  await settle(page);
  const done = await page.evaluate(blockDirections, [".content", BLOCKS]);
  check(done, "done");
  assert.equal(done.length, blocks);
  assert.deepEqual(await windowParts(page), [
    [".head", "ltr"],
    [".ttl", "ltr"],
    [".foot", "ltr"],
    [".when", "ltr"],
  ]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).direction), "ltr");
  await page.close();
});

test("an answer rendered whole from a replay lays out its blocks as the streamed one", async () => {
  const page = await harness.openResult({
    result: {
      start: runStart(2, "paaiskink"),
      events: [
        ["run:text", { runId: 2, chunk: ANSWER }],
        ["run:done", { runId: 2, ms: 1000, coffee: null, saved: null, rate: false }],
      ],
    },
  });
  check(await page.evaluate(blockDirections, [".content", BLOCKS]), "replayed");
  await page.close();
});

test("the browser page lays out each block in its own direction, its title left to right", async () => {
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(3, "santrauka", { place: "browser" })],
    ["run:text", { runId: 3, chunk: ANSWER }],
    ["run:done", { runId: 3, ms: 1000, coffee: null, saved: null, rate: false }],
  ]);
  const opened = await calls(page, "open_in_browser");
  assert.equal(opened.length, 1);
  const browser = await page.context().newPage();
  await browser.setContent(opened[0][1].html);
  check(await browser.evaluate(blockDirections, ["main", BLOCKS]), "browser page");
  const own = await browser.evaluate(() =>
    ["header", "main > h1"].map((s) => getComputedStyle(document.querySelector(s)).direction),
  );
  assert.deepEqual(own, ["ltr", "ltr"]);
  // A right-to-left list keeps its markers inside the page's card, on its right.
  const marker = await browser.evaluate(() => {
    const items = [...document.querySelectorAll("main li")];
    const li = items.find((el) => el.textContent.startsWith("البند"));
    const main = document.querySelector("main").getBoundingClientRect();
    const item = li.getBoundingClientRect();
    return { rightGap: main.right - item.right, leftGap: item.left - main.left };
  });
  assert.ok(marker.rightGap > marker.leftGap, JSON.stringify(marker));
  await browser.close();
  await page.close();
});

const finished = (runId) => ["run:done", { runId, ms: 1000, coffee: null, saved: null, rate: false }];
const directionOf = (page, selector) =>
  page.evaluate((s) => getComputedStyle(document.querySelector(s)).direction, selector);

test("a right-to-left list item leaves room for its marker on its right in the window", async () => {
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(4, "santrauka")],
    ["run:text", { runId: 4, chunk: "- البند الأول\n- An English item\n" }],
    finished(4),
  ]);
  const shown = await page.evaluate(() => {
    const content = document.querySelector(".content");
    const box = content.getBoundingClientRect();
    const gaps = [...content.querySelectorAll("li")].map((li) => {
      const r = li.getBoundingClientRect();
      return { left: Math.round(r.left - box.left), right: Math.round(box.right - r.right) };
    });
    return { gaps, overflows: content.scrollWidth > content.clientWidth };
  });
  // The Arabic item is indented from the right, the English one from the left.
  const [arabic, english] = shown.gaps;
  assert.ok(arabic.right > arabic.left, JSON.stringify(shown));
  assert.ok(english.left > english.right, JSON.stringify(shown));
  assert.equal(shown.overflows, false);
  await page.close();
});

// The left edges of the header cells of each table under `.content`, in the order of the text.
const columnEdges = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll(".content table")].map((table) =>
      [...table.querySelectorAll("th")].map((th) => Math.round(th.getBoundingClientRect().left)),
    ),
  );

test("a table in Arabic puts its first column on the right, one in English on the left", async () => {
  const page = await harness.openResult();
  await emit(page, "run:start", runStart(7, "santrauka"));
  const arabic = "| الاسم | العمر | المدينة |\n|---|---|---|\n| أحمد | ثلاثون | القاهرة |\n";
  const english = "| Name | Age | City |\n|---|---|---|\n| Ahmed | thirty | Cairo |\n";
  const descending = (edges) => edges.every((x, i) => i === 0 || x < edges[i - 1]);
  const ascending = (edges) => edges.every((x, i) => i === 0 || x > edges[i - 1]);
  await emit(page, "run:text", { runId: 7, chunk: arabic });
  await settle(page);
  const [first] = await columnEdges(page);
  assert.ok(first.length === 3 && descending(first), `streaming: ${first}`);
  await emitAll(page, [["run:text", { runId: 7, chunk: `\n${english}` }], finished(7)]);
  const [done, second] = await columnEdges(page);
  assert.ok(done.length === 3 && descending(done), `done: ${done}`);
  assert.ok(second.length === 3 && ascending(second), `English: ${second}`);
  await page.close();
});

test("plain and proofread answers in Arabic are laid out right to left, streaming and done", async () => {
  const original = "هذا نص قصير فيه خطا واحد.";
  const corrected = "هذا نص قصير فيه خطأ واحد.";
  for (const [mode, answer] of [
    ["istaisyti", corrected],
    ["vienu_sakiniu", "جملة واحدة تلخص النص."],
    ["perrasyti", "نص أوضح وأقصر.\nA second line in English."],
  ]) {
    const page = await harness.openResult();
    await emit(page, "run:start", runStart(5, mode, { original }));
    await emit(page, "run:text", { runId: 5, chunk: answer });
    await settle(page);
    assert.equal(await directionOf(page, ".content"), "rtl", `${mode} streaming`);
    await emitAll(page, [finished(5)]);
    assert.equal(await directionOf(page, ".content"), "rtl", `${mode} done`);
    if (mode === "istaisyti") assert.ok((await page.locator(".content ins").count()) > 0);
    assert.equal(await directionOf(page, ".ttl"), "ltr");
    if (mode === "perrasyti") {
      // Each line of a plain answer in its own direction: the English one starts at the left.
      const edges = await page.evaluate(() => {
        const content = document.querySelector(".content");
        const node = content.firstChild;
        const range = document.createRange();
        const at = node.data.indexOf("A second");
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const box = content.getBoundingClientRect();
        const first = range.getBoundingClientRect();
        return { left: first.left - box.left, right: box.right - first.right };
      });
      assert.ok(edges.left < edges.right, JSON.stringify(edges));
    }
    await page.close();
  }
  // An English plain answer stays left to right.
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(6, "vienu_sakiniu")],
    ["run:text", { runId: 6, chunk: "One sentence, with an Arabic word: مرحبا." }],
    finished(6),
  ]);
  assert.equal(await directionOf(page, ".content"), "ltr");
  await page.close();
});
