// What the result view shows while an answer streams is, after every chunk, exactly what
// rendering the whole text received so far gives: for every answer of the corpus, cut into
// chunks of random sizes (seeded, so a failure can be replayed), in the renderer on its own and
// in the real view, frame by frame.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { ANSWERS } from "./answers.mjs";
import { MODES } from "../modes.mjs";
import { renderProbe, runStart, startHarness } from "./result-harness.mjs";

let harness;
let probe;
before(async () => {
  [harness, probe] = await Promise.all([startHarness(), renderProbe()]);
});
after(() => harness?.close());

// Chunk sizes of 1 to `max` characters from a small seeded generator (mulberry32).
function chunking(text, seed, max) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const chunks = [];
  for (let at = 0; at < text.length; ) {
    const size = 1 + Math.floor(next() * max);
    chunks.push(text.slice(at, at + size));
    at += size;
  }
  return chunks;
}

const runFor = (mode, runId) => runStart(runId, mode, { original: "The corrected text with two lines." });

test("the renderer that follows a growing answer matches the whole-text render after every chunk", async () => {
  const page = await harness.openResult({ policy: false });
  await page.addScriptTag({ content: probe });
  const cases = [];
  for (const [i, answer] of ANSWERS.entries()) {
    for (const [seed, max] of [
      [1, 3],
      [2, 9],
      [3, 40],
      [4, 200],
    ]) {
      const chunks = chunking(answer.text, seed * 97 + i, max);
      // The view hands over the pieces the answer was joined from too; either way the same.
      for (const pieces of [false, true]) cases.push({ run: runFor(answer.mode, i + 1), chunks, seed, pieces });
    }
  }
  const mismatches = await page.evaluate((cases) => {
    const { createLiveContent, renderModeContent } = window.__render;
    const out = [];
    for (const { run, chunks, seed, pieces } of cases) {
      const live = document.createElement("div");
      live.className = "content";
      const content = createLiveContent(run, live);
      let text = "";
      const received = [];
      for (const chunk of chunks) {
        text += chunk;
        received.push(chunk);
        content.update(text, pieces ? received : undefined);
        const whole = document.createElement("div");
        whole.className = "content";
        renderModeContent(run, text, false, whole);
        if (live.outerHTML !== whole.outerHTML) {
          out.push({ mode: run.mode, seed, pieces, text, live: live.innerHTML, whole: whole.innerHTML });
          break;
        }
      }
      // The finished answer from what was kept: what rendering it whole gives.
      if (!content.finish) continue;
      const finished = document.createElement("div");
      finished.className = "content";
      const kept = content.finish(text, finished);
      const whole = document.createElement("div");
      whole.className = "content";
      const found = renderModeContent(run, text, true, whole);
      const same =
        kept !== null &&
        kept.clean === found.clean &&
        JSON.stringify(kept.event) === JSON.stringify(found.event);
      if (!same || finished.outerHTML !== whole.outerHTML) {
        out.push({ done: true, mode: run.mode, seed, text, kept, found, live: finished.innerHTML, whole: whole.innerHTML });
      }
    }
    return out;
  }, cases);
  assert.deepEqual(mismatches, []);
  await page.close();
});

test("every frame of the streaming view shows the whole-text render of what arrived", async () => {
  const page = await harness.openResult({ policy: false });
  await page.addScriptTag({ content: probe });
  const cases = ANSWERS.map((answer, i) => ({
    run: runFor(answer.mode, 100 + i),
    chunks: chunking(answer.text, 7 + i, 24),
  }));
  const mismatches = await page.evaluate(async (cases) => {
    const { renderModeContent } = window.__render;
    const emit = (event, payload) => window.__VELORIN__.__emit(event, payload);
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const out = [];
    for (const { run, chunks } of cases) {
      emit("run:start", run);
      let text = "";
      for (const chunk of chunks) {
        text += chunk;
        emit("run:text", { runId: run.runId, chunk });
        await frame();
        const shown = document.querySelector(".content");
        const whole = document.createElement("div");
        whole.className = "content";
        renderModeContent(run, text, false, whole);
        if (shown?.innerHTML !== whole.innerHTML) {
          out.push({ mode: run.mode, text, shown: shown?.innerHTML, whole: whole.innerHTML });
          break;
        }
      }
      emit("run:done", { runId: run.runId, ms: 1000 });
      await frame();
      const shown = document.querySelector(".content");
      const whole = document.createElement("div");
      whole.className = "content";
      renderModeContent(run, text, true, whole);
      if (shown?.innerHTML !== whole.innerHTML) {
        out.push({ done: true, mode: run.mode, text, shown: shown?.innerHTML, whole: whole.innerHTML });
      }
    }
    return out;
  }, cases);
  assert.deepEqual(mismatches, []);
  await page.close();
});

test("the corpus covers every mode", () => {
  const modes = new Set(ANSWERS.map((a) => a.mode));
  assert.deepEqual(
    MODES.map((m) => m.id).filter((id) => !modes.has(id)),
    [],
  );
});
