// The hotkey text module, shared by the menu and settings views.

// Modifiers of a hotkey text, in the order they are written.
export const hotkeyModifiers = ["Ctrl", "Shift", "Alt", "Win"];
