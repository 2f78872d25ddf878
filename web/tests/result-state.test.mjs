// The shown run under the run events, and the view's decisions that need no page.
import assert from "node:assert/strict";
import { test } from "node:test";
import { browserPage, escapeHtml } from "../src/result/browser-page.js";
import { startsWithMarker } from "../src/result/formats.js";
import {
  applyRunEvent,
  coffeeText,
  doneButtons,
  newRunState,
  opensWithMarker,
  problemButtons,
  problemOf,
  savedLine,
  timerText,
} from "../src/result/state.js";

const start = {
  runId: 7,
  mode: "faktu_patikra",
  name: "Fact check",
  hotkey: null,
  original: "x",
  output: "markdown",
  options: {},
  place: "window",
};

test("events of another run, or without a run, change nothing", () => {
  assert.equal(applyRunEvent(null, "run:text", { runId: 7, chunk: "a" }), false);
  const s = newRunState(start);
  assert.equal(applyRunEvent(s, "run:text", { runId: 6, chunk: "old" }), false);
  assert.equal(applyRunEvent(s, "run:done", { runId: "7", ms: 1 }), false);
  assert.equal(applyRunEvent(s, "run:start", { runId: 7 }), false);
  assert.equal(applyRunEvent(s, "run:text", null), false);
  assert.deepEqual(s, newRunState(start));
});

test("the effects of the run events", () => {
  const s = newRunState(start);
  applyRunEvent(s, "run:text", { runId: 7, chunk: "Hel" });
  applyRunEvent(s, "run:text", { runId: 7, chunk: "lo" });
  assert.equal(s.text, "Hello");

  const src = (uri) => ({ title: uri.toUpperCase(), uri });
  applyRunEvent(s, "run:sources", { runId: 7, sources: [src("a"), src("b"), src("a")] });
  applyRunEvent(s, "run:sources", { runId: 7, sources: [src("b"), src("c")] });
  // Only sources held before an event count as known: one event may repeat a uri.
  assert.deepEqual(
    s.sources.map((x) => x.uri),
    ["a", "b", "a", "c"],
  );

  applyRunEvent(s, "run:note", { runId: 7, message: "n1" });
  applyRunEvent(s, "run:done", {
    runId: 7,
    ms: 10000,
    coffee: 1,
    saved: { seconds: 45, writing: false, words: 300 },
    rate: true,
  });
  assert.deepEqual(
    [s.done, s.ms, s.coffee, s.rate, s.saved.seconds, s.notes],
    [true, 10000, 1, true, 45, ["n1"]],
  );
  // A note after the end is still shown (a failed paste).
  applyRunEvent(s, "run:note", { runId: 7, message: "n2" });
  assert.deepEqual(s.notes, ["n1", "n2"]);

  const bare = newRunState(start);
  applyRunEvent(bare, "run:done", { runId: 7, ms: 5 });
  assert.deepEqual([bare.coffee, bare.rate, bare.saved], [null, false, null]);

  const failed = newRunState(start);
  const error = { runId: 7, kind: "network", title: "No connection", message: "Check it." };
  applyRunEvent(failed, "run:error", error);
  assert.equal(failed.done, true);
  assert.deepEqual(problemOf(failed), {
    kind: "network",
    title: "No connection",
    message: "Check it.",
  });
});

test("an answer carrying the marker is a problem: at the start at once, elsewhere once done", () => {
  const s = newRunState(start);
  s.text = "Answer ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST";
  assert.equal(problemOf(s), null);
  s.done = true;
  assert.equal(problemOf(s).kind, "incompatible");
  assert.equal(problemOf(s).title, "Unsuitable text");
});

test("the answer's pieces and its opening follow the text it streams in", () => {
  const texts = [
    "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST",
    "  \n\t ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST and more",
    "\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\nERROR_TEXT",
    "ERROR_TEXT_INCOMPATIBLE",
    "ERROR_TEXT_INCOMPATIBLE_WITHOUT_REQUEST",
    "An answer ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST",
    " ERROR_TEXT_INCOMPATIBLE_WITH_REQUESTS",
    "",
  ];
  for (const text of texts) {
    for (const size of [1, 2, 5, 40]) {
      const s = newRunState(start);
      for (let at = 0; at < text.length; at += size) {
        applyRunEvent(s, "run:text", { runId: 7, chunk: text.slice(at, at + size) });
        assert.equal(s.pieces.join(""), s.text);
        assert.equal(opensWithMarker(s), startsWithMarker(s.text), JSON.stringify([s.text, size]));
      }
      // An empty piece changes nothing.
      applyRunEvent(s, "run:text", { runId: 7, chunk: "" });
      assert.equal(opensWithMarker(s), startsWithMarker(text));
    }
  }
});

