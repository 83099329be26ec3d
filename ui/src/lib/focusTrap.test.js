import { describe, expect, it } from "vitest";
import { cycleIndex, inertOutside } from "./focusTrap.js";

describe("cycleIndex", () => {
  it.each([
    ["Tab from the first of three", 3, 0, false, 1],
    ["Tab from the last wraps to the first", 3, 2, false, 0],
    ["Shift+Tab from the first wraps to the last", 3, 0, true, 2],
    ["Shift+Tab from the middle", 3, 1, true, 0],
    ["Tab from outside the dialog enters at its first control", 3, -1, false, 0],
    ["Shift+Tab from outside enters at its last", 3, -1, true, 2],
    ["a single control keeps the focus", 1, 0, false, 0],
    ["no control at all", 0, -1, false, -1],
  ])("%s", (_, count, current, backwards, expected) => {
    expect(cycleIndex(count, current, backwards)).toBe(expected);
  });
});

/** A tree of fake elements from nested arrays: [name, ...children]. */
function tree(shape, parentElement = null) {
  const [name, ...kids] = shape;
  const element = { name, parentElement, children: [], inert: name.endsWith("*") };
  element.children = kids.map((kid) => tree(kid, element));
  return element;
}
const find = (root, name) => (root.name === name ? root : root.children.map((kid) => find(kid, name)).find(Boolean));
const inertNames = (root) => [root, ...root.children.flatMap((kid) => [kid, ...allBelow(kid)])].filter((e) => e.inert).map((e) => e.name);
const allBelow = (element) => element.children.flatMap((kid) => [kid, ...allBelow(kid)]);

describe("inertOutside", () => {
  // body > app > (toolbar, main > (grid*, welcome), shortcuts, unsaved), tooltip
  const page = () =>
    tree(["body", ["app", ["toolbar"], ["main", ["grid*"], ["welcome"]], ["shortcuts", ["box"]], ["unsaved", ["box2"]]], ["tooltip"]]);

  it("makes inert what lies beside the dialog and its ancestors, and gives each its own state back", () => {
    const body = page();
    const undo = inertOutside(find(body, "shortcuts"), body, new Map());
    expect(inertNames(body)).toEqual(["toolbar", "main", "grid*", "unsaved", "tooltip"]);
    undo();
    // the grid was inert before (behind the welcome screen) and stays so
    expect(inertNames(body)).toEqual(["grid*"]);
  });

  it("keeps the page inert until both of two stacked dialogs are gone, in either order", () => {
    for (const firstGone of ["shortcuts", "unsaved"]) {
      const body = page();
      const holds = new Map();
      const undo = {
        shortcuts: inertOutside(find(body, "shortcuts"), body, holds),
        unsaved: inertOutside(find(body, "unsaved"), body, holds),
      };
      undo[firstGone]();
      const other = firstGone === "shortcuts" ? "unsaved" : "shortcuts";
      expect(inertNames(body)).toContain("toolbar");
      expect(find(body, other).inert).toBe(false);
      undo[other]();
      expect(inertNames(body)).toEqual(["grid*"]);
      expect(holds.size).toBe(0);
    }
  });
});
