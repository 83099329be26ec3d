import { describe, expect, it } from "vitest";
import { baseName, displayPath, middleEllipsis, shortenDir } from "./pathDisplay.js";

describe("middleEllipsis", () => {
  const alphabet = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  it.each([
    ["a 40-unit text unchanged", alphabet.slice(0, 40), alphabet.slice(0, 40)],
    ["41 units: first 23, the ellipsis, last 16", alphabet.slice(0, 41), alphabet.slice(0, 23) + "…" + alphabet.slice(25, 41)],
    ["empty", "", ""],
  ])("%s", (_, text, expected) => {
    const result = middleEllipsis(text);
    expect(result).toBe(expected);
    expect(result.length).toBeLessThanOrEqual(40);
  });

  it("counts UTF-16 code units and honours other limits", () => {
    const emoji = "😀".repeat(21); // 42 code units
    expect(middleEllipsis(emoji).length).toBe(40);
    expect(middleEllipsis("abcdefghij", 6, 2)).toBe("abc…ij");
    expect(middleEllipsis("abcdefghij", 6, 0)).toBe("abcde…");
  });
});

describe("shortenDir", () => {
  it.each([
    ["/Users/ann/data/sales.csv", "~/data"],
    ["/Users/ann/sales.csv", "~"],
    ["C:\\Users\\Ann\\Docs\\x.csv", "~\\Docs"],
    ["/srv/x.csv", "/srv"],
    ["/home/bob/work/q1/x.csv", "~/work/q1"],
    ["/x.csv", ""],
    ["x.csv", ""],
    ["/Users/x.csv", "/Users"],
    ["/home/bob", "/home"],
    ["c:\\Users\\Ann\\x.csv", "c:\\Users\\Ann"],
    ["/srv/Users/ann/x.csv", "/srv/Users/ann"],
    ["D:\\data\\x.csv", "D:\\data"],
    ["/a/b\\c.csv", "/a/b"],
  ])("%s → %s", (path, expected) => {
    expect(shortenDir(path)).toBe(expected);
  });
});

describe("baseName", () => {
  it.each([
    ["/a/b/c.csv", "c.csv"],
    ["C:\\x\\y.csv", "y.csv"],
    ["/a\\b/c\\d.csv", "d.csv"],
    ["plain.csv", "plain.csv"],
    ["/dir/", ""],
  ])("%s → %s", (path, expected) => {
    expect(baseName(path)).toBe(expected);
  });
});

describe("displayPath", () => {
  it.each([
    ["a name that is not UTF-8, from its file URL", "file:///data/caf%E9%20%FF.csv", "/data/caf\uFFFD \uFFFD.csv"],
    ["a text path stays itself", "/data/caf\u00e9.csv", "/data/caf\u00e9.csv"],
    ["a relative path that only looks like a URL", "file:///data/%41%C3%A9.csv", "file:///data/%41%C3%A9.csv"],
    ["a stray percent sign is kept", "file:///d/%zz%FF", "/d/%zz\uFFFD"],
  ])("%s", (_, path, expected) => {
    expect(displayPath(path)).toBe(expected);
  });

  it("gives the name and folder shown after saving such a file", () => {
    expect(baseName("file:///home/ann/caf%E9.csv")).toBe("caf\uFFFD.csv");
    expect(shortenDir("file:///home/ann/d%FF/x.csv")).toBe("~/d\uFFFD");
  });
});
