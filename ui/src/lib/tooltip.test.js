import { describe, expect, it } from "vitest";
import { fitPopup, fitTooltipLeft, tooltipAnchor } from "./tooltip.js";

describe("tooltipAnchor", () => {
  it("stands 4 px under the anchor's left edge", () => {
    expect(tooltipAnchor({ left: 30, bottom: 50 })).toEqual({ x: 30, y: 54 });
  });
});

describe("fitTooltipLeft", () => {
  it.each([
    ["fits as it is", 100, 200, 1100, 100],
    ["ends exactly 6 px from the right edge", 894, 200, 1100, 894],
    ["one px too far moves left by one", 895, 200, 1100, 894],
    ["moved left by its excess", 1000, 200, 1100, 894],
    ["wider than the window stops 6 px from the left edge", 300, 2000, 1100, 6],
    ["never moves right", 2, 2000, 1100, 2],
    ["fits in a narrower window", 100, 200, 1000, 100],
    ["exactly 6 px from the right edge of a narrower window", 794, 200, 1000, 794],
    ["too far right: moved left by the excess", 900, 200, 1000, 794],
    ["wider than the window: stops 6 px from the left", 300, 1200, 1000, 6],
    ["already left of the margin: not moved right", 2, 1200, 1000, 2],
  ])("%s", (_, x, width, windowWidth, left) => {
    expect(fitTooltipLeft(x, width, windowWidth)).toBe(left);
  });
});

describe("fitPopup", () => {
  it.each([
    // the filter popup (220 × 150) under the header of a column
    ["in the middle stays where its header puts it", { x: 300, y: 70 }, 1100, 700, { left: 300, top: 70 }],
    ["of the right-most column is moved inside", { x: 980, y: 70 }, 1100, 700, { left: 874, top: 70 }],
    ["in a window too low for it rises above its anchor", { x: 300, y: 320 }, 600, 400, { left: 300, top: 244 }],
    ["in a window smaller than itself keeps its top-left corner in view", { x: 500, y: 100 }, 200, 133, { left: 6, top: 6 }],
  ])("%s", (_, at, windowWidth, windowHeight, expected) => {
    expect(fitPopup({ ...at, width: 220, height: 150 }, windowWidth, windowHeight)).toEqual(expected);
  });
});
