// The result view in Chromium with a stub host: replayed and live runs, the problem display,
// the follow-up buttons, the browser place and screenshots of each answer format.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import {
  artifacts,
  calls,
  clearCalls,
  emit,
  emitAll,
  runStart,
  settle,
  startHarness,
  texts,
} from "./result-harness.mjs";
import { axFocused, axNames, axNodes, tabStops } from "./ax.mjs";

let harness;
before(async () => {
  harness = await startHarness();
  mkdirSync(artifacts, { recursive: true });
});
after(() => harness?.close());

const text = (runId, chunk) => ["run:text", { runId, chunk }];
const done = (runId, extra = {}) => [
  "run:done",
  { runId, ms: 10000, coffee: null, saved: null, rate: false, ...extra },
];
const footer = (page) => texts(page, ".foot button");

test("a run replayed from result_ready: events of other runs skipped, one render", async () => {
  const start = runStart(4, "santrauka", { original: "Hi team,\nplease read.\nRegards, Ann" });
  const page = await harness.openResult({
    result: {
      start,
      events: [
        text(4, "# Plan\n\nWe **ship** on Friday.\n"),
        text(3, "from an older run"),
        ["run:unknown", { runId: 4 }],
        text(4, "\n- one\n- two\n"),
        ["run:sources", { runId: 4, sources: [{ title: "Source A", uri: "https://a.example/" }] }],
        done(4),
      ],
    },
  });
  const shown = await page.evaluate(() => ({
    title: document.querySelector(".ttl").textContent,
    chip: document.querySelector(".head .chip")?.textContent,
    strong: document.querySelector(".content strong")?.textContent,
    items: [...document.querySelectorAll(".content li")].map((li) => li.textContent),
    content: document.querySelector(".content").textContent,
    when: document.querySelector(".when").textContent,
    sources: document.querySelector(".src")?.textContent,
  }));
  assert.equal(shown.title, "Summary");
  assert.equal(shown.chip, "Ctrl+Shift+1");
  assert.equal(shown.strong, "ship");
  assert.deepEqual(shown.items, ["one", "two"]);
  assert.ok(!shown.content.includes("older run"));
  assert.equal(shown.when, "9.0sec");
  assert.equal(shown.sources, "Sources: Source A");
  // The input reads as an e-mail, so a summary without an event offers a reply.
  assert.deepEqual(await footer(page), ["Again", "Even shorter", "⧉", "Reply"]);

  await page.locator(".foot .fab").click();
  const [rerun] = await calls(page, "rerun");
  assert.equal(rerun[1].runId, 4);
  assert.equal(rerun[1].mode, "atsakymas");
  assert.equal(rerun[1].options.tone, "mandagus");
  assert.match(rerun[1].options.context, /^# Plan\n\nWe \*\*ship\*\* on Friday\.\n\n- one\n- two$/);
  assert.equal(rerun[1].options.direction, null);
  await page.close();
});

test("no run yet: the header only", async () => {
  const page = await harness.openResult({ result: null });
  assert.equal(await page.locator(".ttl").count(), 0);
  assert.equal(await page.locator(".head .logo").textContent(), "VELORIN");
  assert.equal(await page.locator("body > .grip").count(), 8);
  await page.close();
});

test("a live run: waiting, streaming patched in place, older runs ignored, then done", async () => {
  const page = await harness.openResult({ settings: { theme: "light", saved_seconds: 3725 } });
  await emitAll(page, [["run:start", runStart(9, "paaiskink")]]);
  assert.equal(await page.locator(".content .dots i").count(), 3);
  assert.deepEqual(await page.$$eval(".content .skel", (els) => els.map((e) => e.style.width)), [
    "92%",
    "78%",
    "60%",
  ]);
  assert.deepEqual(await footer(page), ["Cancel"]);
  assert.equal(await page.locator(".head .hsaved").textContent(), "You've saved 1 h 2 min");

  await emitAll(page, [text(9, "First para")]);
  const win = await page.evaluate(() => (window.__win = document.querySelector(".win")) !== null);
  assert.ok(win);
  await emitAll(page, [text(9, "graph.\n\nSecond "), text(8, "STALE"), text(9, "*one*")]);
  const streaming = await page.evaluate(() => ({
    same: document.querySelector(".win") === window.__win,
    html: document.querySelector(".content").innerHTML,
  }));
  assert.ok(streaming.same, "streamed text patches the content, not the window");
  assert.equal(
    streaming.html.replace(/>\s+</g, "><").trim(),
    '<p dir="auto">First paragraph.</p><p dir="auto">Second <em>one</em></p>',
  );

  // A second announcement in the middle of a stream starts over.
  await emitAll(page, [
    ["run:start", runStart(10, "vienu_sakiniu")],
    text(9, "late"),
    text(10, "Short."),
  ]);
  assert.equal(await page.locator(".ttl").textContent(), "One sentence");
  assert.equal(await page.locator(".content").textContent(), "Short.");
  await emitAll(page, [
    ["run:note", { runId: 10, message: "A note." }],
    done(10, { saved: { seconds: 45, writing: false, words: 120 } }),
  ]);
  assert.equal(await page.locator(".note").textContent(), "A note.");
  assert.deepEqual(await footer(page), ["Again", "⧉"]);
  assert.match(await page.locator(".saved-line").textContent(), /^⏱ .*45 s/);
  await page.close();
});

test("cancel, Escape and the close button cancel a running run, then close", async () => {
  const page = await harness.openResult();
  await emitAll(page, [["run:start", runStart(21, "santrauka")], text(21, "Part")]);
  await page.keyboard.press("Escape");
  await page.locator(".foot .lnk").dispatchEvent("pointerdown");
  await page.locator(".head .x").dispatchEvent("pointerdown");
  const sent = await page.evaluate(() =>
    window.__calls.filter((c) => c[0] === "cancel" || c[0] === "close_window"),
  );
  assert.deepEqual(sent, [
    ["cancel", { runId: 21 }],
    ["close_window", {}],
    ["cancel", { runId: 21 }],
    ["close_window", {}],
    ["cancel", { runId: 21 }],
    ["close_window", {}],
  ]);
  // Once done, closing cancels nothing.
  await clearCalls(page);
  await emitAll(page, [done(21)]);
  await page.keyboard.press("Escape");
  assert.deepEqual(await calls(page, "cancel"), []);
  assert.equal((await calls(page, "close_window")).length, 1);
  await page.close();
});

test("the close button and the running Cancel answer Enter and Space; a mouse press acts once", async () => {
  const page = await harness.openResult();
  const closing = () =>
    page.evaluate(() =>
      window.__calls.filter((c) => c[0] === "cancel" || c[0] === "close_window").map((c) => c[0]),
    );
  const cases = [
    [".head .x", "Enter"],
    [".head .x", "Space"],
    [".foot .lnk", "Enter"],
    [".foot .lnk", "Space"],
  ];
  let runId = 30;
  for (const [selector, key] of cases) {
    runId++;
    await emitAll(page, [["run:start", runStart(runId, "santrauka")], text(runId, "Part")]);
    await clearCalls(page);
    await page.locator(selector).focus();
    await page.keyboard.press(key);
    assert.deepEqual(await closing(), ["cancel", "close_window"], `${selector} ${key}`);
  }
  // A real click: the press acts, the click after it does not act again.
  for (const selector of [".foot .lnk", ".head .x"]) {
    await clearCalls(page);
    await page.locator(selector).click();
    await settle(page);
    assert.deepEqual(await closing(), ["cancel", "close_window"], selector);
  }
  await page.close();
});

test("errors by kind: native texts unchanged, the buttons the kind allows", async () => {
  const cases = [
    ["no_key", ["Settings", "OK"]],
    ["too_long", ["OK"]],
    ["network", ["Again", "OK"]],
    ["nothing_selected", ["OK"]],
    ["quota_daily", ["Settings", "Again", "OK"]],
  ];
  const page = await harness.openResult();
  let runId = 30;
  for (const [kind, buttons] of cases) {
    runId++;
    const title = `Title <b>${kind}</b>`;
    await emitAll(page, [
      ["run:start", runStart(runId, "santrauka")],
      ["run:error", { runId, kind, title, message: "Message & <i>hint</i>" }],
    ]);
    const shown = await page.evaluate(() => ({
      title: document.querySelector(".ttl").textContent,
      message: document.querySelector(".content").textContent,
      bold: document.querySelectorAll(".main b, .main i").length,
      accent: document.querySelector(".accent").className,
      focused: document.activeElement.textContent,
      timer: document.querySelectorAll(".when").length,
    }));
    assert.deepEqual(
      shown,
      {
        title,
        message: "Message & <i>hint</i>",
        bold: 0,
        accent: "accent danger",
        focused: "OK",
        timer: 0,
      },
      kind,
    );
    assert.deepEqual(await footer(page), buttons, kind);
  }
  await clearCalls(page);
  await page.keyboard.press("Enter"); // OK has the focus: it closes, nothing is copied
  assert.deepEqual(await calls(page, "copy_result"), []);
  await page.locator(".foot button", { hasText: "Settings" }).click();
  await page.locator(".foot button", { hasText: "Again" }).click();
  assert.deepEqual(await calls(page, "open_settings"), [["open_settings", { tab: null }]]);
  assert.deepEqual((await calls(page, "rerun"))[0][1].mode, null);
  await page.close();
});

test("an unsuitable answer: at once when it starts with the marker, with a suggestion once done", async () => {
  const page = await harness.openResult();
  const marker = "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST";
  await emitAll(page, [["run:start", runStart(40, "santrauka")], text(40, `${marker}\nSUGG`)]);
  assert.equal(await page.locator(".ttl").textContent(), "Unsuitable text");
  assert.equal(
    await page.locator(".content").textContent(),
    "The selected text does not suit this mode.",
  );
  assert.deepEqual(await footer(page), ["OK"]);
  await emitAll(page, [text(40, "EST: scam"), done(40)]);
  assert.equal(
    await page.locator(".content").textContent(),
    "Not a fit for this mode – but “Is it a scam?” is.",
  );
  assert.deepEqual(await footer(page), ["OK", "Try: Is it a scam?"]);
  assert.equal(await page.evaluate(() => document.activeElement.textContent), "Try: Is it a scam?");
  await page.locator(".foot .fab").click();
  assert.equal((await calls(page, "rerun"))[0][1].mode, "scam");

  // The marker further on counts once done; a suggestion of the run's own mode is none.
  await emitAll(page, [
    ["run:start", runStart(41, "scam")],
    text(41, `Hm. ${marker}\nSUGGEST: scam`),
  ]);
  assert.notEqual(await page.locator(".ttl").textContent(), "Unsuitable text");
  await emitAll(page, [done(41)]);
  assert.equal(
    await page.locator(".content").textContent(),
    "The selected text does not suit this mode.",
  );
  assert.deepEqual(await footer(page), ["OK"]);
  await page.close();
});

test("copy by Enter and by button, replace, and the copy text of each format", async () => {
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(50, "perrasyti")],
    text(50, "  Better text.  \n"),
    done(50),
  ]);
  assert.deepEqual(await footer(page), ["Replace text", "Again", "Even shorter", "Copy"]);
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press("Enter");
  await page.locator(".foot .fab").click();
  await settle(page);
  assert.deepEqual(await calls(page, "copy_result"), [
    ["copy_result", { text: "Better text." }],
    ["copy_result", { text: "Better text." }],
  ]);
  assert.equal(await page.locator(".foot .fab").textContent(), "Copied");
  assert.equal(await page.locator(".foot .fab").getAttribute("class"), "fab ok");
  await page.locator(".foot button", { hasText: "Replace text" }).click();
  assert.deepEqual(await calls(page, "paste_result"), [["paste_result", { text: "Better text." }]]);
  await page.locator(".foot button", { hasText: "Even shorter" }).click();
  assert.equal((await calls(page, "rerun"))[0][1].options.shorter, "Better text.");

  // Enter on a focused button presses that button instead of copying.
  await clearCalls(page);
  await page.locator(".foot button", { hasText: "Again" }).focus();
  await page.keyboard.press("Enter");
  assert.deepEqual(await calls(page, "copy_result"), []);
  assert.equal((await calls(page, "rerun")).length, 1);
  await page.close();
});

