// The keyboard shortcuts dialog's reference card. The keys themselves are handled by the
// App, the grid and the search bar; this only names them.

/** The nine groups in display order, each {title, entries: [{keys, description}]}. */
export function shortcutGroups(mac) {
  const mod = mac ? "⌘" : "Ctrl";
  const group = (title, ...entries) => ({
    title,
    entries: entries.map(([keys, description]) => ({ keys, description })),
  });
  return [
    group(
      "File",
      [[mod, "N"], "New file"],
      [[mod, "O"], "Open file"],
      [[mod, "S"], "Save"],
      [[mod, "Shift", "S"], "Save As…"],
    ),
    group(
      "Edit",
      [[mod, "Z"], "Undo"],
      [mac ? [mod, "Shift", "Z"] : [mod, "Y"], "Redo"],
      [[mod, "D"], "Duplicate selected row"],
    ),
    group("View", [[mod, "+"], "Zoom in"], [[mod, "\u2212"], "Zoom out"], [[mod, "0"], "Reset zoom"]),
    group(
      "Navigation",
      [["↑", "↓", "←", "→"], "Move between cells"],
      [["Tab"], "Next cell (wraps to next row)"],
      [["Shift", "Tab"], "Previous cell"],
      [[mod, "Home"], "Go to first row"],
      [[mod, "End"], "Go to last row"],
    ),
    group(
      "Selection",
      [[mod, "A"], "Select all cells"],
      [["Shift", "Space"], "Select whole row(s)"],
      [["Shift", "↑↓←→"], "Extend selection"],
      [["Shift", "Click"], "Extend selection to cell"],
      [["Drag"], "Select a range"],
    ),
    group("Clipboard", [[mod, "C"], "Copy selection"], [[mod, "X"], "Cut selection"], [[mod, "V"], "Paste"]),
    group("Analysis", [[mod, "Shift", "D"], "Column statistics"]),
    group(
      "Cell editing",
      [["Enter"], "Edit cell / commit & move down"],
      [["F2"], "Edit cell"],
      [["Delete"], "Clear cell"],
      [["Esc"], "Cancel edit"],
    ),
    group(
      "Search",
      [[mod, "F"], "Find"],
      [["Enter"], "Next match"],
      [["Shift", "Enter"], "Previous match"],
      [["Esc"], "Close search"],
    ),
  ];
}
