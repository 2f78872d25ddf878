// The screen-area picker in Chromium: drags in every direction, the cancels, and the rectangle
// and device pixel ratio the native side receives.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { artifacts, calls, clearCalls, emit, settle, startHarness, waitCalls } from "./view-harness.mjs";

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const CANCEL = { x: 0, y: 0, width: 0, height: 0, dpr: 1 };
// Where the page's corner is on the screen, as its pointer events tell (no zoom here: a page
// pixel is a screen one).
async function watchCorner(page) {
  await page.evaluate(() => {
    document.addEventListener("mousemove", (e) => {
      window.__corner = [e.screenX - e.clientX, e.screenY - e.clientY];
    });
  });
}
// A reported drag: its page pixels, and the same rectangle in screen pixels.
async function picked(page, x, y, width, height, dpr = 1) {
  const [left, top] = await page.evaluate(() => window.__corner);
  return {
    x,
    y,
    width,
    height,
    dpr,
    screenX: left + x,
    screenY: top + y,
    screenWidth: width,
    screenHeight: height,
  };
}

async function drag(page, from, to) {
  await page.mouse.move(from[0], from[1]);
  await page.mouse.down();
  await page.mouse.move((from[0] + to[0]) / 2, (from[1] + to[1]) / 2);
  await page.mouse.move(to[0], to[1]);
  await page.mouse.up();
}

const shown = (page, sel) => page.$eval(sel, (el) => getComputedStyle(el).display !== "none");

test("drags report their rectangle from the top-left corner; short ones cancel", async () => {
  const page = await h.open("snip");
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains("snip-page")), true);
  assert.equal(await page.textContent(".snip-hint"), "Select an area of the screen · Esc – cancel");
  const cases = [
    ["down and right", [100, 120], [300, 220], [100, 120, 200, 100]],
    ["up and left", [300, 220], [100, 120], [100, 120, 200, 100]],
    ["8 by 8", [50, 50], [58, 58], [50, 50, 8, 8]],
    ["7 wide", [50, 50], [57, 200], null],
    ["7 high", [50, 50], [300, 57], null],
    ["a click", [40, 40], [40, 40], null],
  ];
  await watchCorner(page);
  for (const [name, from, to, area] of cases) {
    await clearCalls(page);
    await emit(page, "snip:start", null);
    await drag(page, from, to);
    const sent = area ? await picked(page, ...area) : CANCEL;
    assert.deepEqual(await waitCalls(page, "snip_done"), [sent], name);
  }
  await page.close();
});

test("while dragging the box shows undimmed; a new start resets the overlay", async () => {
  const page = await h.open("snip");
  assert.deepEqual([await shown(page, ".snip-dim"), await shown(page, ".snip-box")], [true, false]);
  await page.mouse.move(200, 150);
  await page.mouse.down();
  await page.mouse.move(520, 400);
  assert.deepEqual([await shown(page, ".snip-dim"), await shown(page, ".snip-box")], [false, true]);
  const box = await page.$eval(".snip-box", (el) => el.getBoundingClientRect().toJSON());
  assert.deepEqual([box.left, box.top, box.width, box.height], [200, 150, 320, 250]);
  await page.screenshot({ path: join(artifacts, "snip.png") });
  // The native side starts a new pick before this one ended: the overlay is clean, and the
  // release of the old drag reports nothing.
  await emit(page, "snip:start", null);
  assert.deepEqual([await shown(page, ".snip-dim"), await shown(page, ".snip-box")], [true, false]);
  await page.mouse.up();
  await settle(page);
  assert.deepEqual(await calls(page, "snip_done"), []);
  await page.close();
});

test("Escape and a right click cancel, also in the middle of a drag", async () => {
  const page = await h.open("snip");
  await page.keyboard.press("Escape");
  assert.deepEqual(await waitCalls(page, "snip_done"), [CANCEL]);
  await clearCalls(page);
  await page.mouse.click(300, 300, { button: "right" });
  assert.deepEqual(await waitCalls(page, "snip_done"), [CANCEL]);
  await clearCalls(page);
  await page.mouse.move(100, 100);
  await page.mouse.down();
  await page.mouse.move(300, 300);
  await page.keyboard.press("Escape");
  assert.deepEqual(await waitCalls(page, "snip_done"), [CANCEL]);
  await page.close();
});

test("on a display scaled to 150 % the page pixels travel with the ratio 1.5", async () => {
  const page = await h.open("snip", { scale: 1.5 });
  await watchCorner(page);
  await drag(page, [10, 20], [210, 120]);
  assert.deepEqual(await waitCalls(page, "snip_done"), [await picked(page, 10, 20, 200, 100, 1.5)]);
  await page.close();
});

test("without a compositor a frozen copy is shown under the dim layer, until the next start", async () => {
  const page = await h.open("snip");
  const frozenShown = () =>
    page.$eval(".snip-frozen", (el) => getComputedStyle(el).display !== "none" && !!el.src);
  assert.equal(await frozenShown(), false);
  // A 2 x 1 picture, one red and one blue pixel.
  const backdrop = await page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 2;
    c.height = 1;
    const g = c.getContext("2d");
    g.fillStyle = "#ff0000";
    g.fillRect(0, 0, 1, 1);
    g.fillStyle = "#0000ff";
    g.fillRect(1, 0, 1, 1);
    return c.toDataURL("image/png");
  });
  await emit(page, "snip:start", null);
  await emit(page, "snip:backdrop", backdrop);
  await page.waitForFunction(() => document.querySelector(".snip-frozen").complete);
  assert.equal(await frozenShown(), true);
  const box = await page.$eval(".snip-frozen", (el) => el.getBoundingClientRect().toJSON());
  assert.deepEqual([box.left, box.top, box.width, box.height], [0, 0, 800, 600]);
  assert.deepEqual(await page.evaluate(() => window.__violations), []);
  await page.screenshot({ path: join(artifacts, "snip-frozen.png") });
  // Only pictures are taken as a backdrop.
  await emit(page, "snip:start", null);
  await emit(page, "snip:backdrop", "javascript:alert(1)");
  assert.equal(await frozenShown(), false);
  // Drags still report on top of it.
  await emit(page, "snip:backdrop", backdrop);
  await watchCorner(page);
  await drag(page, [10, 10], [110, 60]);
  assert.deepEqual(await waitCalls(page, "snip_done"), [await picked(page, 10, 10, 100, 50)]);
  await page.close();
});