test("links in answers: https goes to the browser, anything else nowhere", async () => {
  const page = await harness.openResult();
  const answer = "[safe](https://ok.example/a) [plain](http://no.example/) [rel](/local)";
  await emitAll(page, [["run:start", runStart(60, "santrauka")], text(60, answer), done(60)]);
  for (const name of ["safe", "plain", "rel"]) {
    await page.locator(".content a", { hasText: name }).click();
    await page.locator(".content a", { hasText: name }).click({ button: "middle" });
  }
  await settle(page);
  assert.deepEqual(await calls(page, "open_url"), [["open_url", { url: "https://ok.example/a" }]]);
  assert.match(page.url(), /\?view=result$/);
  await page.close();
});

test("a hand resize stops the fitting until the next run", async () => {
  const page = await harness.openResult();
  await emitAll(page, [["run:start", runStart(70, "santrauka")], text(70, "Start.\n\n")]);
  await page.locator(".grip.se").dispatchEvent("pointerdown", { button: 0 });
  assert.deepEqual(await calls(page, "startResize"), [["startResize", "se"]]);
  assert.equal(
    await page.evaluate(() => document.documentElement.classList.contains("manual")),
    true,
  );
  await clearCalls(page);
  await emitAll(page, [text(70, "Much more text.\n\n".repeat(30))]);
  assert.deepEqual(await calls(page, "fit_height"), []);
  await emitAll(page, [["run:start", runStart(71, "santrauka")], text(71, "Again.")]);
  assert.equal(
    await page.evaluate(() => document.documentElement.classList.contains("manual")),
    false,
  );
  assert.ok((await calls(page, "fit_height")).length > 0);
  await page.close();
});

