import { describe, expect, it } from "vitest";
import { chooseFold, contentFits, FOLDS, foldClasses } from "./toolbarFold.js";

describe("chooseFold", () => {
  it.each([
    ["a wide window keeps every label", 0, 0, ["full"]],
    ["labels fold before the brand's name goes", 1, 1, ["full", "icons"]],
    ["the brand's name goes next", 2, 2, ["full", "icons", "compact"]],
    ["rows when nothing else fits, without trying them", Infinity, 3, ["full", "icons", "compact"]],
  ])("%s", (_, firstFit, expected, tried) => {
    const seen = [];
    const level = chooseFold((at) => (seen.push(FOLDS[at]), at >= firstFit));
    expect(level).toBe(expected);
    expect(seen).toEqual(tried);
  });
});

describe("foldClasses", () => {
  it.each([
    [0, { icons: false, compact: false, wrapped: false }],
    [1, { icons: true, compact: false, wrapped: false }],
    [2, { icons: true, compact: true, wrapped: false }],
    [3, { icons: true, compact: true, wrapped: true }],
  ])("fold %i", (level, classes) => {
    expect(foldClasses(level)).toEqual(classes);
  });
});

describe("contentFits", () => {
  const bar = { right: 600 };
  it.each([
    [588, true],
    [588.4, true], // rounding of a zoomed layout
    [588.6, false],
    [700, false],
  ])("content ending at %f px in a 600 px bar with 12 px padding: %s", (right, fits) => {
    expect(contentFits(bar, 12, right)).toBe(fits);
  });
});
