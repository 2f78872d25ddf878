// The ten modes as the native side lists them (`list_modes`), in its order, for the page tests.
export const MODES = [
  ["santrauka", "Summary", "markdown"],
  ["vienu_sakiniu", "One sentence", "plain"],
  ["faktu_patikra", "Fact check", "markdown"],
  ["laisko_analize", "E-mail analysis", "json"],
  ["atsakymas", "Reply to e-mail", "plain", "laisko_analize"],
  ["scam", "Is it a scam?", "json"],
  ["paaiskink", "Explain simply", "markdown"],
  ["istaisyti", "Proofread", "plain"],
  ["perrasyti", "Rewrite", "plain", "istaisyti"],
  ["vertimas", "Translate", "plain"],
].map(([id, name, output, sharesRowWith]) =>
  sharesRowWith ? { id, name, output, sharesRowWith } : { id, name, output },
);