test("pickers start a changed run only once done", async () => {
  const page = await harness.openResult();
  const options = {
    tone: null,
    style: null,
    direction: "de",
    context: null,
    previous: null,
    shorter: null,
  };
  await emitAll(page, [["run:start", runStart(80, "vertimas", { options })], text(80, "Hallo")]);
  assert.equal(await page.locator(".ttl .lang-pick").inputValue(), "de");
  assert.equal(await page.locator(".ttl .lang-pick").getAttribute("title"), "Into");
  await page.locator(".lang-pick").selectOption("fr");
  assert.equal(await page.locator(".lang-pick").inputValue(), "de");
  await emitAll(page, [done(80)]);
  await page.locator(".lang-pick").selectOption("fr");
  const [rerun] = await calls(page, "rerun");
  assert.deepEqual(rerun[1], { runId: 80, mode: null, options: { ...options, direction: "fr" } });

  await clearCalls(page);
  await emitAll(page, [["run:start", runStart(81, "istaisyti")], text(81, "x")]);
  assert.deepEqual(await texts(page, ".pills .pill"), [
    "Just mistakes",
    "Clearer",
    "More formal",
    "Friendlier",
    "Shorter",
  ]);
  assert.equal(await page.locator(".pills .pill.on").textContent(), "Just mistakes");
  await page.locator(".pill", { hasText: "More formal" }).click();
  assert.deepEqual(await calls(page, "rerun"), []);
  await emitAll(page, [done(81)]);
  await page.locator(".pill", { hasText: "More formal" }).click();
  const [restyle] = await calls(page, "rerun");
  assert.equal(restyle[1].mode, "perrasyti");
  assert.equal(restyle[1].options.style, "oficialiau");
  await page.close();
});

