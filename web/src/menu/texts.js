// The texts of the mode menu.
export const menuText = {
  titleText: "What to do with the text?",
  titleLink: "What to do with the link?",
  titleImage: "What to do with the screen area?",
  suggested: "suggested",
  clipTitle: "Nothing selected. Use the clipboard?",
  clipDontAsk: "Do not show this again",
  clipUse: "Use",
  cancel: "Cancel",
  snipBadge: "▣",
  snipName: "Screen area…",
  snipDesc: "select an area with the mouse",
  linkBadge: "🔗",
  linkName: "Link…",
  linkDesc: "article or YouTube",
  linkPlaceholder: "Paste a link (https://…)",
  linkNext: "Next",
  linkBad: "That is not a link. Paste an address starting with https://",
  updatePrefix: "Velorin ",
  updateSuffix: " is available – update",
  // The modes a link can be given to, with what each does with it.
  linkModeDesc: {
    santrauka: "Summary of the linked article",
    vienu_sakiniu: "What the linked article is about",
    faktu_patikra: "Checks the linked article",
    paaiskink: "Explains the linked article",
  },
  pairDesc: {
    santrauka: "with key points",
    vienu_sakiniu: "shortest",
  },
};
