// The modes tab of the settings view: one row per mode (or pair of modes sharing a row), with
// its switch, its hotkey and where its answer goes.
import { makeElement } from "../shell/index.js";
import { segmented, toggle } from "./settings-controls.js";
import { hotkeyButton } from "./settings-recorder.js";
import { PLACE_LABELS, choosePlace, modeRows, rowEnabled, rowPlace, rowTexts, toggleRow } from "./settings-model.js";

// `view`: { state, recorder, render() }; changes go to the working copy of the settings.
export function renderModesTab(pane, view) {
  const { modeList, workingSettings: ws } = view.state;
  const rerender = () => view.render();
  for (const row of modeRows(modeList)) {
    const { name, desc } = rowTexts(row, modeList);
    const on = rowEnabled(ws, row);
    const el = makeElement("div", on ? "row" : "row off");
    const nm = makeElement("div", "nm", name);
    nm.append(makeElement("small", "", desc));
    const first = row.ids[0];
    const places = row.places.map((p) => [p, PLACE_LABELS[p]]);
    el.append(
      toggle(on, name, () => {
        toggleRow(ws, row);
        rerender();
      }),
      nm,
      hotkeyButton(view.recorder, first, ws?.modes?.[first]?.hotkey ?? null, name),
      segmented(
        places,
        rowPlace(ws, row),
        (place) => {
          choosePlace(ws, row, place);
          rerender();
        },
        name,
      ),
    );
    pane.append(el);
  }
}
