// The page's script engine compiles a regular expression to machine code only when no group
// in it repeats a variable number of times with a minimum above zero ("(?:- *){3,}", "(?:a|b)+");
// any such expression is run by its much slower interpreter. Most of the Markdown parser's
// block rules hold one (the thematic-break rule is part of the paragraph, table, list and quote
// rules), so nearly all of its time went there. A group without captures inside repeats the
// same way when its minimum is written out: "(?:X){3,}" matches what "(?:X)(?:X)(?:X)(?:X)*"
// matches, trying the same ways in the same order, and so does "(?:X)+?" as "(?:X)(?:X)*?".
// Groups that capture are left as they are, since copies would renumber the captures.

// The group that opens at `i` ("(", "(?:", "(?=", "(?<name>", ...): whether it captures.
function capturesAt(source, i) {
  if (source[i + 1] !== "?") return true;
  return source[i + 2] === "<" && source[i + 3] !== "=" && source[i + 3] !== "!";
}

// The quantifier at `i`: {min, max (Infinity when open), lazy, end}, or null.
function quantifierAt(source, i) {
  let min;
  let max;
  let end;
  const c = source[i];
  if (c === "+") [min, max, end] = [1, Infinity, i + 1];
  else if (c === "*") [min, max, end] = [0, Infinity, i + 1];
  else if (c === "?") [min, max, end] = [0, 1, i + 1];
  else if (c === "{") {
    const m = /^\{(\d+)(,(\d*))?\}/.exec(source.slice(i));
    if (!m) return null;
    min = Number(m[1]);
    max = m[2] === undefined ? min : m[3] === "" ? Infinity : Number(m[3]);
    end = i + m[0].length;
  } else return null;
  const lazy = source[end] === "?";
  return { min, max, lazy, end: lazy ? end + 1 : end };
}

// The same expression's source with every such group written out.
export function withMinimumsWrittenOut(source) {
  let out = "";
  const open = []; // per open group: {at (in out), captures, capturesInside}
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\\") {
      out += source.slice(i, i + 2);
      i++;
      continue;
    }
    if (c === "[") {
      let j = i + 1;
      if (source[j] === "^") j++;
      if (source[j] === "]") j++;
      for (; j < source.length && source[j] !== "]"; j++) if (source[j] === "\\") j++;
      out += source.slice(i, j + 1);
      i = j;
      continue;
    }
    if (c === "(") {
      const captures = capturesAt(source, i);
      if (captures && open.length > 0) for (const g of open) g.capturesInside = true;
      const lookaround = source[i + 1] === "?" && /^(?:[=!]|<[=!])/.test(source.slice(i + 2));
      open.push({ at: out.length, captures, lookaround, capturesInside: false });
      out += c;
      continue;
    }
    if (c === ")" && open.length > 0) {
      const group = open.pop();
      out += c;
      const q = quantifierAt(source, i + 1);
      const plain = !group.captures && !group.capturesInside && !group.lookaround;
      if (!q || !plain || q.min === 0 || q.min === q.max) continue;
      const text = out.slice(group.at);
      const body = text.startsWith("(?:") ? text : `(?:${text})`;
      const rest = q.max === Infinity ? "*" : `{0,${q.max - q.min}}`;
      out = out.slice(0, group.at) + body.repeat(q.min) + body + rest + (q.lazy ? "?" : "");
      i = q.end - 1;
      continue;
    }
    out += c;
  }
  return out;
}

function rewritten(re) {
  const source = withMinimumsWrittenOut(re.source);
  return source === re.source ? re : new RegExp(source, re.flags);
}

// Rewrites, in place, the expressions of a set of rules: each member that is an expression,
// and each that makes one (per indentation, say), whose results are rewritten as they come.
export function rewriteRules(rules) {
  for (const [key, value] of Object.entries(rules)) {
    if (value instanceof RegExp) {
      rules[key] = rewritten(value);
    } else if (typeof value === "function") {
      const made = new Map();
      rules[key] = (...args) => {
        const id = args.join("\u0000");
        let re = made.get(id);
        if (re === undefined) {
          const got = value(...args);
          if (!(got instanceof RegExp)) return got;
          re = rewritten(got);
          // An expression that keeps its place between calls is made afresh every time.
          if (re.global || re.sticky) return re;
          made.set(id, re);
        }
        return re;
      };
    }
  }
}

