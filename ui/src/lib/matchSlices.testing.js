// For the tests: the engine's compact search_csv reply for a slice of a whole match list,
// encoded as the engine writes it.

const DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

function varint(value) {
  let text = "";
  while (value >= 32) {
    text += DIGITS[32 | value % 32];
    value = Math.floor(value / 32);
  }
  return text + DIGITS[value];
}

/** The "cells" text of a list of {row, col}. */
export const encodeCells = (matches) =>
  matches.map((match, k) => varint(match.row - (k > 0 ? matches[k - 1].row : 0)) + varint(match.col)).join("");

/** The reply for matches `from`..`from + count - 1` of `matches`, found by search `id`. */
export function sliceReply(matches, { from = 0, count = 65536, id = 1, total = matches.length } = {}) {
  const part = matches.slice(from, from + count);
  return { total, id, from, count: part.length, cells: encodeCells(part) };
}
