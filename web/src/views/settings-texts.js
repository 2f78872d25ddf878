// The settings view's own texts (the ones it shares with other views are in the shell's).

export const settingsText = {
  save: "Save",
  menuKey: ["Menu key", "Opens the menu with all modes"],
  // Whose key the menu key's button records, as its name says.
  menuKeyOwner: "Menu",
  snipKey: ["Screen area", "Select an area of the screen – Velorin reads the text from the picture"],
  answerLanguage: ["Answer language", "All modes answer in this language"],
  languages: [
    ["en", "English"],
    ["as_text", "Same as the text"],
  ],
  // The desktop's own words: the setting is still stored as `start_with_windows`.
  startAtLogin: "Start at login",
  startAtLoginStore: "Set in the system's startup settings",
  askClipboard: ["Ask before using the clipboard", "When nothing is selected after a tray click"],
  suggestMode: [
    "Suggest a mode",
    "The menu highlights a mode only when the text clearly calls for it",
  ],
  appearance: "Appearance",
  themes: [
    ["light", "Light"],
    ["dark", "Dark"],
  ],
  aboutLine: "Velorin – select text, press a key and get an answer.",
  version: "Version",
  report: ["An inappropriate or offensive answer?", "Write to us – we will look into it"],
  reportButton: "Report",
  documents: "Documents",
  privacy: "Privacy",
  terms: "Terms",
  storeUpdates: [
    "Updates",
    "Updated through the app store – you can also install a new version right here",
  ],
  updates: "Updates",
  autoUpdate: [
    "Update automatically",
    "New versions install themselves while you are away from the computer",
  ],
  update: "Update",
  checkNow: "Check now",
  checking: "Checking…",
  downloading: "Downloading…",
  latest: "You have the latest version ✓",
  couldNotCheck: "Could not check: ",
  couldNotRead: "Could not read the settings: ",
  coffeeTitle: "Saved some time with Velorin?",
  coffeeText: "Buy us a coffee – it helps us keep improving the app.",
};
