// The English interface texts, one record for every view. Each view adds the texts it shows;
// the ones here are shared by several views.
import { links } from "./links.js";

export const uiText = {
  appName: "Velorin",
  htmlLang: "en",
  close: "Close",
  headSaved: "You've saved ",
  lessThanMinute: "less than a minute",
  cancel: "Cancel",
  settings: "Settings",
  coffeeBtn: "☕ Buy a coffee",
  coffeeUrl: links.donationUrl,
  keyChecking: "Checking…",
  keyNote:
    "Don’t turn on billing – only then is the key free. Google may use the texts to improve its models, so don’t send confidential documents.",
  openPage: "Open the page",
  keyPlaceholder: "Copy the key – it appears here by itself",
  mergedName: {
    laisko_analize: "E-mail and reply",
    istaisyti: "Fix or rewrite",
  },
  mergedDesc: {
    laisko_analize: "Who wants what + a reply",
    istaisyti: "Mistakes, clearer, more formal…",
  },
  modeDesc: {
    santrauka: "Short, with the key points",
    vienu_sakiniu: "1–2 sentences",
    faktu_patikra: "True, doubtful or false",
    laisko_analize: "Who wants what, by when, what to do",
    atsakymas: "A ready reply draft",
    scam: "Signs of scam e-mails and texts",
    paaiskink: "Contracts, formulas, charts, code",
    istaisyti: "Spelling, grammar, punctuation",
    perrasyti: "Clearer, more formal, friendlier, shorter",
    vertimas: "Into 10 languages, detects the source",
  },
};
