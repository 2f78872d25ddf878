// Injected at document start into the top frame of the hidden transcript window. It works the
// video page as a user would and hands its finding back by navigating to the report address,
// which the window's navigation handler intercepts. The built-ins it reports with are taken
// now, before the page's own scripts could replace them, and the nonce lives only in this
// closure: a report without it is not the script's.
(() => {
  if (window.top !== window) return;
  const REPORT_HOST = "@REPORT_HOST@";
  const NONCE = "@NONCE@";
  const VIDEO_DOMAIN = "@VIDEO_DOMAIN@";
  const stringify = JSON.stringify;
  const encode = encodeURIComponent;
  const assign = Location.prototype.assign;
  const later = window.setTimeout.bind(window);
  const query = Document.prototype.querySelector;
  const queryAll = Document.prototype.querySelectorAll;
  const docLocation = window.location;

  const sleep = (ms) => new Promise((resolve) => later(resolve, ms));
  const one = (selector) => query.call(document, selector);
  const all = (selector) => Array.from(queryAll.call(document, selector));
  const report = (data) => {
    const body = Object.assign({}, data, { nonce: NONCE });
    assign.call(docLocation, "https://" + REPORT_HOST + "/?d=" + encode(stringify(body)));
  };

  // The video is never heard.
  document.addEventListener(
    "play",
    (event) => {
      try {
        event.target.muted = true;
        event.target.pause();
      } catch (_) {}
    },
    true,
  );

  const DECLINE = /reject|atmesti|ablehnen|refuser|rechazar|rifiuta|odrzu|отклон/i;

  async function declineConsent() {
    for (let attempt = 0; attempt < 40; attempt++) {
      const button = all("button").find((b) =>
        DECLINE.test((b.textContent || "") + " " + (b.getAttribute("aria-label") || "")),
      );
      if (button) {
        button.click();
        return;
      }
      await sleep(250);
    }
    report({ error: "consent" });
  }

  const onVideoSite = (host) => host === VIDEO_DOMAIN || host.endsWith("." + VIDEO_DOMAIN);

  const segments = () => {
    const found = new Set();
    for (const selector of [
      "ytd-transcript-segment-renderer .segment-text",
      "transcript-segment-view-model span[role='text']",
      "transcript-segment-view-model .yt-core-attributed-string",
    ])
      for (const element of all(selector)) found.add(element);
    return Array.from(found);
  };

  async function readTranscript() {
    let player = null;
    for (let check = 0; check < 80; check++) {
      player = window.ytInitialPlayerResponse || null;
      if (player) break;
      await sleep(250);
    }
    const details = (player && player.videoDetails) || {};
    const title =
      typeof details.title === "string" ? details.title : document.title.replace(/ - YouTube$/, "");
    const author = typeof details.author === "string" ? details.author : "";
    if (!player) return report({ error: "page", title });
    if (!player.captions) return report({ error: "none", title });

    let button = null;
    for (let attempt = 0; attempt < 60; attempt++) {
      button = one("ytd-video-description-transcript-section-renderer button");
      if (button) break;
      const expander = one("#description-inline-expander #expand, tp-yt-paper-button#expand");
      if (expander) expander.click();
      await sleep(250);
    }
    if (!button) return report({ error: "none", title });
    button.click();

    let found = [];
    for (let attempt = 0; attempt < 60; attempt++) {
      await sleep(250);
      found = segments();
      if (found.length) break;
    }
    for (let attempt = 0; attempt < 12; attempt++) {
      const count = found.length;
      await sleep(300);
      found = segments();
      if (found.length === count) break;
    }
    const text = found
      .map((element) => (element.textContent || "").trim())
      .filter((piece) => piece)
      .join(" ");
    if (text) report({ title, author, text });
    else report({ error: "none", title });
  }

  function main() {
    const host = docLocation.hostname;
    if (host.startsWith("consent.")) return declineConsent();
    if (!onVideoSite(host)) return;
    return readTranscript();
  }

  if (document.readyState !== "loading") main();
  else document.addEventListener("DOMContentLoaded", () => main(), { once: true });
})();
