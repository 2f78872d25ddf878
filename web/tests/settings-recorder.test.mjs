// The hotkey recorder: which key presses become hotkey texts, and what recording stores.
import assert from "node:assert/strict";
import { test } from "node:test";
import {
  handleRecorderKey,
  hotkeyFromEvent,
  installRecorder,
} from "../src/views/settings-recorder.js";

const press = (code, mods = "", key = "") => ({
  code,
  key,
  ctrlKey: mods.includes("c"),
  shiftKey: mods.includes("s"),
  altKey: mods.includes("a"),
  metaKey: mods.includes("w"),
});

test("a key press becomes a hotkey text by its position and held modifiers", () => {
  const cases = [
    [press("Digit1", "cs"), "Ctrl+Shift+1"],
    [press("Numpad1", "cs"), null],
    [press("F13"), "F13"],
    [press("F24", "a"), "Alt+F24"],
    [press("F25"), null],
    [press("KeyK"), null],
    [press("KeyK", "c"), "Ctrl+K"],
    [press("Space", "a"), "Alt+Space"],
    [press("Space", "ca"), "Ctrl+Alt+Space"],
    [press("KeyS", "sw"), "Shift+Win+S"],
    [press("KeyQ", "wasc"), "Ctrl+Shift+Alt+Win+Q"],
    [press("Digit0", "c"), "Ctrl+0"],
    [press("ControlLeft", "c"), null],
    [press("ShiftLeft", "s"), null],
    [press("Comma", "c"), null],
    [press("ArrowUp", "c"), null],
    [press("Enter", "c"), null],
    [press("Tab", "a"), null],
    [press("Escape", "c"), null],
    [press("Space"), null],
  ];
  for (const [event, hotkey] of cases) assert.equal(hotkeyFromEvent(event), hotkey, event.code);
});

function settings() {
  return {
    menu_hotkey: "Ctrl+Space",
    snip_hotkey: "Ctrl+Alt+Space",
    modes: {
      santrauka: { enabled: true, hotkey: "Ctrl+Shift+1", place: "window" },
      scam: { enabled: true, hotkey: "Ctrl+Shift+6", place: "window" },
      paaiskink: { enabled: true, hotkey: null, place: "window" },
    },
  };
}

function recorderOn(target, ws = settings()) {
  const log = { renders: 0, closes: 0, prevented: 0 };
  const ctx = {
    target,
    getTarget: () => ctx.target,
    setTarget: (t) => {
      ctx.target = t;
    },
    settings: () => ws,
    render: () => (log.renders += 1),
    close: () => (log.closes += 1),
  };
  const send = (e) =>
    handleRecorderKey(ctx, { ...e, preventDefault: () => (log.prevented += 1) });
  return { ctx, ws, log, send };
}

test("recording stores the key for its target and then stops", () => {
  const cases = [
    ["a mode takes the key from the mode that held it", "paaiskink", press("Digit6", "cs"),
      (ws) => {
        assert.equal(ws.modes.paaiskink.hotkey, "Ctrl+Shift+6");
        assert.equal(ws.modes.scam.hotkey, null);
        assert.equal(ws.modes.santrauka.hotkey, "Ctrl+Shift+1");
      }],
    ["Delete clears a mode's key", "santrauka", press("Delete", "", "Delete"),
      (ws) => assert.equal(ws.modes.santrauka.hotkey, null)],
    ["Backspace clears the screen-area key to the empty text", "snip",
      press("Backspace", "", "Backspace"), (ws) => assert.equal(ws.snip_hotkey, "")],
    ["Delete leaves the menu key", "menu", press("Delete", "", "Delete"),
      (ws) => assert.equal(ws.menu_hotkey, "Ctrl+Space")],
    ["the menu takes a new key", "menu", press("KeyM", "a"),
      (ws) => assert.equal(ws.menu_hotkey, "Alt+M")],
    ["menu and mode keys are not compared", "menu", press("Digit6", "cs"), (ws) => {
      assert.equal(ws.menu_hotkey, "Ctrl+Shift+6");
      assert.equal(ws.modes.scam.hotkey, "Ctrl+Shift+6");
    }],
    ["Escape changes nothing", "scam", press("Escape", "", "Escape"),
      (ws) => assert.deepEqual(ws, settings())],
  ];
  for (const [name, target, event, check] of cases) {
    const { ctx, ws, log, send } = recorderOn(target);
    send(event);
    check(ws);
    assert.equal(ctx.target, null, name);
    assert.equal(log.renders, 1, name);
    assert.equal(log.prevented, 1, name);
    assert.equal(log.closes, 0, name);
  }
});

test("a key that gives no hotkey is swallowed and recording goes on", () => {
  const { ctx, ws, log, send } = recorderOn("santrauka");
  send(press("ControlLeft", "c", "Control"));
  send(press("KeyK", "", "k"));
  send(press("Numpad1", "c", "1"));
  assert.equal(ctx.target, "santrauka");
  assert.deepEqual(ws, settings());
  assert.equal(log.prevented, 3);
  assert.equal(log.renders, 0);
  send(press("KeyK", "c", "k"));
  assert.equal(ws.modes.santrauka.hotkey, "Ctrl+K");
});

test("without a recording only Escape acts: it closes the window", () => {
  const { log, send, ws } = recorderOn(null);
  send(press("Delete", "", "Delete"));
  send(press("Digit1", "cs", "!"));
  assert.equal(log.closes, 0);
  send(press("Escape", "", "Escape"));
  assert.equal(log.closes, 1);
  assert.equal(log.prevented, 0);
  assert.deepEqual(ws, settings());
});

test("the window losing the focus ends a recording and changes nothing", () => {
  const doc = new EventTarget();
  const win = new EventTarget();
  let target = "menu";
  let renders = 0;
  const settings = { menu_hotkey: "Ctrl+Space", modes: {} };
  installRecorder(
    {
      getTarget: () => target,
      setTarget: (t) => {
        target = t;
      },
      settings: () => settings,
      render: () => renders++,
      close: () => assert.fail("closed"),
    },
    doc,
    win,
  );
  win.dispatchEvent(new Event("blur"));
  assert.equal(target, null);
  assert.equal(renders, 1);
  assert.equal(settings.menu_hotkey, "Ctrl+Space");
  // Nothing records: a blur renders nothing.
  win.dispatchEvent(new Event("blur"));
  assert.equal(renders, 1);
});
