import { describe, expect, it } from "vitest";
import { get } from "svelte/store";
import {
  createFileStore,
  createRecentFiles,
  createThemeStore,
  EMPTY_FILE,
  parseRecentFiles,
  RECENT_FILES_KEY,
  THEME_KEY,
  titleOf,
} from "./stores.js";

function memoryStorage(initial = {}) {
  const items = new Map(Object.entries(initial));
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => items.set(key, String(value)),
  };
}

const brokenStorage = {
  getItem() {
    throw new Error("denied");
  },
  setItem() {
    throw new Error("full");
  },
};

describe("fileStore", () => {
  it("markDirty and markSaved replace the record and keep the rest", () => {
    const store = createFileStore();
    const loaded = { ...EMPTY_FILE, filePath: "/d/a.csv", fileName: "a.csv", headers: ["x"], totalRows: 3, filteredTotal: 1 };
    store.set(loaded);
    const seen = [];
    const stop = store.subscribe((value) => seen.push(value));
    store.markDirty();
    store.markSaved("C:\\out\\b.csv");
    stop();
    expect(seen.map((file) => [file.fileName, file.isDirty])).toEqual([
      ["a.csv", false],
      ["a.csv", true],
      ["b.csv", false],
    ]);
    expect(seen[2]).toEqual({ ...loaded, filePath: "C:\\out\\b.csv", fileName: "b.csv" });
    expect(new Set(seen).size).toBe(3); // never changed in place
  });

  it.each([
    [{ fileName: "", isDirty: false }, "Untitled — Rowlark"],
    [{ fileName: "", isDirty: true }, "● Untitled — Rowlark"],
    [{ fileName: "sales.csv", isDirty: false }, "sales.csv — Rowlark"],
    [{ fileName: "sales.csv", isDirty: true }, "● sales.csv — Rowlark"],
  ])("title of %j", (file, expected) => {
    expect(titleOf({ ...EMPTY_FILE, ...file })).toBe(expected);
  });
});

describe("recentFiles", () => {
  it.each([
    ["absent", null, []],
    ["not JSON", "{oops", []],
    ["not a list", '{"path":"/a"}', []],
    ["a number", "7", []],
    [
      "entries without a text path dropped, order kept",
      '[{"path":"/b","name":"b"},null,"x",{"name":"n"},{"path":3},{"path":"/a","name":5}]',
      [
        { path: "/b", name: "b" },
        { path: "/a", name: 5 },
      ],
    ],
  ])("reads %s", (_, text, expected) => {
    expect(parseRecentFiles(text)).toEqual(expected);
    const storage = memoryStorage(text === null ? {} : { [RECENT_FILES_KEY]: text });
    expect(get(createRecentFiles(storage))).toEqual(expected);
  });

  it("keeps the newest 8, moves a listed path to the front with its new name, never adds an empty path", () => {
    const storage = memoryStorage();
    const recent = createRecentFiles(storage);
    for (let i = 1; i <= 9; i++) recent.add(`/f${i}.csv`, `f${i}.csv`);
    expect(get(recent).map((entry) => entry.path)).toEqual(
      [9, 8, 7, 6, 5, 4, 3, 2].map((i) => `/f${i}.csv`),
    );
    recent.add("/f5.csv", "renamed.csv");
    recent.add("", "nothing.csv");
    const list = get(recent);
    expect(list[0]).toEqual({ path: "/f5.csv", name: "renamed.csv" });
    expect(list.map((entry) => entry.path)).toEqual([5, 9, 8, 7, 6, 4, 3, 2].map((i) => `/f${i}.csv`));
    expect(JSON.parse(storage.items.get(RECENT_FILES_KEY))).toEqual(list);
  });

  it("compares paths exactly and starts each change from the stored list", () => {
    const storage = memoryStorage({ [RECENT_FILES_KEY]: '[{"path":"/A.csv","name":"A.csv"}]' });
    const recent = createRecentFiles(storage);
    // another window of the same page changed the list meanwhile
    storage.setItem(RECENT_FILES_KEY, '[{"path":"/b.csv","name":"b.csv"},{"path":"/A.csv","name":"A.csv"}]');
    recent.add("/a.csv", "a.csv");
    expect(get(recent).map((entry) => entry.path)).toEqual(["/a.csv", "/b.csv", "/A.csv"]);
    recent.remove("/A.csv");
    expect(get(recent).map((entry) => entry.path)).toEqual(["/a.csv", "/b.csv"]);
    expect(parseRecentFiles(storage.getItem(RECENT_FILES_KEY))).toEqual(get(recent));
  });

  it("works on with a storage that fails", () => {
    const recent = createRecentFiles(brokenStorage);
    expect(get(recent)).toEqual([]);
    recent.add("/a.csv", "a.csv");
    expect(get(recent)).toEqual([{ path: "/a.csv", name: "a.csv" }]);
  });
});

describe("themeStore", () => {
  const root = () => {
    const attributes = {};
    return { attributes, setAttribute: (name, value) => (attributes[name] = value) };
  };

  it.each([
    ["light", "light"],
    ["dark", "dark"],
    ["Light", "dark"],
    [" light", "dark"],
    [null, "dark"],
  ])("stored %j reads as %s and is set on the root at once", (stored, expected) => {
    const element = root();
    const theme = createThemeStore(memoryStorage(stored === null ? {} : { [THEME_KEY]: stored }), element);
    expect(get(theme)).toBe(expected);
    expect(element.attributes["data-theme"]).toBe(expected);
  });

  it("toggle switches, stores and sets the attribute", () => {
    const storage = memoryStorage();
    const element = root();
    const theme = createThemeStore(storage, element);
    theme.toggle();
    expect([get(theme), storage.getItem(THEME_KEY), element.attributes["data-theme"]]).toEqual(["light", "light", "light"]);
    theme.toggle();
    expect([get(theme), storage.getItem(THEME_KEY), element.attributes["data-theme"]]).toEqual(["dark", "dark", "dark"]);
  });

  it("toggles with a storage that fails", () => {
    const element = root();
    const theme = createThemeStore(brokenStorage, element);
    theme.toggle();
    expect([get(theme), element.attributes["data-theme"]]).toEqual(["light", "light"]);
  });
});
