// The answer forms read back as the mode prompts fix them, whole and cut off mid-stream.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  countFixes,
  emailAnalysisText,
  factCheckText,
  isIncompatible,
  parseJsonAnswer,
  parseVerdictLines,
  parseVerdictSummary,
  scamCheckText,
  splitEventLine,
  splitReplyDraft,
  suggestedMode,
  wordDiff,
} from "../src/result/formats.js";

const MARKER = "ERROR_TEXT_INCOMPATIBLE_WITH_REQUEST";
const names = new Map([
  ["santrauka", "Summary"],
  ["scam", "Is it a scam?"],
  ["faktu_patikra", "Fact check"],
]);

test("incompatibility marker: at the start at once, anywhere once done", () => {
  const cases = [
    [MARKER, false, true],
    [`  \n${MARKER}\nSUGGEST: scam`, false, true],
    [MARKER.slice(0, 10), false, false],
    [`Some answer ${MARKER}`, false, false],
    [`Some answer ${MARKER}`, true, true],
    ["A normal answer", true, false],
    ["", true, false],
  ];
  for (const [text, done, expected] of cases) {
    assert.equal(isIncompatible(text, done), expected, JSON.stringify([text, done]));
  }
});

test("SUGGEST: names another known mode only", () => {
  const cases = [
    [`${MARKER}\nSUGGEST: scam`, "santrauka", "scam"],
    [`${MARKER}\nSUGGEST:scam`, "santrauka", "scam"],
    [`${MARKER}\nSUGGEST:   faktu_patikra\n`, "santrauka", "faktu_patikra"],
    [`${MARKER}\nSUGGEST: SCAM`, "santrauka", null],
    [`${MARKER}\nSUGGEST: santrauka`, "santrauka", null],
    [`${MARKER}\nSUGGEST: vertimas`, "santrauka", null], // not in the map of names
    [`${MARKER}`, "santrauka", null],
    [`${MARKER}\nSUGGEST: scam\nSUGGEST: faktu_patikra`, "santrauka", "scam"],
    [`${MARKER}\nSUGGEST: santrauka\nSUGGEST: scam`, "santrauka", null], // the first decides
  ];
  for (const [text, mode, expected] of cases) {
    assert.equal(suggestedMode(text, mode, names), expected, text);
  }
  assert.equal(suggestedMode(`${MARKER}\nSUGGEST: scam`, "santrauka", new Map()), null);
});

test("fact-check verdict lines", () => {
  const cases = [
    [
      "[TIESA] Water boils at 100 °C — at sea level.",
      [["TIESA", "Water boils at 100 °C", "at sea level."]],
    ],
    [
      "  [MELAS]The moon is cheese – it is rock.\r",
      [["MELAS", "The moon is cheese", "it is rock."]],
    ],
    ["[ABEJOTINA] A - B - C", [["ABEJOTINA", "A", "B - C"]]],
    [
      "[MANIPULIACIJA] Fear — “act now” — pressure",
      [["MANIPULIACIJA", "Fear", "“act now” — pressure"]],
    ],
    ["[tiesa] lower-case tag — no", []],
    ["[TIESA] no spaced dash—here", []],
    ["[TIESA] claim -reason", []],
    ["[TIESA]  — reason only", []],
    ["[KITA] unknown tag — reason", []],
    [
      "Intro\n[TIESA] a — b\nnoise\n[MELAS] c — d",
      [
        ["TIESA", "a", "b"],
        ["MELAS", "c", "d"],
      ],
    ],
  ];
  for (const [text, expected] of cases) {
    const got = parseVerdictLines(text, true).map((c) => [c.verdict, c.claim, c.why]);
    assert.deepEqual(got, expected, text);
  }
});

test("while streaming the last verdict line waits for its line feed", () => {
  const line = "[TIESA] a — b";
  assert.deepEqual(parseVerdictLines(line, false), []);
  assert.equal(parseVerdictLines(`${line}\n`, false).length, 1);
  assert.equal(parseVerdictLines(`${line}\n[MELAS] c — d`, false).length, 1);
  assert.equal(parseVerdictLines(`${line}\n[MELAS] c — d`, true).length, 2);
});

test("fact-check summary line, any letter case of its label", () => {
  const cases = [
    ["[TIESA] a — b\nIŠVADA: Mostly true.", true, "Mostly true."],
    ["išvada:  mixed  ", true, "mixed"],
    ["ISVADA : fine", true, "fine"],
    ["Summary: short", true, "short"],
    ["SUMMARY:", true, null],
    ["IŠVADA: first\nIŠVADA: second", true, "first"],
    ["IŠVADA: cut off", false, null],
    ["IŠVADA: whole\n", false, "whole"],
    ["no summary here", true, null],
  ];
  for (const [text, done, expected] of cases) {
    assert.equal(parseVerdictSummary(text, done), expected, text);
  }
});

test("fact-check copy text: one line per claim, without the summary", () => {
  const claims = parseVerdictLines("[MELAS] x — y\n[TIESA] p — q\nIŠVADA: s", true);
  assert.equal(factCheckText(claims), "False: x – y\nTrue: p – q");
});

test("reply checks and draft", () => {
  const cases = [
    ["CHECK: Which date?\n\nDRAFT: Hello Ann,\nThanks.", ["Which date?"], " Hello Ann,\nThanks."],
    ["CHECK: a\nCHECK: b\nDRAFT:\nHi,\nbody", ["a", "b"], "Hi,\nbody"],
    ["CHECK:\nCHECK: real\nDRAFT: x", ["real"], " x"],
    ["\nCHECK: kept inside\nDRAFT: x", [], "CHECK: kept inside\nDRAFT: x"],
    ["Just a reply\nCHECK: not a check", [], "Just a reply\nCHECK: not a check"],
    ["DRAFT: only a draft", [], " only a draft"],
    ["CHECK: a\n   \n  \nBody", ["a"], "Body"],
    ["", [], ""],
  ];
  for (const [text, checks, draft] of cases) {
    assert.deepEqual(splitReplyDraft(text), { checks, draft }, text);
  }
});

