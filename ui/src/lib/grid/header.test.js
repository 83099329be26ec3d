import { describe, expect, it } from "vitest";
import { cornerTitle, renamedText, tooltipLeft } from "./header.js";
import { globalKeyAction } from "../keys.js";
import { pressOfText } from "../keyPress.testing.js";

describe("renamedText", () => {
  it.each([
    ["blanks around the same name still rename, trimmed", "  Price  ", "Price", "Price"],
    ["only blanks", "   ", "Price", null],
    ["the name unchanged", "Price", "Price", null],
    ["a new name", " Cost", "Price", "Cost"],
  ])("%s", (_, text, current, applied) => {
    expect(renamedText(text, current)).toBe(applied);
  });
});

describe("tooltipLeft in a window 1000 px wide", () => {
  it.each([
    ["fits", 100, 200, 100],
    ["ends exactly 6 px inside", 794, 200, 794],
    ["pulled back to end 6 px inside", 900, 200, 794],
    ["wider than the window: starts 6 px in", 300, 1200, 6],
  ])("%s", (_, left, width, placed) => {
    expect(tooltipLeft(left, width, 1000)).toBe(placed);
  });
});

describe("cornerTitle", () => {
  it.each([
    [true, "⌘D to duplicate row"],
    [false, "Ctrl+D to duplicate row"],
  ])("on macOS %s reads %s, and its keys duplicate the row", (mac, title) => {
    expect(cornerTitle(mac)).toBe(title);
    const keys = title.slice(0, title.indexOf(" "));
    expect(globalKeyAction(pressOfText(keys), { isMac: mac, dialogOpen: false })?.action).toBe("duplicateRow");
  });
});
