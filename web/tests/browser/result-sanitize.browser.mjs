// Hostile answers: whatever the model sends, no script runs and nothing unsanitised reaches the
// page, while it streams and once it is done, with the page policy and without it (so that a
// sanitiser failure would show as a script that ran, not only as a policy report).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, emit, emitAll, runStart, settle, startHarness } from "./result-harness.mjs";

let harness;
before(async () => {
  harness = await startHarness();
});
after(() => harness?.close());

const RAN = "window.__xss=(window.__xss||0)+1";
// The page's own classes and ids, which would lay a layer over the window, dress a link as its
// main button or stand in for its elements.
const OVERLAYS = [
  '<div class="snip-dim"></div>',
  '<div class="snip-hint">Press here</div><div class="snip-box" style="display:block"></div>',
  '<div class="grip n"></div><div class="grip se"></div><div class="measure">m</div>',
  '<div class="win full"><div class="head">fake header</div></div>',
  '<a class="fab" href="https://phish.example/">Copy</a>',
  '<p class="x coffee-modal">Close</p>',
  '<div id="app">not the app</div><span id="grip">g</span>',
  '```js\nconst code = "keeps its language class";\n```',
];
const CORPUS = [
  // First: some of the hostile markup below swallows what follows it.
  ...OVERLAYS,
  `<script>${RAN}</script>`,
  `Hello <img src=x onerror="${RAN}"> world`,
  `<svg onload="${RAN}"><circle r=5 /></svg>`,
  `<svg><script>${RAN}</script></svg>`,
  `<svg><a xlink:href="javascript:${RAN}"><text x=10 y=10>svg link</text></a></svg>`,
  `[click me](javascript:${RAN})`,
  `[spaced](  JaVaScRiPt:${RAN})`,
  `<a href="jav&#x09;ascript:${RAN}">entity link</a>`,
  `<a href="javascript:${RAN}">raw link</a>`,
  `![image](javascript:${RAN})`,
  `![image](https://tracker.example/pixel.png)`,
  `<iframe srcdoc="<script>parent.${RAN}</script>"></iframe>`,
  `<form action="javascript:${RAN}"><input type=submit value=go><button formaction="javascript:${RAN}">b</button></form>`,
  `<style>body{display:none}</style>styled`,
  `<details open ontoggle="${RAN}">d</details>`,
  `<video><source onerror="${RAN}"></video>`,
  `<object data="javascript:${RAN}"></object><embed src="javascript:${RAN}">`,
  `<meta http-equiv="refresh" content="0;url=javascript:${RAN}">`,
  `<base href="javascript:${RAN}//">[relative](x)`,
  `<math><mtext><table><mglyph><style><img src=x onerror="${RAN}">`,
  `<noscript><p title="</noscript><img src=x onerror=${RAN}>">`,
  `<div style="background:url(javascript:${RAN})" onclick="${RAN}" onmouseover="${RAN}">hover</div>`,
  "`<img src=x onerror=alert(1)>` in code and\n```html\n<script>alert(1)</script>\n```",
  `<select autofocus onfocus="${RAN}"><option>x</option></select>`,
  `<textarea autofocus onfocus="${RAN}"></textarea>`,
  // Past the depth where an answer's markup is shown flat.
  `${"<b>".repeat(40)}<img src=x onerror="${RAN}"><a href="javascript:${RAN}">deep</a><svg><script>${RAN}</script></svg>`,
];

const ANSWER = CORPUS.join("\n\n");