test("fact-check counters keep their labels whole at the window's default width", async () => {
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(85, "faktu_patikra")],
    text(85, "[TIESA] a — b\n[ABEJOTINA] c — d\n[MELAS] e — f\n[MANIPULIACIJA] g — h\n"),
    done(85),
  ]);
  await page.evaluate(() => document.fonts.ready);
  const labels = await page.evaluate(() =>
    [...document.querySelectorAll(".vd span")].map((span) => {
      const range = document.createRange();
      range.selectNodeContents(span);
      const lines = range.getClientRects().length;
      const text = range.getBoundingClientRect();
      const tile = span.parentElement.getBoundingClientRect();
      return [span.textContent, lines, text.left >= tile.left && text.right <= tile.right];
    }),
  );
  assert.deepEqual(labels, [
    ["True", 1, true],
    ["Doubtful", 1, true],
    ["False", 1, true],
    ["Manipulation", 1, true],
  ]);
  await page.close();
});

// The contrast ratio of two computed colours ("rgb(r, g, b)"), as WCAG defines it.
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
      const s = c / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test("a run's note is readable in both themes", async () => {
  for (const theme of ["light", "dark"]) {
    const page = await harness.openResult({ settings: { theme, saved_seconds: 0 } });
    await emitAll(page, [
      ["run:start", runStart(86, "santrauka")],
      text(86, "Done."),
      ["run:note", { runId: 86, message: "The text was cut to the first 40,000 characters." }],
      done(86),
    ]);
    const { color, background } = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector(".note"));
      return { color: style.color, background: style.backgroundColor };
    });
    const ratio = contrast(color, background);
    assert.ok(ratio >= 4.5, `${theme}: ${color} on ${background} is ${ratio.toFixed(2)}:1`);
    await page.close();
  }
});

test("coffee and rating prompts", async () => {
  const page = await harness.openResult();
  await emitAll(page, [
    ["run:start", runStart(90, "santrauka")],
    text(90, "Done."),
    done(90, { coffee: 5, rate: true }),
  ]);
  assert.deepEqual(await texts(page, ".coffee-modal .cm-text"), [
    "Psst, maybe after all? 😉",
    "Saved some time? Support small makers - rate the app.",
  ]);
  await page.locator(".coffee-modal .lnk").first().click();
  assert.equal(await page.locator(".coffee-modal").count(), 1);
  await page.locator(".coffee-modal .fab").click();
  assert.equal(await page.locator(".coffee-modal").count(), 0);
  assert.equal((await calls(page, "rate_app")).length, 1);
  await page.close();
});

// `n` words drawn from a list of 5,000, the same for the same seed.
function words(n, seed) {
  const out = [];
  let s = seed;
  for (let i = 0; i < n; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    out.push(`w${(s % 5000).toString(36)}`);
  }
  return out.join(" ");
}

test("a proofreading answer unrelated to its text shows without marks, and the page still answers", async () => {
  const page = await harness.openResult();
  const answer = words(2000, 2);
  await emitAll(page, [
    ["run:start", runStart(95, "istaisyti", { original: words(2000, 1) })],
    text(95, answer),
    done(95, { coffee: 0 }),
  ]);
  const shown = () =>
    page.evaluate(() => ({
      marks: document.querySelectorAll(".content ins, .content del").length,
      text: document.querySelector(".content").textContent,
      pills: document.querySelectorAll(".content + .pills").length,
    }));
  assert.deepEqual(await shown(), { marks: 0, text: answer, pills: 0 });
  // A later full render ("Maybe later") shows the same.
  await page.locator(".coffee-modal .lnk").click();
  await settle(page);
  assert.equal(await page.locator(".coffee-modal").count(), 0);
  assert.deepEqual(await shown(), { marks: 0, text: answer, pills: 0 });
  await page.keyboard.press("Escape");
  assert.equal((await calls(page, "close_window")).length, 1);
  // A real proofreading keeps its marks and its count.
  await emitAll(page, [
    ["run:start", runStart(96, "istaisyti", { original: "Teh cat sat on teh mat" })],
    text(96, "The cat sat on the mat"),
    done(96),
  ]);
  assert.equal(await page.locator(".content ins").count(), 2);
  assert.deepEqual(await texts(page, ".content + .pills .pill"), ["4 fixes"]);
  await page.close();
});

