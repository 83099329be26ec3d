import { describe, expect, it } from "vitest";
import { FILTER_OPERATORS, canApply } from "./filters.js";

describe("filter operators", () => {
  it("lists the six operators with their labels, in order", () => {
    expect(FILTER_OPERATORS.map(({ label, op }) => `${label}=${op}`)).toEqual([
      "Contains=contains",
      "Equals=equals",
      "Starts with=starts_with",
      "Ends with=ends_with",
      "Is empty=empty",
      "Is not empty=not_empty",
    ]);
  });

  it.each([
    ["contains", "  ", false],
    ["equals", "", false],
    ["contains", " x ", true],
    ["empty", "", true],
    ["not_empty", "   ", true],
  ])("%s with %j can be applied: %s", (op, value, applies) => {
    expect(canApply(op, value)).toBe(applies);
  });
});
