// The page's zoom factor: kept as decimal text in local storage, two decimals, 0.5 to 3.

export const ZOOM_KEY = "rowlark.zoom";
export const ZOOM_STEP = 0.1;
export const ZOOM_MIN = 0.5;
export const ZOOM_MAX = 3;

/** The factor a stored text asks for: 1 when absent, not a number, or 0. */
export function parseZoom(text) {
  const value = Number(text ?? "1");
  return Number.isNaN(value) || value === 0 ? 1 : value;
}

/** Rounded to two decimals, then clamped: the factor that is applied and stored. */
export function normalizeZoom(factor) {
  return Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(factor * 100) / 100));
}

/** The factor after a zoom key: "in", "out" or "reset". */
export function stepZoom(factor, step) {
  if (step === "in") return normalizeZoom(factor + ZOOM_STEP);
  if (step === "out") return normalizeZoom(factor - ZOOM_STEP);
  return 1;
}

/**
 * Applies a factor: normalises it, sets it on the web view (a failure is ignored) and
 * stores its shortest decimal text. Answers the factor applied.
 */
export function applyZoom(factor, { setZoom, storage }) {
  const zoom = normalizeZoom(factor);
  Promise.resolve()
    .then(() => setZoom(zoom))
    .catch(() => {});
  try {
    storage?.setItem(ZOOM_KEY, String(zoom));
  } catch {
    // the factor still applies for this run
  }
  return zoom;
}

export function readZoom(storage) {
  try {
    return parseZoom(storage?.getItem(ZOOM_KEY));
  } catch {
    return 1;
  }
}
