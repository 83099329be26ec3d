// What the toolbar's controls show: their titles on each platform and when they are enabled.

import { middleEllipsis } from "./text.js";

export function toolbarTitles(isMac) {
  const mod = isMac ? "Cmd+" : "Ctrl+";
  return {
    new: `New file (${mod}N)`,
    open: `Open file (${mod}O)`,
    undo: `Undo (${mod}Z)`,
    redo: isMac ? "Redo (Cmd+Shift+Z)" : "Redo (Ctrl+Y)",
    firstRow: `Go to first row (${mod}Home)`,
    lastRow: `Go to last row (${mod}End)`,
    stats: `Column statistics (${mod}Shift+D)`,
    save: `Save (${mod}S)`,
    saveAs: `Save As… (${mod}Shift+S)`,
    export: "Export filtered rows",
    help: "Keyboard shortcuts (?)",
  };
}

/** Enabled state of each control, and whether Export is present at all. */
export function toolbarState(file, { canUndo, canRedo }) {
  const hasRows = file.totalRows !== 0;
  return {
    undo: canUndo,
    redo: canRedo,
    firstRow: hasRows,
    lastRow: hasRows,
    stats: hasRows,
    save: file.isDirty || file.filePath === "",
    exportShown: file.filteredTotal !== null,
  };
}

export function themeTitle(theme) {
  return theme === "dark" ? "Switch to light mode" : "Switch to dark mode";
}

/** The file-name label: "● " while dirty, then the shortened name or "Untitled". */
export function fileLabel(file) {
  return (file.isDirty ? "● " : "") + middleEllipsis(file.fileName || "Untitled");
}