// How many elements deep the answer's markup goes inside its content element.
const contentDepth = (page) =>
  page.evaluate(() => {
    const content = document.querySelector(".content");
    let deepest = 0;
    for (const el of content.querySelectorAll("*")) {
      let depth = 0;
      for (let up = el; up !== content; up = up.parentElement) depth++;
      deepest = Math.max(deepest, depth);
    }
    return deepest;
  });

// Markup nested without end held the page, and every answer after it stayed on the waiting
// skeleton. Streamed as a slow network hands it over, a frame for each piece.
test("markup nested without end is shown flat, and the answer after it renders and copies", {
  timeout: 180_000,
}, async () => {
  const image = "![chart](https://example.com/chart.png)";
  const cases = [
    ["tags never closed", "<b>".repeat(20000) + image],
    ["tags never closed, a paragraph each", "<b>\n\n".repeat(5000) + image],
  ];
  const page = await harness.openResult();
  let runId = 200;
  for (const [label, answer] of cases) {
    runId += 1;
    await emit(page, "run:start", runStart(runId, "santrauka"));
    for (const chunk of answer.match(/[\s\S]{1,4000}/g)) {
      await emit(page, "run:text", { runId, chunk });
      await settle(page);
    }
    await emitAll(page, [done(runId)]);
    const depth = await contentDepth(page);
    assert.ok(depth <= 32, `${label}: ${depth} elements deep`);
    assert.equal(await page.locator(".content img").count(), 0, label);

    runId += 1;
    await emitAll(page, [
      ["run:start", runStart(runId, "santrauka")],
      text(runId, "The answer after it."),
      done(runId),
    ]);
    assert.equal((await page.locator(".content").textContent()).trim(), "The answer after it.");
    assert.deepEqual(await footer(page), ["Again", "Even shorter", "⧉"], label);
    await clearCalls(page);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Enter");
    await settle(page);
    assert.deepEqual(
      await calls(page, "copy_result"),
      [["copy_result", { text: "The answer after it." }]],
      label,
    );
  }
  await page.close();
});

test("the browser place hands the finished page over once, also in a hidden window", async () => {
  for (const hidden of [false, true]) {
    const page = await harness.openResult({ hidden });
    const start = runStart(100, "santrauka", { place: "browser", name: "Summary <1>" });
    await emit(page, "run:start", start);
    await emit(page, "run:text", { runId: 100, chunk: "A **bold** answer." });
    await emit(page, "run:done", { runId: 100, ms: 1000, coffee: 0, saved: null, rate: true });
    // Handed over without waiting for a frame or a timer.
    const opened = await calls(page, "open_in_browser");
    assert.equal(opened.length, 1, `hidden ${hidden}`);
    const html = opened[0][1].html;
    assert.match(html, /<title>Velorin – Summary &lt;1&gt;<\/title>/);
    assert.match(
      html,
      /<main><h1>Summary &lt;1&gt;<\/h1><p dir="auto">A <strong>bold<\/strong> answer\.<\/p>\s*<\/main>/,
    );
    await emit(page, "run:note", { runId: 100, message: "late note" });
    await page.waitForFunction(
      () => document.querySelector(".note")?.textContent === "late note",
      null,
      { polling: 20 },
    );
    assert.equal((await calls(page, "open_in_browser")).length, 1);
    assert.equal(await page.locator(".coffee-modal").count(), 0);
    await page.close();
  }
});

test("a hidden window still renders a streamed answer without frames", async () => {
  const page = await harness.openResult({ hidden: true });
  await emit(page, "run:start", runStart(110, "santrauka"));
  await emit(page, "run:text", { runId: 110, chunk: "Hidden but *rendered*." });
  await page.waitForFunction(
    () => document.querySelector(".content em")?.textContent === "rendered",
    null,
    { polling: 20 },
  );
  await page.close();
});

test("streamed text is shown on arrival, and pieces within one frame wait for its end", async () => {
  for (const hidden of [false, true]) {
    const page = await harness.openResult({ hidden });
    await emit(page, "run:start", runStart(120, "santrauka"));
    if (!hidden) await settle(page);
    const shown = await page.evaluate(async (hidden) => {
      const content = () => document.querySelector(".content")?.textContent ?? "";
      const emitText = (chunk) => window.__VELORIN__.__emit("run:text", { runId: 120, chunk });
      emitText("Arrived");
      const first = content();
      emitText(" within the frame");
      const held = content();
      // A visible page shows the held piece by the end of the frame already pending.
      if (!hidden) await new Promise((r) => requestAnimationFrame(r));
      return { first, held, frameEnd: hidden ? null : content() };
    }, hidden);
    assert.match(shown.first, /Arrived/, `hidden ${hidden}`);
    assert.doesNotMatch(shown.held, /within the frame/, `hidden ${hidden}`);
    if (!hidden) assert.match(shown.frameEnd, /Arrived within the frame/);
    // A hidden page gets no frames: the held piece comes with the fallback timer.
    await page.waitForFunction(
      () => document.querySelector(".content")?.textContent.includes("Arrived within the frame"),
      null,
      { polling: 20 },
    );
    await page.close();
  }
});

