// The page's shared state: the open document as the page sees it, the title derived from
// it, the recently opened files and the colour theme. One instance of each is made when
// the module loads; the factories serve the tests.

import { derived, get, writable } from "svelte/store";
import { baseName } from "./pathDisplay.js";

export const RECENT_FILES_KEY = "rowlark.recentFiles";
export const THEME_KEY = "rowlark-theme";
export const RECENT_FILES_LIMIT = 8;

export const EMPTY_FILE = Object.freeze({
  filePath: "",
  fileName: "",
  isDirty: false,
  headers: [],
  totalRows: 0,
  filteredTotal: null,
});

/** The mirror of the open document; every write replaces the record as a whole. */
export function createFileStore() {
  const store = writable(EMPTY_FILE);
  return {
    subscribe: store.subscribe,
    set: store.set,
    update: store.update,
    markDirty: () => store.update((file) => ({ ...file, isDirty: true })),
    markSaved: (path) =>
      store.update((file) => ({ ...file, filePath: path, fileName: baseName(path), isDirty: false })),
  };
}

export function titleOf(file) {
  return (file.isDirty ? "● " : "") + (file.fileName || "Untitled") + " — Rowlark";
}

// Storage that may be missing or refuse access (private modes, a broken profile): every
// failure reads as nothing stored and writes are dropped.
function safeStorage(storage) {
  return {
    read(key) {
      try {
        return storage ? storage.getItem(key) : null;
      } catch {
        return null;
      }
    },
    write(key, value) {
      try {
        storage?.setItem(key, value);
      } catch {
        // a full or refused storage keeps the old value; the page goes on with the new one
      }
    },
  };
}

/** The stored recent list: entries with a text path, in order; anything else reads as empty. */
export function parseRecentFiles(text) {
  let value;
  try {
    value = JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((entry) => entry !== null && typeof entry === "object" && typeof entry.path === "string");
}

export function createRecentFiles(storage) {
  const stored = safeStorage(storage);
  const read = () => parseRecentFiles(stored.read(RECENT_FILES_KEY));
  const store = writable(read());
  const change = (edit) => {
    const list = edit(read());
    stored.write(RECENT_FILES_KEY, JSON.stringify(list));
    store.set(list);
  };
  return {
    subscribe: store.subscribe,
    add(path, name) {
      if (path === "") return;
      change((list) => [{ path, name }, ...list.filter((entry) => entry.path !== path)].slice(0, RECENT_FILES_LIMIT));
    },
    remove(path) {
      change((list) => list.filter((entry) => entry.path !== path));
    },
  };
}

/** "light" when the storage holds exactly that, else "dark"; kept on the root's data-theme. */
export function createThemeStore(storage, root) {
  const stored = safeStorage(storage);
  const store = writable(stored.read(THEME_KEY) === "light" ? "light" : "dark");
  const show = (theme) => root?.setAttribute("data-theme", theme);
  show(get(store));
  return {
    subscribe: store.subscribe,
    toggle() {
      const theme = get(store) === "dark" ? "light" : "dark";
      stored.write(THEME_KEY, theme);
      show(theme);
      store.set(theme);
    },
  };
}

function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const fileStore = createFileStore();
export const windowTitle = derived(fileStore, titleOf);
export const recentFiles = createRecentFiles(pageStorage());
export const themeStore = createThemeStore(pageStorage(), globalThis.document?.documentElement);
