// Every view text enters the page through makeElement, as text, never as HTML.

export function makeElement(tag, className, text) {
  const el = document.createElement(tag);
  if (typeof className === "string" && className !== "") el.className = className;
  if (text !== undefined && text !== null) el.textContent = String(text);
  return el;
}
