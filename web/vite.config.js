// The page build: one page, seven module scripts, one stylesheet and the font files, all
// served from memory by the native side, so nothing may be inlined into the page.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

// Modules loaded only for their own windows; every other page source is part of the main module.
const lazyModule = /[\\/]src[\\/](views[\\/](menu|settings|onboarding|snip)\b|hotkey\.js$|keysteps\.js$)/;
const sources = here("src/");
function inMainModule(id) {
  return id.startsWith(sources) && !lazyModule.test(id);
}

// Build settings shared with the native side; the native build passes its values in.
const links = {
  donationUrl: process.env.VELORIN_DONATION_URL || "https://lurvik.com/velorin/kava",
  apiKeyPage: process.env.VELORIN_API_KEY_PAGE || "https://aistudio.google.com/app/apikey",
  webBase: process.env.VELORIN_WEB_BASE || "https://lurvik.com/velorin",
  reportMailbox: process.env.VELORIN_REPORT_MAILBOX || "mailto:velorin@lurvik.com",
  calendarTemplate:
    process.env.VELORIN_CALENDAR_TEMPLATE ||
    "https://calendar.google.com/calendar/render?action=TEMPLATE",
  webSearch: process.env.VELORIN_WEB_SEARCH || "https://www.google.com/search",
};
for (const [key, value] of Object.entries(links)) {
  const scheme = key === "reportMailbox" ? "mailto:" : "https://";
  if (!value.startsWith(scheme)) throw new Error(`${key} must start with ${scheme}: ${value}`);
}

export default defineConfig({
  base: "/",
  define: { __VELORIN_LINKS__: JSON.stringify(links) },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page policy allows fonts and scripts from the origin only: no data: URLs.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: "es2022",
    sourcemap: false,
    rollupOptions: {
      // Seven scripts whatever the views import: the main module (page shell and result view),
      // one module per other view, and the two helper modules that several views share.
      input: {
        index: here("index.html"),
        hotkey: here("src/hotkey.js"),
        keysteps: here("src/keysteps.js"),
      },
      preserveEntrySignatures: "strict",
      output: {
        // The main module's exports keep their names: the views import them by name.
        minifyInternalExports: false,
        manualChunks: (id) => (inMainModule(id) ? "index" : undefined),
      },
    },
  },
});
