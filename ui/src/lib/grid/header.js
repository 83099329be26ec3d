// A column header's rename rule, the placement of its name's tooltip and the corner's title.

import { bindingFor, keysGlyphs } from "../keys.js";
import { WINDOW_MARGIN } from "../tooltip.js";

/**
 * The name a rename applies, or null: the trimmed text, when it is not blank and the text
 * as typed differs from the current name.
 */
export function renamedText(text, current) {
  const trimmed = text.trim();
  return trimmed !== "" && text !== current ? trimmed : null;
}

/** A tooltip's left edge pulled back to end 6 px inside the window, yet never starting nearer than 6 px to its left. */
export function tooltipLeft(left, width, innerWidth) {
  const overflow = left + width - (innerWidth - WINDOW_MARGIN);
  return overflow > 0 ? Math.max(WINDOW_MARGIN, left - overflow) : left;
}

/** The header row's corner names the duplicate-row keys: "⌘D to duplicate row" on macOS, "Ctrl+D …" elsewhere. */
export const cornerTitle = (isMac) => `${keysGlyphs(bindingFor("duplicateRow", isMac), isMac)} to duplicate row`;
