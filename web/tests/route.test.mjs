import assert from "node:assert/strict";
import { test } from "node:test";
import { chooseView, viewLoader } from "../src/shell/route.js";

test("the view comes from the page global, then ?view=, then is the result view", () => {
  const cases = [
    ["", undefined, "result"],
    ["?tab=key", undefined, "result"],
    ["?view=menu", undefined, "menu"],
    ["?view=settings&tab=key", undefined, "settings"],
    ["?view=", undefined, ""],
    ["?view=menu", "snip", "snip"],
    ["?view=menu", null, "menu"],
  ];
  for (const [search, global, view] of cases) {
    assert.equal(chooseView(search, global), view, `${search} ${global}`);
  }
});

test("only the four view names load a module; anything else is the result view", () => {
  for (const view of ["menu", "snip", "settings", "onboarding"]) {
    assert.equal(typeof viewLoader(view), "function", view);
  }
  for (const view of ["result", "", "Menu", "menu ", "bogus", "__proto__", "toString"]) {
    assert.equal(viewLoader(view), null, view);
  }
});
