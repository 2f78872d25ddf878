import assert from "node:assert/strict";
import { test } from "node:test";
import { formatSavedTotal, savedTotal } from "../src/shell/saved.js";

test("formatSavedTotal writes hours and minutes, leaving out a zero part", () => {
  const cases = [
    [0, "less than a minute"],
    [59, "less than a minute"],
    [60, "1 min"],
    [125, "2 min"],
    [3599, "59 min"],
    [3600, "1 h"],
    [3725, "1 h 2 min"],
    [7200, "2 h"],
    [7260, "2 h 1 min"],
    [90061, "25 h 1 min"],
  ];
  for (const [seconds, text] of cases) assert.equal(formatSavedTotal(seconds), text, `${seconds}`);
});

test("savedTotal is the record's saved_seconds, 0 when absent or not a number", () => {
  assert.equal(savedTotal({ saved_seconds: 3725 }), 3725);
  assert.equal(savedTotal({}), 0);
  assert.equal(savedTotal(null), 0);
  assert.equal(savedTotal({ saved_seconds: "60" }), 0);
});
