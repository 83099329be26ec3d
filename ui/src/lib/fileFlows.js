// The file flows of the toolbar: new, open (dialog or path), save, save as and export.
// Each reports a failure under the page's rule (failures.js): an "error" with the engine's
// text unchanged, and the detail in the console; "cancelled" (a dismissed file dialog, or
// an overwrite the user declined) is never shown.

import { get } from "svelte/store";
import { FAILED, attempt, failureReporter } from "./failures.js";
import { errorText } from "./messages.js";

export const CANCELLED = "cancelled";
export const DEFAULT_SAVE_NAME = "untitled.csv";

/**
 * invoke(command, args) → the reply; grid() → the Grid or none; emit(event, detail) sends
 * "error", "note" and "loaded" to the App; log(what, error) writes a failure's detail.
 */
export function createFileFlows({ invoke, grid, fileStore, recentFiles, emit, log = console.error }) {
  const report = failureReporter((text) => emit("error", text), log);
  // For the flows that show a file dialog or may ask before overwriting.
  const reportUnlessCancelled = (what, error) => {
    if (errorText(error) !== CANCELLED) report(what, error);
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
    return (await attempt("confirm_discard failed", () => invoke("confirm_discard"), () => {})) === true;
  }

  async function handleNew() {
    if (!(await confirmIfDirty())) return;
    await attempt("new_file failed", async () => applyOpenResult(await invoke("new_file")), report);
  }

  async function handleOpen() {
    if (!(await confirmIfDirty())) return;
    const open = async () => applyOpenResult(await invoke("open_csv_dialog"));
    await attempt("open_csv_dialog failed", open, reportUnlessCancelled);
  }

  /** True when the file was loaded; false when the user kept the changes or it failed. */
  async function openByPath(path) {
    if (!(await confirmIfDirty())) return false;
    const open = async () => {
      applyOpenResult(await invoke("open_file_path", { path }));
      return true;
    };
    return (await attempt("open_file_path failed", open, report)) === true;
  }

  async function handleSaveAs() {
    const saveAs = async () => {
      await grid()?.flushWrites();
      const name = get(fileStore).fileName || DEFAULT_SAVE_NAME;
      const result = await invoke("save_csv_dialog", { defaultName: name });
      fileStore.markSaved(result.path);
    };
    await attempt("save_csv_dialog failed", saveAs, reportUnlessCancelled);
  }

  async function handleSave() {
    const flush = () => grid()?.flushWrites();
    if ((await attempt("save: the edits waiting could not be sent", flush, report)) === FAILED) return;
    const path = get(fileStore).filePath;
    if (path === "") return handleSaveAs();
    const save = async () => {
      await invoke("save_csv", { path });
      fileStore.markSaved(path);
    };
    // "cancelled": the user kept a file that changed on disk rather than overwrite it.
    await attempt("save_csv failed", save, reportUnlessCancelled);
  }

  async function handleExport() {
    const exportRows = async () => {
      const result = await invoke("export_filtered");
      // Written over the open file itself: the file now holds only the filtered rows.
      if (result.dirty) fileStore.markDirty();
      emit("note", "Exported to " + result.path);
    };
    await attempt("export_filtered failed", exportRows, reportUnlessCancelled);
  }

  return { applyOpenResult, confirmIfDirty, handleNew, handleOpen, openByPath, handleSave, handleSaveAs, handleExport };
}
