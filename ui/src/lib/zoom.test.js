import { describe, expect, it, vi } from "vitest";
import { applyZoom, normalizeZoom, parseZoom, readZoom, stepZoom, ZOOM_KEY } from "./zoom.js";

describe("zoom arithmetic", () => {
  it.each([
    [null, 1],
    ["1", 1],
    ["1.5", 1.5],
    ["abc", 1],
    ["0", 1],
    ["", 1],
    ["2.345", 2.345],
    ["-4", -4],
  ])("stored %j starts at %s before normalising", (text, expected) => {
    expect(parseZoom(text)).toBe(expected);
  });

  it.each([
    [1.234, 1.23],
    [1.235, 1.24],
    [0.2, 0.5],
    [-4, 0.5],
    [7, 3],
    [Infinity, 3],
    [2.999, 3],
  ])("normalises %s to %s", (factor, expected) => {
    expect(normalizeZoom(factor)).toBe(expected);
  });

  it.each([
    [3, "in", 3],
    [0.5, "out", 0.5],
    [1.5, "in", 1.6],
    [1, "in", 1.1],
    [1.1, "out", 1],
    [0.6, "out", 0.5],
    [2.9, "in", 3],
    [2.5, "reset", 1],
  ])("%s zoomed %s gives %s", (factor, step, expected) => {
    expect(stepZoom(factor, step)).toBe(expected);
  });

  it("ten steps in from 1 reach exactly 2 with no rounding drift", () => {
    let factor = 1;
    const texts = [];
    for (let i = 0; i < 10; i++) {
      factor = stepZoom(factor, "in");
      texts.push(String(factor));
    }
    expect(texts).toEqual(["1.1", "1.2", "1.3", "1.4", "1.5", "1.6", "1.7", "1.8", "1.9", "2"]);
  });
});

describe("applyZoom", () => {
  const storage = () => {
    const items = new Map();
    return { items, getItem: (key) => items.get(key) ?? null, setItem: (key, value) => items.set(key, value) };
  };

  it("sets the view and stores the shortest decimal text", async () => {
    const store = storage();
    const setZoom = vi.fn(async () => {});
    expect(applyZoom(1.1000000000000001, { setZoom, storage: store })).toBe(1.1);
    await Promise.resolve();
    expect(setZoom).toHaveBeenCalledWith(1.1);
    expect(store.items.get(ZOOM_KEY)).toBe("1.1");
    applyZoom(9, { setZoom, storage: store });
    expect(store.items.get(ZOOM_KEY)).toBe("3");
    expect(readZoom(store)).toBe(3);
  });

  it("stores the factor although the view refuses it, and survives a failing storage", async () => {
    const store = storage();
    const refused = vi.fn(() => Promise.reject("no view"));
    expect(applyZoom(0.5, { setZoom: refused, storage: store })).toBe(0.5);
    expect(store.items.get(ZOOM_KEY)).toBe("0.5");
    const throwing = () => {
      throw new Error("no bridge");
    };
    const broken = {
      getItem() {
        throw new Error("denied");
      },
      setItem() {
        throw new Error("full");
      },
    };
    expect(applyZoom(1.25, { setZoom: throwing, storage: broken })).toBe(1.25);
    expect(readZoom(broken)).toBe(1);
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
});
