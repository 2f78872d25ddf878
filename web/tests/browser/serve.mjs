// A loopback server for the page build that answers like the native side: exact paths, the
// page for anything else, and the page policy with the module scripts' hashes on the page.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import { collect } from "../../tools/asset-table.mjs";

export const POLICY_BASE =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src 'none'";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "application/font-woff",
};

export async function serveDist(dist) {
  const { entries, scriptHashes } = collect(dist);
  const files = new Map(entries.map((e) => [e.path, readFileSync(`${dist}${e.path}`)]));
  const policy = `${POLICY_BASE}; script-src 'self' ${scriptHashes.join(" ")}`;
  const requests = [];
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
    requests.push(path);
    const key = files.has(path) ? path : "/index.html";
    const headers = { "Content-Type": types[key.slice(key.lastIndexOf("."))] };
    if (key.endsWith(".html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers);
    res.end(files.get(key));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