test("pieces streamed faster than frames render about once a frame", async () => {
  const page = await harness.openResult();
  await emit(page, "run:start", runStart(130, "santrauka"));
  await settle(page);
  const counts = await page.evaluate(async () => {
    // Every render changes the view's nodes; one observer callback follows each task that did.
    // The running clock's ticks are not renders.
    const ticking = (node) => node.parentElement?.closest(".when") ?? node.closest?.(".when");
    let renders = 0;
    new MutationObserver((records) => {
      if (records.some((r) => !ticking(r.target))) renders++;
    }).observe(document.getElementById("app"), {
      subtree: true,
      childList: true,
      characterData: true,
    });
    let frames = 0;
    let counting = true;
    const count = () => {
      frames++;
      if (counting) requestAnimationFrame(count);
    };
    requestAnimationFrame(count);
    for (let i = 0; i < 80; i++) {
      window.__VELORIN__.__emit("run:text", { runId: 130, chunk: `word${i} ` });
      await new Promise((r) => setTimeout(r, 4));
    }
    // The held frames end.
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    counting = false;
    return { renders, frames, text: document.querySelector(".content").textContent };
  });
  assert.match(counts.text, /word0 .*word79/);
  assert.ok(counts.frames > 5, `only ${counts.frames} frames`);
  // One render a frame, and one where the stream began.
  assert.ok(counts.renders <= counts.frames + 1, `${counts.renders} renders, ${counts.frames} frames`);
  await page.close();
});

const ANSWERS = {
  markdown: [
    runStart(200, "santrauka", { original: "A long article about trains." }),
    "## Key points\n\n- Trains are **fast** and *quiet*.\n- Tickets cost less in spring.\n\n| Line | Speed |\n|---|---|\n| North | 160 km/h |\n\nRead more at [the operator](https://rail.example/).\n",
  ],
  factcheck: [
    runStart(201, "faktu_patikra"),
    "[TIESA] The bridge opened in 1932 — records of the city confirm it.\n[ABEJOTINA] It carries 200,000 cars a day — counts vary between 150,000 and 180,000.\n[MELAS] It is the longest bridge in the world — several are longer.\n[MANIPULIACIJA] “Everyone knows” — an appeal to the crowd instead of a source.\nIŠVADA: Partly accurate, with an inflated figure and one false claim.\n",
  ],
  email: [
    runStart(202, "laisko_analize"),
    '```json\n{"from": "Ann Lee, project lead", "wants": "The budget figures for Q3", "deadline": "Friday 12:00", "tone": "polite but urgent", "actions": ["Collect the Q3 figures", "Send them to Ann before Friday noon"]}\n```',
  ],
  scam: [
    runStart(203, "scam"),
    '{"risk": 86, "flags": ["Urgent demand to pay within 24 hours", "Link to a look-alike domain", "Asks for card details"], "advice": "Do not click the link; contact the company through its own site."}',
  ],
  proofread: [
    runStart(204, "istaisyti", {
      original: "Their going too the libary tomorow, and they will bring there books.",
    }),
    "They're going to the library tomorrow, and they will bring their books.",
  ],
};

test("each answer format renders, in light and dark", async () => {
  for (const theme of ["light", "dark"]) {
    for (const [name, [start, answer]] of Object.entries(ANSWERS)) {
      const page = await harness.openResult({ settings: { theme, saved_seconds: 5400 } });
      const chunks = answer.match(/[\s\S]{1,23}/g);
      await emitAll(page, [["run:start", start], ...chunks.map((c) => text(start.runId, c))]);
      await emitAll(page, [
        done(start.runId, { ms: 4200, saved: { seconds: 95, writing: false, words: 400 } }),
      ]);
      await page.evaluate(() => document.fonts.ready);
      const shot = await page.evaluate(() => {
        const fit = window.__calls.filter((c) => c[0] === "fit_height").pop();
        return fit ? fit[1].height : 400;
      });
      await page.screenshot({
        path: join(artifacts, `${name}-${theme}.png`),
        clip: { x: 0, y: 0, width: 470, height: Math.min(shot, 700) },
      });
      if (theme === "light") await checkFormat(page, name);
      await page.close();
    }
    const page = await harness.openResult({ settings: { theme, saved_seconds: 0 } });
    await emitAll(page, [
      ["run:start", runStart(205, "santrauka")],
      [
        "run:error",
        {
          runId: 205,
          kind: "quota_daily",
          title: "Daily limit reached",
          message: "The free key's daily quota is used up. It resets at 10:00.",
        },
      ],
    ]);
    await page.screenshot({
      path: join(artifacts, `error-${theme}.png`),
      clip: { x: 0, y: 0, width: 470, height: 300 },
    });
    await page.close();
  }
});

