// Placing a tooltip below the element it explains, kept inside the window.

export const TOOLTIP_DELAY_MS = 120;
export const TOOLTIP_GAP = 4;
export const WINDOW_MARGIN = 6;

/** Below the anchor's left edge, 4 px under its bottom edge. */
export function tooltipAnchor(rect) {
  return { x: rect.left, y: rect.bottom + TOOLTIP_GAP };
}

/**
 * The left edge once the tooltip's width is known: moved left by what lies closer than 6 px
 * to the window's right edge, but never to less than 6 px from its left edge.
 */
export function fitTooltipLeft(x, width, windowWidth) {
  const excess = x + width - (windowWidth - WINDOW_MARGIN);
  if (excess <= 0) return x;
  return Math.min(x, Math.max(WINDOW_MARGIN, x - excess));
}

/**
 * Where a popup of the given size goes once drawn: at (x, y) unless that runs past the
 * window's right or bottom edge, then moved back by the same rule as a tooltip on each axis.
 */
export function fitPopup({ x, y, width, height }, windowWidth, windowHeight) {
  return { left: fitTooltipLeft(x, width, windowWidth), top: fitTooltipLeft(y, height, windowHeight) };
}
