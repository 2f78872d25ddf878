// The ten modes as the native side lists them (`list_modes`), in its order, for the page tests.
export const MODES = [
  ["santrauka", "Summary", "markdown"],
  ["vienu_sakiniu", "One sentence", "plain"],
  ["faktu_patikra", "Fact check", "markdown"],
  ["laisko_analize", "E-mail analysis", "json"],
  ["atsakymas", "Reply to e-mail", "plain"],
  ["scam", "Is it a scam?", "json"],
  ["paaiskink", "Explain simply", "markdown"],
  ["istaisyti", "Proofread", "plain"],
  ["perrasyti", "Rewrite", "plain"],
  ["vertimas", "Translate", "plain"],
].map(([id, name, output]) => ({ id, name, output }));