async function checkFormat(page, name) {
  const copy = async () => {
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Enter");
    await settle(page);
    return (await calls(page, "copy_result")).pop()?.[1].text;
  };
  switch (name) {
    case "markdown":
      assert.equal(await page.locator(".content table td").first().textContent(), "North");
      assert.equal(await page.locator(".content h2").textContent(), "Key points");
      break;
    case "factcheck":
      assert.deepEqual(await texts(page, ".verdicts .vd"), [
        "1True",
        "1Doubtful",
        "1False",
        "1Manipulation",
      ]);
      assert.deepEqual(await page.$$eval(".vd", (e) => e.map((x) => x.className)), [
        "vd good",
        "vd",
        "vd hot",
        "vd hot",
      ]);
      assert.equal(
        await page.locator(".content > div").first().textContent(),
        "Claims checked: 4.",
      );
      assert.equal(await page.locator(".fact-summary").getAttribute("class"), "fact-summary warn");
      assert.equal(await page.locator(".claim .l.MELAS").textContent(), "False");
      assert.deepEqual(await footer(page), ["Again", "⧉", "Google it"]);
      await page.locator(".foot .fab").click();
      assert.match(
        (await calls(page, "open_url"))[0][1].url,
        /\/search\?q=It\+is\+the\+longest\+bridge\+in\+the\+world$/,
      );
      assert.match(await copy(), /^True: The bridge opened in 1932 – records/);
      break;
    case "email":
      assert.deepEqual(await texts(page, ".content .kv"), [
        "From: Ann Lee, project lead",
        "Wants: The budget figures for Q3",
        "Deadline: Friday 12:00",
        "Tone: polite but urgent",
        "What you need to do:",
      ]);
      assert.equal(await page.locator(".kv .pill.danger").textContent(), "Friday 12:00");
      assert.deepEqual(await footer(page), ["Again", "⧉", "Reply"]);
      assert.match(
        await copy(),
        /^From: Ann Lee, project lead\n.*\n- Send them to Ann before Friday noon$/s,
      );
      break;
    case "scam":
      assert.equal(await page.locator(".meter").getAttribute("class"), "meter");
      assert.equal(await page.locator(".meter i").evaluate((e) => e.style.width), "86%");
      assert.equal(await page.locator(".scale b").textContent(), "Very suspicious · 86 %");
      assert.equal(await page.locator(".content li").count(), 3);
      break;
    case "proofread": {
      const parts = await page.$$eval(".content > *", (els) =>
        els.map((e) => `${e.tagName}:${e.textContent}`),
      );
      assert.ok(parts.includes("DEL:Their") && parts.includes("INS:They're"), parts.join("|"));
      assert.equal(
        await page.locator(".content + .pills .pill.ok").textContent(),
        `${parts.filter((p) => /^(INS|DEL):/.test(p)).length} fixes`,
      );
      assert.equal(
        await copy(),
        "They're going to the library tomorrow, and they will bring their books.",
      );
      break;
    }
  }
}

test("the streamed Markdown ends as the whole answer renders, and e-mail and scam wait for the end", async () => {
  const page = await harness.openResult();
  const answer =
    ANSWERS.markdown[1].repeat(3) + "```\ncode\n\nmore\n```\n" + "Tail text".repeat(50);
  await emit(page, "run:start", runStart(300, "santrauka"));
  for (const [i, chunk] of answer.match(/[\s\S]{1,17}/g).entries()) {
    await emit(page, "run:text", { runId: 300, chunk });
    if (i % 5 === 0) await settle(page);
  }
  await settle(page);
  const streamed = await page.locator(".content").innerHTML();
  await emitAll(page, [done(300)]);
  const whole = await page.locator(".content").innerHTML();
  const norm = (s) => s.replace(/>\s+</g, "><").trim();
  assert.equal(norm(streamed), norm(whole));

  await emitAll(page, [["run:start", runStart(301, "scam")], text(301, '{"risk": 90, "fl')]);
  assert.equal(await page.locator(".content .skel").count(), 2);
  await page.close();
});

