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
/** The column headers' font: their styles draw with it, and their widths are measured in it. */
export const HEADER_FONT = "600 12px Inter, 'Segoe UI', system-ui, sans-serif";
export const HEADER_HEIGHT = 32;

/**
 * Device px up to which the web view still paints content where it is laid out: past
 * about 2^24 (16.7 million) it stops drawing the cells (layout itself stops at about 33.5
 * million). Page zoom and the display's scale both multiply CSS px into device px.
 */
const PAINT_LIMIT = 16_000_000;
const MAX_ZOOM = 3;

/**
 * The tallest body the grid lays out, in CSS px, at any page zoom on a display of this
 * pixel ratio; taller views are mapped onto it proportionally.
 */
export const safeBodyHeight = (devicePixelRatio = 1) =>
  Math.floor(PAINT_LIMIT / (MAX_ZOOM * Math.max(1, devicePixelRatio || 1)));

/** Scroll distance at each end of a mapped body that scrolls one to one. */
export const MAPPING_EDGE = 1024;

/** Columns drawn beyond each side of the visible ones. */
export const COLUMN_OVERSCAN = 2;
/** The scroller's width assumed until it is measured. */
export const INITIAL_VIEWPORT_WIDTH = 1200;
/** Header texts longer than this are measured by their start first (see autoWidth). */
export const MEASURE_PREFIX = 256;
