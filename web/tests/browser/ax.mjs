// What a screen reader is given of a page: Chromium's accessibility tree through the DevTools
// protocol, each node with its role, name, description and states, and the object that has the
// focus.

function stateOf(node) {
  const props = Object.fromEntries((node.properties ?? []).map((p) => [p.name, p.value?.value]));
  return {
    role: node.role?.value ?? "",
    name: node.name?.value ?? "",
    description: node.description?.value ?? "",
    focusable: props.focusable === true,
    focused: props.focused === true,
    // "true", "false" or "mixed" as the protocol gives them; undefined where the role has none.
    checked: props.checked,
    pressed: props.pressed,
    selected: props.selected,
    busy: Boolean(props.busy),
    keyshortcuts: props.keyshortcuts,
  };
}

// The page's accessible objects in tree order (the ones left out of the tree skipped), each with
// `parent`, its nearest accessible ancestor.
export async function axNodes(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send("Accessibility.getFullAXTree");
    const byId = new Map(nodes.map((n) => [n.nodeId, n]));
    const out = [];
    const walk = (node, parent) => {
      if (!node) return;
      let self = parent;
      if (!node.ignored) {
        self = { ...stateOf(node), parent };
        out.push(self);
      }
      for (const id of node.childIds ?? []) walk(byId.get(id), self);
    };
    walk(nodes.find((n) => !n.parentId), null);
    return out;
  } finally {
    await cdp.detach();
  }
}

// The object with the focus: the innermost focused one (the document itself when no element in
// it has the focus).
export async function axFocused(page) {
  return (await axNodes(page)).findLast((n) => n.focused) ?? null;
}

// The objects a control of `role` is named, in tree order.
export async function axNames(page, role) {
  return (await axNodes(page)).filter((n) => n.role === role).map((n) => n.name);
}

// Where Tab goes from the focus, stop after stop, once round the page (at most `limit` stops):
// the focused object of each.
export async function tabStops(page, limit = 40) {
  const stops = [];
  await page.keyboard.press("Tab");
  const first = await page.evaluateHandle(() => document.activeElement);
  try {
    for (let i = 0; i < limit; i++) {
      stops.push(await axFocused(page));
      await page.keyboard.press("Tab");
      if (await page.evaluate((el) => document.activeElement === el, first)) break;
    }
  } finally {
    await first.dispose();
  }
  return stops;
}
