import assert from "node:assert/strict";
import { test } from "node:test";
import { fitDecision } from "../src/shell/fit.js";

test("a height is sent only when it moved more than 2 px, or a centred fit waits", () => {
  const cases = [
    // height, last sent, centre pending, manual size, sent
    [300, 0, false, false, 300],
    [302, 300, false, false, null],
    [298, 300, false, false, null],
    [303, 300, false, false, 303],
    [297, 300, false, false, 297],
    [300, 300, true, false, 300],
    [400, 300, false, true, null],
    [300, 300, true, true, null],
  ];
  for (const [height, lastFitHeight, centerPending, manualSize, sent] of cases) {
    assert.equal(
      fitDecision(height, { lastFitHeight, centerPending, manualSize }),
      sent,
      JSON.stringify({ height, lastFitHeight, centerPending, manualSize }),
    );
  }
});