test("JSON answers with and without code fences", () => {
  const cases = [
    ['{"risk": 10}', { risk: 10 }],
    ['```json\n{"risk": 10}\n```', { risk: 10 }],
    ['```JSON {"risk": 10}```', { risk: 10 }],
    ['  ```\n{"a": [1, 2]}\n```  ', { a: [1, 2] }],
    ['{"risk": 10}\n{"risk": 20}', null],
    ['{"risk": 1', null],
    ["null", null],
    ["false", null],
    ["0", null],
    ['""', null],
    ["", null],
    ["[1]", [1]],
  ];
  for (const [text, expected] of cases) {
    assert.deepEqual(parseJsonAnswer(text), expected, text);
  }
});

test("e-mail analysis copy text", () => {
  const full = {
    from: "Ann",
    wants: "A report",
    deadline: "Friday",
    tone: "urgent",
    actions: ["Write it", "Send it"],
  };
  assert.equal(
    emailAnalysisText(full),
    "From: Ann\nWants: A report\nDeadline: Friday\nTone: urgent\nWhat you need to do:\n- Write it\n- Send it",
  );
  assert.equal(
    emailAnalysisText({ from: "", deadline: null, actions: [] }),
    "Deadline: none given",
  );
  assert.equal(emailAnalysisText({}), "Deadline: none given");
  assert.equal(emailAnalysisText({ deadline: "" }), "Deadline: ");
});

test("scam check copy text: the risk rounded but not held within 0 to 100", () => {
  const cases = [
    [
      { risk: 150, flags: ["Urgency"], advice: "Ignore it" },
      "Very suspicious (150 %)\n- Urgency\nAdvice: Ignore it",
    ],
    [{ risk: 69.6 }, "Very suspicious (70 %)"],
    [{ risk: 40 }, "Suspicious (40 %)"],
    [{ risk: 39.4 }, "Safe (39 %)"],
    [{}, "Safe (0 %)"],
    [{ risk: "85" }, "Very suspicious (85 %)"],
    [{ risk: "high" }, "Safe (0 %)"],
    [{ risk: -5, advice: "" }, "Safe (-5 %)"],
  ];
  for (const [o, expected] of cases) assert.equal(scamCheckText(o), expected, JSON.stringify(o));
});

test("proofreading counts every added and removed word part", () => {
  assert.equal(countFixes("The cat sat.", "The cat sat."), 0);
  assert.equal(countFixes("The cta sat.", "The cat sat."), 2);
  assert.equal(countFixes("I has a apple", "I have an apple"), 2); // one run of changed words
  assert.equal(countFixes("Teh cat sat on teh mat", "The cat sat on the mat"), 4);
  assert.equal(countFixes("", "New text"), 1);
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

test("proofreading: a difference over its bounds gives no marks; a long real one still does", () => {
  // Two unrelated answers of 2,000 words: thousands of edits, far past any proofreading.
  assert.equal(wordDiff(words(2000, 1), words(2000, 2)), null);
  assert.equal(countFixes(words(2000, 3), words(2000, 4)), null);
  // 8,000 words with one word in 50 corrected: every fix is found.
  const source = words(8000, 5);
  const corrected = source
    .split(" ")
    .map((w, i) => (i % 50 === 0 ? `${w}x` : w))
    .join(" ");
  assert.equal(countFixes(source, corrected), 2 * 160);
});

test("proofreading: the difference of one run is computed once for every render", () => {
  const source = "Teh cat sat on teh mat";
  const first = wordDiff(source, "The cat sat on the mat");
  assert.equal(wordDiff(source, "The cat sat on the mat"), first);
  assert.equal(countFixes(source, "The cat sat on the mat"), 4);
  assert.notEqual(wordDiff(source, "The cat sat on a mat"), first);
});

test("event line: removed wherever it stands, the last one decides once done", () => {
  const ev = '{"title":"Meet","start":"2025-03-14T09:30","end":null,"allDay":false,"location":""}';
  const cases = [
    [`Summary.\nEVENT: ${ev}`, true, "Summary.", "Meet"],
    [`Summary.\nEVENT: ${ev}`, false, "Summary.", null],
    [`First.\n  EVENT: ${ev}\nSecond.`, true, "First.\nSecond.", "Meet"],
    ["Summary.\nEVENT: {not json", true, "Summary.", null],
    [`Summary.\nEVENT: ${ev}\nEVENT: bad`, true, "Summary.", null],
    ["Summary.\nEVENT: [1, 2]", true, "Summary.", null],
    ["Summary.\nEVE", false, "Summary.", null],
    ["Summary.\nEVE", true, "Summary.\nEVE", null],
    ["Summary.\n  EV  ", false, "Summary.", null],
    ["Summary.\nEVENTS are fun", false, "Summary.\nEVENTS are fun", null],
    ["Summary.\nEvery day", false, "Summary.\nEvery day", null],
    ["\n\n  Body  \n\n", true, "Body", null],
  ];
  for (const [text, done, body, title] of cases) {
    const got = splitEventLine(text, done);
    assert.equal(got.body, body, JSON.stringify(text));
    assert.equal(got.event?.title ?? null, title, JSON.stringify(text));
  }
});
