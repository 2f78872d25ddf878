// The page a finished answer becomes in the user's browser: one self-contained document that
// runs nothing (its policy allows inline style only) and shows the wordmark, the mode's name
// and the answer's already sanitised HTML.
import { text as t } from "./texts.js";

export function escapeHtml(s) {
  return String(s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

const STYLE = [
  "body{margin:0;background:#f3f6fb;font-family:'Segoe UI',system-ui,sans-serif;color:#1a1341}",
  "header{background:#263b6e;color:#fff;padding:18px 28px;font-weight:700;font-size:22px}",
  "header i{font-style:normal;background:#bbff29;color:#263b6e;border-radius:7px;padding:0 6px;margin-left:3px}",
  "main{max-width:760px;margin:28px auto;background:#fff;border-radius:22px;padding:28px 34px;" +
    "box-shadow:0 10px 30px -18px #0005;font-size:18px;line-height:1.6}",
  "h1{margin:0 0 12px;color:#234185;font-size:28px}",
  "strong{color:#234185}",
  // Each item's indent on the side its direction starts from (see the result view's stylesheet).
  "ul,ol{padding-inline-start:0}li{margin-inline-start:40px}",
].join("");

export function browserPage(modeName, contentHtml) {
  const name = escapeHtml(modeName);
  return (
    "<!doctype html>" +
    `<html lang="${t.htmlLang}">` +
    "<head>" +
    '<meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'">` +
    `<title>${escapeHtml(t.appName)} – ${name}</title>` +
    `<style>${STYLE}</style>` +
    "</head>" +
    "<body>" +
    "<header>VELO<i>RIN</i></header>" +
    `<main><h1>${name}</h1>${contentHtml}</main>` +
    "</body>" +
    "</html>"
  );
}
