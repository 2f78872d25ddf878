// Addresses that are settings of the build. The page build fills them in from the same
// values as the native side (see vite.config.js); the fallbacks serve the unit tests.
/* global __VELORIN_LINKS__ */
const fallback = {
  donationUrl: "https://lurvik.com/velorin/kava",
  apiKeyPage: "https://aistudio.google.com/app/apikey",
  webBase: "https://lurvik.com/velorin",
  reportMailbox: "mailto:velorin@lurvik.com",
  calendarTemplate: "https://calendar.google.com/calendar/render?action=TEMPLATE",
  webSearch: "https://www.google.com/search",
};

export const links = Object.freeze(
  typeof __VELORIN_LINKS__ !== "undefined" ? { ...fallback, ...__VELORIN_LINKS__ } : fallback,
);
