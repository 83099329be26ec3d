import { describe, expect, it } from "vitest";
import { CELL_TEXT_LIMIT } from "./cellText.js";
import {
  columnChoices,
  formatStat,
  showsTopValues,
  showsTypeToggle,
  statisticEntries,
  typeToggle,
} from "./statistics.js";

// The engine's summary of a column holding 1, 2, 2 and 10, and of the same as text.
const numeric = {
  column: 1,
  name: "qty",
  kind: "numeric",
  count: 4,
  missing: 0,
  mean: 3.75,
  median: 2.0,
  min: 1.0,
  max: 10.0,
  std: 4.193248541803041,
  sum: 15.0,
  unique: 3,
  top: [
    { value: "2", freq: 2 },
    { value: "1", freq: 1 },
    { value: "10", freq: 1 },
  ],
};
const asText = { ...numeric, kind: "text", mean: null, median: null, min: null, max: null, std: null, sum: null };

describe("formatStat", () => {
  it.each([
    [1234.56789, "en-US", "1,234.5679"],
    [3.0, "en-US", "3"],
    [0.5, "en-US", "0.5"],
    [-2.25, "en-US", "-2.25"],
    [0.00004, "en-US", "0"],
    [1234567, "en-US", "1,234,567"],
    [1234.5, "de-DE", "1.234,5"],
    [null, "en-US", "—"],
    [undefined, "en-US", "—"],
    [Number.NaN, "en-US", "—"],
    ["12", "en-US", "—"],
  ])("%s in %s shows %j", (value, locale, expected) => {
    expect(formatStat(value, locale)).toBe(expected);
  });

  it("uses the web view's locale when none is given", () => {
    expect(formatStat(1234.56789)).toBe(new Intl.NumberFormat(undefined, { maximumFractionDigits: 4 }).format(1234.56789));
  });
});

describe("statisticEntries", () => {
  it("lists nine formatted statistics for a numeric column, in order", () => {
    expect(statisticEntries(numeric, "en-US").map(({ label, value }) => `${label}=${value}`)).toEqual([
      "Count=4",
      "Missing=0",
      "Unique=3",
      "Mean=3.75",
      "Median=2",
      "Std Dev=4.1932",
      "Min=1",
      "Max=10",
      "Sum=15",
    ]);
  });

  it("lists three for a text column", () => {
    expect(statisticEntries(asText, "en-US").map(({ label, value }) => `${label}=${value}`)).toEqual([
      "Count=4",
      "Missing=0",
      "Unique=3",
    ]);
  });

  it("shows a std of null as a dash", () => {
    const single = { ...numeric, count: 1, unique: 1, std: null, top: [{ value: "7", freq: 1 }] };
    expect(statisticEntries(single, "en-US")[5]).toEqual({ label: "Std Dev", value: "—" });
  });
});

describe("what the dialog shows", () => {
  const allDifferent = { ...numeric, unique: 4, top: numeric.top };
  const emptyText = { ...asText, count: 0, missing: 3, unique: 0, top: [] };
  const emptyNumeric = { ...numeric, count: 2, unique: 1, top: [] };

  it.each([
    ["a numeric column with repeats", numeric, false, true, true],
    ["a numeric column of different values", allDifferent, false, false, true],
    ["a numeric column without top values", emptyNumeric, false, false, true],
    ["a text column, even without values", emptyText, false, true, false],
    ["a numeric column summarised as text", asText, true, true, true],
    ["no stats", null, false, false, false],
  ])("%s", (_, stats, forceText, topValues, toggle) => {
    expect(showsTopValues(stats)).toBe(topValues);
    expect(showsTypeToggle(stats, forceText)).toBe(toggle);
  });

  it.each([
    [false, { text: "As text", title: "Summarize as text (for IDs, phone numbers)" }],
    [true, { text: "As number", title: "Summarize as numbers" }],
  ])("the switch with forceText %s", (forceText, expected) => {
    expect(typeToggle(forceText)).toEqual(expected);
  });

  it("names empty headers by their position in the picker", () => {
    expect(columnChoices(["id", "", "", " "]).map(({ label }) => label)).toEqual(["id", "Column 2", "Column 3", " "]);
    // A name of megabytes is listed by its drawn prefix.
    expect(columnChoices(["n".repeat(3_000_000)])[0].label).toBe("n".repeat(CELL_TEXT_LIMIT));
  });
});