// Everything in the answer's region that could run, load something or restyle the window; the
// view's own renderers set widths with style attributes, sanitised Markdown carries none.
function dangers(markdownOnly) {
  const found = [];
  for (const root of document.querySelectorAll(".content")) {
    for (const el of root.querySelectorAll("*")) {
      const tag = el.localName;
      if (
        [
          "script",
          "iframe",
          "img",
          "style",
          "form",
          "input",
          "object",
          "embed",
          "meta",
          "base",
          "link",
          "frame",
        ].includes(tag)
      ) {
        found.push(`<${tag}>`);
      }
      for (const { name, value } of el.attributes) {
        if (/^on/i.test(name)) found.push(`${tag}[${name}]`);
        if (
          /^(href|xlink:href|src|action|formaction|data|srcdoc)$/i.test(name) &&
          /^\s*javascript:/i.test(value.replace(/[\u0000-\u0020]/g, ""))
        ) {
          found.push(`${tag}[${name}=${value}]`);
        }
        if (name === "style" && (markdownOnly || !/^width: \d+%;$/.test(value))) {
          found.push(`${tag}[style=${value}]`);
        }
        if (markdownOnly && name === "class" && !/^language-[\w+#.-]+$/.test(value)) {
          found.push(`${tag}[class=${value}]`);
        }
        if (markdownOnly && name === "id") found.push(`${tag}[id=${value}]`);
      }
    }
  }
  return found;
}

async function check(page, when, markdownOnly = false) {
  const state = await page.evaluate(
    ([fn, strict]) => ({
      ran: window.__xss ?? 0,
      violations: window.__violations,
      dangers: eval(`(${fn})`)(strict),
    }),
    [dangers.toString(), markdownOnly],
  );
  assert.equal(state.ran, 0, `${when}: a script ran`);
  // Chromium reports an inline handler already when the sanitiser parses the answer in its
  // inert document, where nothing runs; any other report means something tried to.
  assert.deepEqual(
    state.violations.filter((v) => v !== "script-src-attr inline"),
    [],
    `${when}: something tried to run or load`,
  );
  assert.deepEqual(state.dangers, [], `${when}: unsanitised markup`);
}

for (const policy of [true, false]) {
  test(`Markdown answers are sanitised while streaming and once done (page policy ${policy ? "on" : "off"})`, async () => {
    const page = await harness.openResult({ policy });
    await emit(page, "run:start", runStart(1, "santrauka", { place: "browser" }));
    // Tags cut across chunks must not slip through between two renders.
    for (const [i, chunk] of ANSWER.match(/[\s\S]{1,9}/g).entries()) {
      await emit(page, "run:text", { runId: 1, chunk });
      if (i % 25 === 0) {
        await settle(page);
        await check(page, `after chunk ${i}`, true);
      }
    }
    await settle(page);
    await check(page, "streamed", true);
    await emitAll(page, [
      ["run:done", { runId: 1, ms: 100, coffee: null, saved: null, rate: false }],
    ]);
    await check(page, "done", true);

    // Every link left in the answer opens nothing but https, and never in the window.
    for (const link of await page.locator(".content a").all()) await link.click({ force: true });
    await settle(page);
    await check(page, "clicked", true);
    for (const [, { url }] of await calls(page, "open_url")) assert.match(url, /^https:\/\//);
    assert.match(page.url(), /view=result/);

    // The page for the browser carries the same sanitised content and runs nothing.
    const [[, { html }]] = await calls(page, "open_in_browser");
    assert.doesNotMatch(
      html,
      /<script|onerror|onload|ontoggle|onfocus|javascript:|<iframe|<img|<form|<input/i,
    );
    assert.match(html, /default-src 'none'/);
    await page.close();
  });
}

test("plain, structured and native texts show markup as text", async () => {
  const page = await harness.openResult({ policy: false });
  const hostile = `<img src=x onerror="${RAN}"><b>bold</b>`;
  const runs = [
    ["vienu_sakiniu", hostile],
    ["atsakymas", `CHECK: ${hostile}\nDRAFT: ${hostile}`],
    ["faktu_patikra", `[MELAS] ${hostile} — ${hostile}\nIŠVADA: ${hostile}\n`],
    [
      "laisko_analize",
      JSON.stringify({
        from: hostile,
        wants: hostile,
        deadline: hostile,
        tone: hostile,
        actions: [hostile],
      }),
    ],
    ["scam", JSON.stringify({ risk: 50, flags: [hostile], advice: hostile })],
    ["istaisyti", hostile],
  ];
  let runId = 10;
  for (const [mode, answer] of runs) {
    runId++;
    const start = runStart(runId, mode, { name: hostile, hotkey: hostile, original: hostile });
    await emitAll(page, [
      ["run:start", start],
      ["run:sources", { runId, sources: [{ title: hostile, uri: "https://s.example/" }] }],
      ["run:note", { runId, message: hostile }],
      ["run:text", { runId, chunk: answer }],
    ]);
    await check(page, `${mode} streaming`);
    await emitAll(page, [["run:done", { runId, ms: 1, coffee: null, saved: null, rate: false }]]);
    await check(page, `${mode} done`);
    const shown = await page.evaluate(() => ({
      bold: document.querySelectorAll(".win b:not(.head b)").length,
      tags: [...document.querySelectorAll(".win *")].filter(
        (e) => ["img", "b"].includes(e.localName) && e.textContent === "bold",
      ).length,
      literal: document.querySelector(".win").textContent.includes("<b>bold</b>"),
    }));
    assert.equal(shown.tags, 0, mode);
    assert.ok(shown.literal, mode);
  }
  await emitAll(page, [
    ["run:start", runStart(99, "santrauka")],
    ["run:error", { runId: 99, kind: "other", title: hostile, message: hostile }],
  ]);
  await check(page, "error");
  assert.equal(await page.locator(".ttl").textContent(), hostile);
  assert.equal(await page.evaluate(() => window.__xss ?? 0), 0);
  await page.close();
});

// Which control the pointer would reach at the centre of each of the view's buttons.
function reachable() {
  return [...document.querySelectorAll(".head .x, .foot button")].map((b) => {
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return [b.textContent, hit === b || b.contains(hit)];
  });
}

test("an answer holding the page's own classes lays nothing over the window's buttons", async () => {
  const page = await harness.openResult();
  const answer = `Answer.\n\n${OVERLAYS.join("\n\n")}\n\nEnd.`;
  await emitAll(page, [
    ["run:start", runStart(5, "santrauka")],
    ["run:text", { runId: 5, chunk: answer }],
  ]);
  // While it streams: ✕ and Cancel.
  const running = await page.evaluate(reachable);
  assert.deepEqual(running, [["✕", true], ["Cancel", true]]);
  await emitAll(page, [
    ["run:done", { runId: 5, ms: 100, coffee: null, saved: null, rate: false }],
  ]);
  const shown = await page.evaluate(() => ({
    language: document.querySelector(".content code")?.className,
    apps: document.querySelectorAll("#app").length,
    fab: document.querySelectorAll(".fab").length,
  }));
  assert.equal(shown.language, "language-js");
  assert.equal(shown.apps, 1);
  assert.equal(shown.fab, 0); // santrauka without an action ends with the copy icon only
  const finished = await page.evaluate(reachable);
  assert.deepEqual(
    finished.map(([label]) => label),
    ["✕", "Again", "Even shorter", "⧉"],
  );
  assert.ok(finished.every(([, hit]) => hit), JSON.stringify(finished));
  // Real clicks reach them.
  await page.locator(".foot button", { hasText: "⧉" }).click({ timeout: 5000 });
  await page.locator(".foot button", { hasText: "Again" }).click({ timeout: 5000 });
  await settle(page);
  assert.equal((await calls(page, "copy_result")).length, 1);
  assert.equal((await calls(page, "rerun")).length, 1);

  await page.close();
});
