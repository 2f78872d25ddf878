// The key-steps module, shared by the settings and onboarding views: the three steps to get a
// Gemini key, the key's field and its check, and the clipboard watcher that fills a key in as
// soon as the user copies one.
import { api } from "./shell/api.js";
import { makeElement } from "./shell/dom.js";
import { links } from "./shell/links.js";
import { uiText } from "./shell/texts.js";

// Where the user makes a Gemini API key.
export const keyPage = links.apiKeyPage;

export const watchTimes = { first: 300, next: 1000 };

// The address as people read it: without its scheme.
export function withoutScheme(url) {
  return String(url).replace(/^[a-z][a-z0-9+.-]*:\/\//i, "");
}

function stepRow(...parts) {
  const row = makeElement("div", "step");
  const span = makeElement("span");
  span.append(...parts);
  row.append(span);
  return row;
}

function bold(text) {
  return makeElement("b", "", text);
}

// Appends the three steps to `container`; the link calls `open` with the key page instead of
// navigating.
export function renderKeySteps(container, open, page = keyPage) {
  const steps = makeElement("div", "steps");
  const link = makeElement("a", "key-link", withoutScheme(page));
  link.href = page;
  link.addEventListener("click", (e) => {
    e.preventDefault();
    open(page);
  });
  steps.append(
    stepRow("Open ", link, " and sign in with your Google account."),
    stepRow("Click ", bold("Create API key"), " and choose ", bold("a new project"), "."),
    stepRow("Copy the key and paste it below."),
  );
  container.append(steps);
  return steps;
}

// Watches the clipboard for a key while `field` is part of the page: an empty field gets a key
// the user copied and `submit` is called, at most once per key in a row, so a key that failed
// its check is not sent again while it stays on the clipboard.
export function watchClipboardKey(field, submit, deps = {}) {
  const readKey = deps.readKey ?? (() => api.clipboardGeminiKey());
  const later = deps.setTimeout ?? ((fn, ms) => setTimeout(fn, ms));
  let lastFilled = "";
  const look = async () => {
    if (!field.isConnected) return;
    if (field.value === "") {
      let key = null;
      try {
        key = await readKey();
      } catch {
        key = null;
      }
      if (typeof key === "string" && key !== lastFilled && field.isConnected && field.value === "") {
        lastFilled = key;
        field.value = key;
        submit();
      }
    }
    if (field.isConnected) later(look, watchTimes.next);
  };
  later(look, watchTimes.first);
}

// The password field a key is typed or pasted into.
export function makeKeyField() {
  const field = makeElement("input", "field");
  field.type = "password";
  field.placeholder = uiText.keyPlaceholder;
  field.autocomplete = "off";
  field.spellcheck = false;
  return field;
}

// Enter in `field` calls `submit`, and types no new line.
export function submitOnEnter(field, submit) {
  field.addEventListener("keydown", (e) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    submit();
  });
}

// Checks and stores the key in `field`, saying so in `msg`: true once it is stored, false with
// the refusal shown.
export async function checkKey(field, msg) {
  msg.className = "msg";
  msg.textContent = uiText.keyChecking;
  try {
    // Untrimmed: the command trims it and words its own refusals.
    await api.setApiKey(field.value);
  } catch (e) {
    msg.className = "msg bad";
    msg.textContent = String(e);
    return false;
  }
  return true;
}
