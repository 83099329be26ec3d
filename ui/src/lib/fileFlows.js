// The file flows of the toolbar: new, open (dialog or path), save, save as and export.
// Each reports a failure under the page's rule (failures.js): an "error" with the engine's
// text unchanged, and the detail in the console; "cancelled" (a dismissed file dialog, or
// an overwrite the user declined) is never shown.

import { get } from "svelte/store";
import { failureReporter } from "./failures.js";
import { errorText } from "./messages.js";

export const CANCELLED = "cancelled";
export const DEFAULT_SAVE_NAME = "untitled.csv";

/**
 * invoke(command, args) → the reply; grid() → the Grid or none; emit(event, detail) sends
 * "error", "note" and "loaded" to the App; log(what, error) writes a failure's detail.
 */
export function createFileFlows({ invoke, grid, fileStore, recentFiles, emit, log = console.error }) {
  const report = failureReporter((text) => emit("error", text), log);
  const fail = (what, error, { dialog = false } = {}) => {
    if (dialog && errorText(error) === CANCELLED) return;
    report(what, error);
  };

  function applyOpenResult(result) {
    fileStore.set({
      filePath: result.path,
      fileName: result.file_name,
      isDirty: false,
      headers: result.headers,
      totalRows: result.total_rows,
      filteredTotal: null,
    });
    grid()?.loadInitialRows(result.initial_rows);
    if (result.path !== "") recentFiles.add(result.path, result.file_name);
    emit("loaded");
  }

  // A failed question ends the flow without a message, like declining.
  async function confirmIfDirty() {
    if (!get(fileStore).isDirty) return true;
    try {
      return (await invoke("confirm_discard")) === true;
    } catch {
      return false;
    }
  }

  async function handleNew() {
    if (!(await confirmIfDirty())) return;
    try {
      applyOpenResult(await invoke("new_file"));
    } catch (error) {
      fail("new_file failed", error);
    }
  }

  async function handleOpen() {
    if (!(await confirmIfDirty())) return;
    try {
      applyOpenResult(await invoke("open_csv_dialog"));
    } catch (error) {
      fail("open_csv_dialog failed", error, { dialog: true });
    }
  }

  /** True when the file was loaded; false when the user kept the changes or it failed. */
  async function openByPath(path) {
    if (!(await confirmIfDirty())) return false;
    try {
      applyOpenResult(await invoke("open_file_path", { path }));
      return true;
    } catch (error) {
      fail("open_file_path failed", error);
      return false;
    }
  }

  async function handleSaveAs() {
    try {
      await grid()?.flushWrites();
      const name = get(fileStore).fileName || DEFAULT_SAVE_NAME;
      const result = await invoke("save_csv_dialog", { defaultName: name });
      fileStore.markSaved(result.path);
    } catch (error) {
      fail("save_csv_dialog failed", error, { dialog: true });
    }
  }

  async function handleSave() {
    try {
      await grid()?.flushWrites();
    } catch (error) {
      return fail("save: the edits waiting could not be sent", error);
    }
    const path = get(fileStore).filePath;
    if (path === "") return handleSaveAs();
    try {
      await invoke("save_csv", { path });
      fileStore.markSaved(path);
    } catch (error) {
      // "cancelled": the user kept a file that changed on disk rather than overwrite it.
      fail("save_csv failed", error, { dialog: true });
    }
  }

  async function handleExport() {
    try {
      const result = await invoke("export_filtered");
      // Written over the open file itself: the file now holds only the filtered rows.
      if (result.dirty) fileStore.markDirty();
      emit("note", "Exported to " + result.path);
    } catch (error) {
      fail("export_filtered failed", error, { dialog: true });
    }
  }

  return { applyOpenResult, confirmIfDirty, handleNew, handleOpen, openByPath, handleSave, handleSaveAs, handleExport };
}
