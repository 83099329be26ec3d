import { describe, expect, it, vi } from "vitest";
import { attempt, FAILED, failureReporter } from "./failures.js";

describe("the failure rule", () => {
  it("shows the engine's text unchanged and logs what failed with the error itself", () => {
    const show = vi.fn();
    const log = vi.fn();
    const report = failureReporter(show, log);
    const error = new Error("not running inside the shell");
    report("update_cell failed", "Row out of bounds");
    report("copy_range failed", error);
    expect(show.mock.calls).toEqual([["Row out of bounds"], ["not running inside the shell"]]);
    expect(log.mock.calls).toEqual([
      ["update_cell failed", "Row out of bounds"],
      ["copy_range failed", error],
    ]);
  });

  it.each([
    ["a rejected promise", () => Promise.reject("No file loaded")],
    ["a throw before any await", () => {
      throw "Column out of bounds";
    }],
  ])("attempt reports %s once and answers FAILED", async (_, step) => {
    const report = vi.fn();
    await expect(attempt("sort_column failed", step, report)).resolves.toBe(FAILED);
    expect(report).toHaveBeenCalledTimes(1);
    expect(report.mock.calls[0][0]).toBe("sort_column failed");
  });

  it.each([
    ["a value", () => 7, 7],
    ["a promised value", async () => ["a", "b"], ["a", "b"]],
    ["null (a reply without content)", async () => null, null],
    ["an empty text (an empty cell copied)", async () => "", ""],
  ])("attempt answers %s as it is and reports nothing", async (_, step, expected) => {
    const report = vi.fn();
    await expect(attempt("x", step, report)).resolves.toEqual(expected);
    expect(report).not.toHaveBeenCalled();
  });
});
