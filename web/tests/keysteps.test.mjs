// The clipboard watcher of the key form, on a stand-in field and hand-run timers.
import assert from "node:assert/strict";
import { test } from "node:test";
import { watchClipboardKey, watchTimes, withoutScheme } from "../src/keysteps.js";

function harness(clipboard) {
  const timers = [];
  const field = { value: "", isConnected: true };
  const submitted = [];
  const reads = { count: 0 };
  watchClipboardKey(field, () => submitted.push(field.value), {
    readKey: async () => {
      reads.count += 1;
      if (clipboard.fails) throw "no clipboard";
      return clipboard.text;
    },
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
  });
  // Runs the next look and lets its reply arrive.
  const look = async () => {
    const next = timers.shift();
    assert.ok(next, "the watcher scheduled no look");
    await next.fn();
    return next.ms;
  };
  return { field, submitted, reads, timers, look };
}

test("the first look comes after 300 ms, later ones 1000 ms after the last", async () => {
  const h = harness({ text: null });
  assert.equal(await h.look(), watchTimes.first);
  assert.equal(watchTimes.first, 300);
  assert.equal(await h.look(), 1000);
  assert.equal(h.reads.count, 2);
});

test("a copied key fills the empty field once; another key fills it again", async () => {
  const clipboard = { text: "AIzaKEY-one" };
  const h = harness(clipboard);
  await h.look();
  assert.deepEqual(h.submitted, ["AIzaKEY-one"]);
  // The check failed and the user emptied the field: the same key stays out.
  h.field.value = "";
  await h.look();
  await h.look();
  assert.deepEqual(h.submitted, ["AIzaKEY-one"]);
  clipboard.text = "AIzaKEY-two";
  await h.look();
  assert.deepEqual(h.submitted, ["AIzaKEY-one", "AIzaKEY-two"]);
});

test("a field with text is never filled nor is the clipboard asked", async () => {
  const h = harness({ text: "AIzaKEY" });
  h.field.value = "typed";
  await h.look();
  await h.look();
  assert.equal(h.reads.count, 0);
  assert.equal(h.field.value, "typed");
  assert.deepEqual(h.submitted, []);
});

test("a failing clipboard counts as no key and the watcher goes on", async () => {
  const clipboard = { fails: true };
  const h = harness(clipboard);
  await h.look();
  assert.deepEqual(h.submitted, []);
  assert.equal(h.timers.length, 1);
  clipboard.fails = false;
  clipboard.text = "AIzaKEY";
  await h.look();
  assert.deepEqual(h.submitted, ["AIzaKEY"]);
});

test("a field that left the page ends the watcher for good", async () => {
  const h = harness({ text: "AIzaKEY" });
  h.field.isConnected = false;
  await h.look();
  assert.equal(h.reads.count, 0);
  assert.equal(h.timers.length, 0);
});

test("the key page is shown without its scheme", () => {
  assert.equal(withoutScheme("https://aistudio.google.com/app/apikey"), "aistudio.google.com/app/apikey");
  assert.equal(withoutScheme("aistudio.google.com/apikey"), "aistudio.google.com/apikey");
});
