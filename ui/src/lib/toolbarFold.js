// How far the toolbar folds to fit its window. The file name gives way first (the stylesheet
// shrinks it down to a few characters with its ellipsis); then the buttons' labels fold,
// leaving their icons and titles; then the brand's name and the separators go; last the bar takes as many
// rows as it needs. So at every window size and zoom each control stays on screen.

export const FOLDS = ["full", "icons", "compact", "wrapped"];

/**
 * The first fold at which `fitsAt(level)` says the bar fits, trying them in order; the
 * last fold (rows), which always fits, is not tried.
 */
export function chooseFold(fitsAt) {
  for (let level = 0; level < FOLDS.length - 1; level++) if (fitsAt(level)) return level;
  return FOLDS.length - 1;
}

/** The bar's classes at a fold; each fold keeps the ones before it. */
export const foldClasses = (level) => ({ icons: level >= 1, compact: level >= 2, wrapped: level >= 3 });

/**
 * Whether a bar whose box is `bar` (with `paddingRight` px inside its right edge) holds
 * content ending at `contentRight`; half a px of rounding is allowed.
 */
export const contentFits = (bar, paddingRight, contentRight) => contentRight <= bar.right - paddingRight + 0.5;
