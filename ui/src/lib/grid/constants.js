// Sizes and counts the grid's arithmetic and drawing share.

export const ROW_HEIGHT = 28;
export const OVERSCAN = 8;
export const CHUNK_SIZE = 100;
export const CHUNKS_KEPT = 5;
export const INITIAL_VIEWPORT_HEIGHT = 600;

export const DEFAULT_COLUMN_WIDTH = 120;
export const ROW_NUMBER_WIDTH = 44;
export const ADD_COLUMN_WIDTH = 36;
export const AUTO_WIDTH_PADDING = 104;
export const AUTO_WIDTH_MIN = 80;
export const AUTO_WIDTH_MAX = 320;
export const RESIZE_MIN_WIDTH = 48;
export const HEADER_FONT = "600 12px Inter, 'Segoe UI', system-ui, sans-serif";

/**
 * The tallest body the grid lays out. Browsers stop laying out an element at about
 * 33.5 million px (in device-independent px times the page zoom, which goes up to 3), so
 * taller views are mapped onto this height proportionally.
 */
export const SAFE_BODY_HEIGHT = 10_000_000;

/** Scroll distance at each end of a mapped body that scrolls one to one. */
export const MAPPING_EDGE = 1024;
