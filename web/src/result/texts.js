// The result view's interface texts. They join the page's one text record, so that every text
// of the page is found under one name; a key another view already added is left as it was.
import { uiText } from "../shell/texts.js";

const own = {
  unsuitableTitle: "Unsuitable text",
  unsuitableMessage: "The selected text does not suit this mode.",
  incompatibleTry: (name) => `Not a fit for this mode – but “${name}” is.`,
  tryMode: (name) => `Try: ${name}`,
  ok: "OK",
  again: "Again",
  evenShorter: "Even shorter",
  replaceText: "Replace text",
  replaceTip: "Replaces the selected text with this result",
  copy: "Copy",
  copied: "Copied",
  copyIcon: "⧉",
  sec: "sec",
  into: "Into",
  langArrow: " → ",
  sources: "Sources",
  maybeLater: "Maybe later",
  rateText: "Saved some time? Support small makers - rate the app.",
  rateBtn: "⭐ Rate it",
  coffeeTexts: [
    "So, did it help? 🙂 If it did, I’d be very grateful for a coffee.",
    "I see you keep using it. Maybe it’s time for a cup of coffee?",
    "Psst, maybe after all? 😉",
  ],
  translateLangs: [
    ["en", "English"],
    ["es", "Spanish"],
    ["fr", "French"],
    ["de", "German"],
    ["it", "Italian"],
    ["pt", "Portuguese"],
    ["pl", "Polish"],
    ["uk", "Ukrainian"],
    ["zh", "Chinese"],
    ["lt", "Lithuanian"],
  ],
  tones: [
    ["mandagus", "Polite"],
    ["trumpas", "Short"],
    ["draugiskas", "Friendly"],
    ["atsisakyti", "Decline"],
  ],
  justMistakes: "Just mistakes",
  styles: [
    ["aiskiau", "Clearer"],
    ["oficialiau", "More formal"],
    ["draugiskiau", "Friendlier"],
    ["trumpiau", "Shorter"],
  ],
  verdict: {
    TIESA: "True",
    ABEJOTINA: "Doubtful",
    MELAS: "False",
    MANIPULIACIJA: "Manipulation",
  },
  verdictLabel: "Verdict",
  claimsChecked: (n) => `Claims checked: ${n}.`,
  decideBeforeSending: "Decide before sending:",
  emailFrom: "From",
  emailWants: "Wants",
  emailDeadline: "Deadline",
  emailTone: "Tone",
  emailActions: "What you need to do",
  noneGiven: "none given",
  scamLabels: ["Very suspicious", "Suspicious", "Safe"],
  scamSafe: "Safe",
  advice: "Advice",
  noScamSigns: "No suspicious signs found.",
  changes: (n) => `${n} ${n === 1 ? "fix" : "fixes"}`,
  noMistakes: "No mistakes found",
  addToCalendar: "Add to calendar",
  googleIt: "Google it",
  reply: "Reply",
  stillUnclear: "Still unclear",
  scamSearchWord: "scam",
  savedWriting: [
    (amount) => `You just saved ~${amount} of writing.`,
    (amount, words) => `${words} words written for you – ~${amount} saved.`,
    (amount) => `~${amount} of typing given back to your day.`,
  ],
  savedReading: [
    (amount) => `You just skipped ${amount} of boring reading.`,
    (amount, words) => `You didn't have to read ${words} words – that's ${amount} of coffee.`,
    (amount) => `${amount} given back to your day.`,
  ],
};

for (const [key, value] of Object.entries(own)) {
  if (!(key in uiText)) uiText[key] = value;
}

export const text = uiText;
