// Every view text enters the page through makeElement, as text, never as HTML.

export function makeElement(tag, className, text) {
  const el = document.createElement(tag);
  if (typeof className === "string" && className !== "") el.className = className;
  if (text !== undefined && text !== null) {
    if (el instanceof HTMLButtonElement) setButtonText(el, text);
    else el.textContent = String(text);
  }
  return el;
}

// A plain button (never a form's submit) that calls `onClick` with the click; `text`, when
// given, is its word and its name.
export function button(className, text, onClick) {
  const b = makeElement("button", className, text);
  b.type = "button";
  b.addEventListener("click", onClick);
  return b;
}

// A button's words are also its name, as written: a screen reader takes a button's name from
// its text as drawn, in the capitals the stylesheet gives some ("AGAIN"). A button that shows a
// glyph is given its word as its name afterwards; one whose word changes changes it here.
export function setButtonText(button, text) {
  button.textContent = String(text);
  button.setAttribute("aria-label", String(text));
}

// A button that acts as soon as the pointer goes down (closing must not wait for the release)
// and, for the keyboard, on the click that Enter and Space make. That click has no pointer
// press behind it (its detail is 0); the click that follows a pointer press is not acted on
// again.
export function actOnPress(button, action) {
  button.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    action();
  });
  button.addEventListener("click", (e) => {
    if (e.detail === 0) action();
  });
}
