// What the column statistics dialog shows of a ColumnStats record.

import { clipCellText } from "./cellText.js";

export const NO_VALUE = "—";

const formatters = new Map();

/**
 * A statistic or a frequency for display: at most 4 decimals, no more than needed, grouped
 * as the locale groups them (the web view's own when none is given); "—" for null or NaN.
 */
export function formatStat(value, locale) {
  if (typeof value !== "number" || Number.isNaN(value)) return NO_VALUE;
  const key = locale ?? "";
  let formatter = formatters.get(key);
  if (!formatter) {
    formatter = new Intl.NumberFormat(locale, { maximumFractionDigits: 4 });
    formatters.set(key, formatter);
  }
  return formatter.format(value);
}

const NUMERIC_ENTRIES = [
  ["Count", "count"],
  ["Missing", "missing"],
  ["Unique", "unique"],
  ["Mean", "mean"],
  ["Median", "median"],
  ["Std Dev", "std"],
  ["Min", "min"],
  ["Max", "max"],
  ["Sum", "sum"],
];

/** The statistics list: nine entries for a numeric column, three for a text one. */
export function statisticEntries(stats, locale) {
  const entries = stats.kind === "numeric" ? NUMERIC_ENTRIES : NUMERIC_ENTRIES.slice(0, 3);
  return entries.map(([label, field]) => ({ label, value: formatStat(stats[field], locale) }));
}

/** A numeric column whose values are all different has no top values worth showing. */
export function showsTopValues(stats) {
  if (!stats) return false;
  if (stats.kind === "text") return true;
  return stats.unique < stats.count && stats.top.length > 0;
}

/** The text/number switch: shown for numeric columns and for one already summarised as text. */
export function showsTypeToggle(stats, forceText) {
  return Boolean(stats) && (forceText || stats.kind === "numeric");
}

export function typeToggle(forceText) {
  return forceText
    ? { text: "As number", title: "Summarize as numbers" }
    : { text: "As text", title: "Summarize as text (for IDs, phone numbers)" };
}

/** The picker's entries; an empty header reads as its 1-based position. */
export function columnChoices(headers) {
  return headers.map((header, index) => ({ index, label: header === "" ? `Column ${index + 1}` : clipCellText(header) }));
}
