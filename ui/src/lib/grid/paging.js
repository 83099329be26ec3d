// PageDown and PageUp: the cursor and the view move together by the rows that one screen
// shows, so the cursor keeps its place on the screen until the view meets an end.

import { ROW_HEIGHT } from "./constants.js";

/** The whole body rows that `bodyViewport` px (the scroller's height under its header) show; at least 1. */
export const rowsPerPage = (bodyViewport) => Math.max(1, Math.floor(bodyViewport / ROW_HEIGHT));

/**
 * Where `pages` pages (−1 up, 1 down) from the cursor land.
 * @param {{cursorRow: number, viewCount: number, scrollOffset: number, bodyViewport: number, endOffset: number}} at
 *   `scrollOffset` and `endOffset` (the last position the view can take) are view positions
 *   in px, as a mapped view counts them: 28 px a row, whatever the scroller's own height.
 * @returns {{row: number, scrollOffset: number}} the cursor's new row (0 for an empty view)
 *   and the view position that keeps it where it was on the screen.
 */
export function pageTarget({ cursorRow, viewCount, scrollOffset, bodyViewport, endOffset }, pages) {
  const rows = pages * rowsPerPage(bodyViewport);
  const row = Math.max(0, Math.min(cursorRow + rows, viewCount - 1));
  const offset = Math.max(0, Math.min(scrollOffset + rows * ROW_HEIGHT, Math.max(0, endOffset)));
  return { row, scrollOffset: offset };
}
