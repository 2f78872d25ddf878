// What the Markdown lexer's tokens hold, for the readers that follow a growing answer.

// Whether any of the tokens, at any depth (inline tokens, list items, table cells), is raw HTML.
export function hasHtml(tokens) {
  for (const token of tokens) {
    if (token.type === "html") return true;
    if (token.tokens && hasHtml(token.tokens)) return true;
    if (token.items && hasHtml(token.items)) return true;
    if (token.header && token.header.some((cell) => hasHtml(cell.tokens))) return true;
    if (token.rows && token.rows.some((row) => row.some((cell) => hasHtml(cell.tokens)))) {
      return true;
    }
  }
  return false;
}