test("problem buttons by error kind", () => {
  const cases = [
    ["no_key", ["settings", "ok"]],
    ["bad_key", ["settings", "again", "ok"]],
    ["quota_daily", ["settings", "again", "ok"]],
    ["too_long", ["ok"]],
    ["network", ["again", "ok"]],
    ["nothing_selected", ["ok"]],
    ["incompatible", ["ok"]],
    ["link_failed", ["again", "ok"]],
  ];
  for (const [kind, buttons] of cases) assert.deepEqual(problemButtons(kind), buttons, kind);
});

test("footer buttons of a finished run", () => {
  const cases = [
    ["santrauka", "S", true, ["again", "shorter", "copyIcon", "action"]],
    ["santrauka", "  ", false, ["again", "copyIcon"]],
    ["vienu_sakiniu", "S", false, ["again", "copyIcon"]],
    ["istaisyti", "S", false, ["replace", "again", "copy"]],
    ["perrasyti", "S", false, ["replace", "again", "shorter", "copy"]],
    ["vertimas", "S", false, ["replace", "again", "copy"]],
    ["atsakymas", "S", false, ["again", "shorter", "copy"]],
    ["scam", "S", true, ["again", "copyIcon", "action"]],
    ["faktu_patikra", "S", false, ["again", "copy"]],
  ];
  for (const [mode, clean, action, buttons] of cases) {
    assert.deepEqual(doneButtons(mode, clean, action), buttons, mode);
  }
});

test("the saved-time line", () => {
  const cases = [
    [null, 0, null],
    [{ seconds: 9, writing: false, words: 10 }, 0, null],
    [{ seconds: 45, writing: false, words: 10 }, 0, "You just skipped 45 s of boring reading."],
    [{ seconds: 150, writing: false, words: 10 }, 0, "You just skipped 3 min of boring reading."],
    [{ seconds: 20, writing: true, words: 10 }, 0, "You just saved ~20 s of writing."],
    [{ seconds: 90, writing: true, words: 1234 }, 1, "1,234 words written for you – ~2 min saved."],
    [
      { seconds: 61, writing: false, words: 1234567 },
      4,
      "You didn't have to read 1,234,567 words – that's 1 min of coffee.",
    ],
    [{ seconds: 30, writing: true, words: 1 }, 2, "~30 s of typing given back to your day."],
    [{ seconds: 30, writing: false, words: 1 }, 5, "30 s given back to your day."],
  ];
  for (const [saved, variant, expected] of cases) {
    assert.equal(savedLine(saved, variant), expected, JSON.stringify([saved, variant]));
  }
});

test("the timer shows 0.9 of the time with one decimal, and the coffee text index is capped", () => {
  assert.equal(timerText(10), "9.0");
  assert.equal(timerText(0), "0.0");
  assert.equal(timerText(1.25), "1.1");
  assert.equal(coffeeText(5), "Psst, maybe after all? 😉");
  assert.match(coffeeText(0), /^So, did it help\?/);
});

test("the browser page: escaped name, no script allowed, the content unchanged", () => {
  const page = browserPage('Fact <check> & "more"', "<p><strong>Hi</strong></p>");
  assert.ok(page.startsWith('<!doctype html><html lang="en"><head><meta charset="utf-8">'));
  assert.ok(
    page.includes(
      `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">`,
    ),
  );
  assert.ok(page.includes('<title>Velorin – Fact &lt;check&gt; &amp; "more"</title>'));
  assert.ok(
    page.includes(
      '<header>VELO<i>RIN</i></header><main><h1>Fact &lt;check&gt; &amp; "more"</h1><p><strong>Hi</strong></p></main>',
    ),
  );
  assert.equal((page.match(/<style>/g) ?? []).length, 1);
  assert.ok(page.includes("header i{font-style:normal;background:#bbff29"));
  assert.equal(escapeHtml("<a href='x'>&</a>"), "&lt;a href='x'&gt;&amp;&lt;/a&gt;");
});
