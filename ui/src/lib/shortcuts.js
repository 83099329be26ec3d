// The keyboard shortcuts dialog's reference card. The keys themselves are handled by the
// App, the grid and the search bar; this only names them. The global shortcuts' entries come
// from the binding table (keys.js), the others are the grid's and the search bar's own keys.

import { bindingFor, keyCaps } from "./keys.js";

/** The nine groups in display order, each {title, entries: [{keys, description}]}. */
export function shortcutGroups(mac) {
  // An entry is an action of the binding table, or [keys, description].
  const group = (title, ...entries) => ({
    title,
    entries: entries.map((entry) => {
      if (Array.isArray(entry)) return { keys: entry[0], description: entry[1] };
      const binding = bindingFor(entry, mac);
      return { keys: keyCaps(binding, mac), description: binding.label };
    }),
  });
  return [
    group("File", "new", "open", "save", "saveAs"),
    group("Edit", "undo", "redo", "duplicateRow"),
    group("View", "zoomIn", "zoomOut", "zoomReset"),
    group(
      "Navigation",
      [["↑", "↓", "←", "→"], "Move between cells"],
      [["Tab"], "Next cell (wraps to next row)"],
      [["Shift", "Tab"], "Previous cell"],
      "firstRow",
      "lastRow",
    ),
    group(
      "Selection",
      "selectAll",
      [["Shift", "Space"], "Select whole row(s)"],
      [["Shift", "↑↓←→"], "Extend selection"],
      [["Shift", "Click"], "Extend selection to cell"],
      [["Drag"], "Select a range"],
    ),
    group("Clipboard", "copy", "cut", "paste"),
    group("Analysis", "stats"),
    group(
      "Cell editing",
      [["Enter"], "Edit cell / commit & move down"],
      [["F2"], "Edit cell"],
      [["Delete"], "Clear cell"],
      [["Esc"], "Cancel edit"],
    ),
    group("Search", "find", [["Enter"], "Next match"], [["Shift", "Enter"], "Previous match"], [["Esc"], "Close search"]),
  ];
}
