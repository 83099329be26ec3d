// What the toolbar's controls show: their titles on each platform and when they are enabled.

import { bindingFor, keysText } from "./keys.js";
import { middleEllipsis } from "./pathDisplay.js";

const SHORTCUT_CONTROLS = ["new", "open", "undo", "redo", "firstRow", "lastRow", "stats", "save", "saveAs", "help"];

/** Each control's title: its action's text and keys from the binding table, and Export's own. */
export function toolbarTitles(isMac) {
  const titles = Object.fromEntries(
    SHORTCUT_CONTROLS.map((action) => {
      const binding = bindingFor(action, isMac);
      return [action, `${binding.label} (${keysText(binding, isMac)})`];
    }),
  );
  return { ...titles, export: "Export filtered rows" };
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
