// Which view a page shows, and how each is loaded.

// The page global wins (nothing in the program sets it), then `?view=`, then "result".
export function chooseView(search, pageGlobal) {
  if (pageGlobal !== undefined && pageGlobal !== null) return String(pageGlobal);
  const view = new URLSearchParams(search ?? "").get("view");
  return view ?? "result";
}

// The module to load for a view, or null for the result view, which is part of the main
// module. Unknown names show the result view.
export function viewLoader(view) {
  switch (view) {
    case "menu":
      return () => import("../views/menu.js").then((m) => m.mountMenu);
    case "snip":
      return () => import("../views/snip.js").then((m) => m.mountSnip);
    case "settings":
      return () => import("../views/settings.js").then((m) => m.mountSettings);
    case "onboarding":
      return () => import("../views/onboarding.js").then((m) => m.mountOnboarding);
    default:
      return null;
  }
}