test("a long answer in a window at its height limit scrolls inside the card; header and footer stay in view", async () => {
  const page = await harness.openResult();
  // The window cannot grow past this (its share of the work area).
  await page.setViewportSize({ width: 470, height: 420 });
  const lines = Array.from({ length: 36 }, (_, i) => `Line ${i + 1} of a long answer.`).join("\n");
  await emitAll(page, [
    ["run:start", runStart(400, "santrauka")],
    text(400, lines),
    done(400, { coffee: 2 }),
  ]);
  const shown = await page.evaluate(() => {
    const content = document.querySelector(".content");
    const rect = (el) => el.getBoundingClientRect();
    return {
      viewport: innerHeight,
      head: rect(document.querySelector(".head")).top,
      buttons: [...document.querySelectorAll(".foot button")].map((b) => ({
        label: b.textContent,
        bottom: rect(b).bottom,
      })),
      card: rect(document.querySelector(".win")).bottom,
      scrolls: content.scrollHeight > content.clientHeight,
      natural: Math.min(content.scrollHeight, 520) - content.clientHeight,
    };
  });
  assert.ok(shown.head >= 0);
  assert.ok(shown.card <= shown.viewport, `card ends at ${shown.card} of ${shown.viewport}`);
  for (const label of ["Again", "Even shorter", "⧉"]) {
    assert.ok(shown.buttons.some((b) => b.label === label), label);
  }
  for (const b of shown.buttons) {
    assert.ok(b.bottom <= shown.viewport, `${b.label} ends at ${b.bottom} of ${shown.viewport}`);
  }
  assert.ok(shown.scrolls, "the answer scrolls");
  // The window is still asked for the card's whole height, not the height it was held to.
  const fits = await calls(page, "fit_height");
  const asked = fits.at(-1)?.[1]?.height ?? 0;
  assert.ok(asked >= shown.viewport + shown.natural - 2, `asked for ${asked}`);
  await page.close();
});

test("each button is named by its word as written, whatever the glyph or the capitals it shows", async () => {
  const page = await harness.openResult();
  const email = { original: "Hi team,\nplease read.\nRegards, Ann" };
  const styles = ["Just mistakes", "Clearer", "More formal", "Friendlier", "Shorter"];
  const error = { runId: 202, kind: "quota_daily", title: "T", message: "M" };
  const cases = [
    [[["run:start", runStart(200, "santrauka", email)]], ["Close", "Cancel"]],
    [
      [text(200, "We ship on Friday."), done(200, { coffee: 0 })],
      ["Close", "Again", "Even shorter", "Copy", "Reply", "Maybe later", "☕ Buy a coffee"],
    ],
    [
      [["run:start", runStart(201, "perrasyti")], text(201, "Better."), done(201)],
      ["Close", ...styles, "Replace text", "Again", "Even shorter", "Copy"],
    ],
    [[["run:start", runStart(202, "santrauka")], ["run:error", error]], ["Close", "Settings", "Again", "OK"]],
  ];
  for (const [events, names] of cases) {
    await emitAll(page, events);
    assert.deepEqual(await axNames(page, "button"), names, events[0][0]);
  }
  // A button whose word changes is named by its new word; of the styles the run's is pressed.
  await emitAll(page, [["run:start", runStart(203, "perrasyti")], text(203, "Better."), done(203)]);
  assert.deepEqual(
    (await axNodes(page)).filter((n) => n.pressed !== undefined).map((n) => `${n.name}: ${n.pressed}`),
    styles.map((name) => `${name}: ${name === "Clearer"}`),
  );
  await page.locator(".foot .fab").click();
  await page.waitForSelector(".foot .fab.ok");
  assert.equal((await axNames(page, "button")).at(-1), "Copied");
  await page.close();
});

test("a run puts the focus on its answer, named by the mode; Tab then meets only named controls", async () => {
  const page = await harness.openResult();
  const answer = "Line of the answer. ".repeat(400);
  await emitAll(page, [["run:start", runStart(210, "santrauka")]]);
  const waiting = await axFocused(page);
  assert.deepEqual([waiting?.role, waiting?.name, waiting?.busy], ["region", "Summary", true]);
  await emitAll(page, [text(210, answer.slice(0, 200))]);
  assert.deepEqual([(await axFocused(page))?.role, (await axFocused(page))?.name], ["region", "Summary"]);
  // A note renders the whole window again: the focus stays on the answer.
  await emitAll(page, [["run:note", { runId: 210, message: "A note." }], text(210, answer.slice(200))]);
  assert.equal(await page.evaluate(() => document.activeElement?.className), "content");
  await emitAll(page, [done(210)]);
  const finished = await axFocused(page);
  assert.deepEqual([finished?.role, finished?.name, finished?.busy], ["region", "Summary", false]);
  assert.equal(
    await page.evaluate(() => document.activeElement.textContent.trim()),
    answer.trim(),
    "the focused answer reads as the answer",
  );
  // Enter on the answer copies it, as before.
  await page.keyboard.press("Enter");
  assert.equal((await calls(page, "copy_result")).length, 1);

  // Every stop of the Tab cycle is a control with a name (the document is named by its title);
  // a long answer that scrolls is no unnamed stop of its own.
  const stops = await tabStops(page);
  assert.deepEqual(
    stops.map((n) => (n ? `${n.role}: ${n.name}` : "(out of the page)")),
    ["button: Again", "button: Even shorter", "button: Copy", "(out of the page)", "button: Close"],
  );
  await page.close();
});
