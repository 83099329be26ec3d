import { describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { createFileFlows } from "./fileFlows.js";
import { createFileStore, EMPTY_FILE } from "./stores.js";

const OPENED = {
  path: "/data/sales.csv",
  file_name: "sales.csv",
  headers: ["id", "name"],
  total_rows: 2,
  initial_rows: [
    ["1", "a"],
    ["2", "b"],
  ],
};
const NEW_DOC = { path: "", file_name: "", headers: ["Column 1"], total_rows: 1, initial_rows: [[""]] };

// A fake engine: each command answers from `replies` (a value, or {error} to reject with the
// bare text); every call is logged as "name args".
function setup({ replies = {}, file = {}, withGrid = true } = {}) {
  const log = [];
  const invoke = vi.fn(async (command, args) => {
    log.push(args === undefined ? command : `${command} ${JSON.stringify(args)}`);
    const reply = replies[command];
    if (reply === undefined) throw `Command ${command} not found`;
    if (reply && reply.error !== undefined) throw reply.error;
    return typeof reply === "function" ? reply(args) : reply;
  });
  const grid = {
    loadInitialRows: vi.fn((rows) => log.push(`grid.loadInitialRows ${rows.length}`)),
    flushWrites: vi.fn(async () => log.push("grid.flushWrites")),
  };
  const fileStore = createFileStore();
  fileStore.set({ ...EMPTY_FILE, ...file });
  const recent = [];
  const recentFiles = { add: (path, name) => recent.push({ path, name }) };
  const events = [];
  // the console: what failed, with the error
  const details = [];
  const flows = createFileFlows({
    invoke,
    grid: () => (withGrid ? grid : null),
    fileStore,
    recentFiles,
    emit: (event, detail) => events.push(detail === undefined ? event : `${event}: ${detail}`),
    log: (what, error) => details.push(`${what}: ${error}`),
  });
  return { flows, log, grid, fileStore, recent, events, details };
}

const DIRTY = { filePath: "/data/old.csv", fileName: "old.csv", isDirty: true, headers: ["x"], totalRows: 1 };

describe("loading", () => {
  it("an opened file fills the store, the grid and the recent list, then says loaded", async () => {
    const { flows, log, fileStore, recent, events } = setup({
      replies: { open_file_path: OPENED },
      file: { filteredTotal: 3, filePath: "/x.csv", fileName: "x.csv" },
    });
    expect(await flows.openByPath("/data/sales.csv")).toBe(true);
    expect(get(fileStore)).toEqual({
      filePath: "/data/sales.csv",
      fileName: "sales.csv",
      isDirty: false,
      headers: ["id", "name"],
      totalRows: 2,
      filteredTotal: null,
    });
    expect(log).toEqual(['open_file_path {"path":"/data/sales.csv"}', "grid.loadInitialRows 2"]);
    expect(recent).toEqual([{ path: "/data/sales.csv", name: "sales.csv" }]);
    expect(events).toEqual(["loaded"]);
  });

  it("a new document is loaded but not added to the recent files; no grid is no failure", async () => {
    const { flows, fileStore, recent, events } = setup({ replies: { new_file: NEW_DOC }, withGrid: false });
    await flows.handleNew();
    expect(get(fileStore).headers).toEqual(["Column 1"]);
    expect(recent).toEqual([]);
    expect(events).toEqual(["loaded"]);
  });

  it.each([
    ["handleNew", "new_file", "Command new_file not found", ["error: Command new_file not found"]],
    ["handleOpen", "open_csv_dialog", "cancelled", []],
    ["handleOpen", "open_csv_dialog", "IO error: Permission denied", ["error: IO error: Permission denied"]],
    ["handleNew", "new_file", "cancelled", ["error: cancelled"]],
  ])("%s answered %s with %j shows %j, and the console gets the detail of what it shows", async (flow, command, error, expected) => {
    const { flows, events, fileStore, details } = setup({ replies: { [command]: { error } }, file: { fileName: "keep.csv" } });
    await flows[flow]();
    expect(events).toEqual(expected);
    expect(details).toEqual(expected.length ? [`${command} failed: ${error}`] : []);
    expect(get(fileStore).fileName).toBe("keep.csv");
  });

  it("openByPath answers false and shows the error when the open fails", async () => {
    const { flows, events } = setup({ replies: { open_file_path: { error: "Encoding error: Could not decode as UTF-16LE" } } });
    expect(await flows.openByPath("/bad.csv")).toBe(false);
    expect(events).toEqual(["error: Encoding error: Could not decode as UTF-16LE"]);
  });
});

describe("asking first", () => {
  it.each([
    ["clean: no question", { isDirty: false }, undefined, ["open_file_path"], true],
    ["dirty, discard", DIRTY, true, ["confirm_discard", "open_file_path"], true],
    ["dirty, keep", DIRTY, false, ["confirm_discard"], false],
    ["dirty, question fails", DIRTY, { error: "Command confirm_discard not found" }, ["confirm_discard"], false],
  ])("%s", async (_, file, answer, commands, opened) => {
    const replies = { open_file_path: OPENED };
    if (answer !== undefined) replies.confirm_discard = answer;
    const { flows, log, events, fileStore } = setup({ replies, file });
    expect(await flows.openByPath("/data/sales.csv")).toBe(opened);
    expect(log.filter((line) => !line.startsWith("grid.")).map((line) => line.split(" ")[0])).toEqual(commands);
    expect(events).toEqual(opened ? ["loaded"] : []);
    expect(get(fileStore).isDirty).toBe(!opened && file.isDirty);
  });

  it("new and open ask too, and stop when the user keeps the changes", async () => {
    const { flows, log } = setup({ replies: { confirm_discard: false, new_file: NEW_DOC, open_csv_dialog: OPENED }, file: DIRTY });
    await flows.handleNew();
    await flows.handleOpen();
    expect(log).toEqual(["confirm_discard", "confirm_discard"]);
  });
});

describe("saving", () => {
  it("save waits for the grid's writes, writes to the path and clears the dirty flag", async () => {
    const { flows, log, fileStore, events } = setup({ replies: { save_csv: { path: "/data/old.csv" } }, file: DIRTY });
    await flows.handleSave();
    expect(log).toEqual(["grid.flushWrites", 'save_csv {"path":"/data/old.csv"}']);
    expect(get(fileStore)).toMatchObject({ filePath: "/data/old.csv", fileName: "old.csv", isDirty: false });
    expect(events).toEqual([]);
  });

  it.each([
    ["IO error: No space left on device", ["error: IO error: No space left on device"]],
    // The user declined to overwrite a file changed on disk: nothing to report.
    ["cancelled", []],
  ])("a save answered %j keeps the dirty flag and shows %j", async (error, expected) => {
    const { flows, fileStore, events } = setup({ replies: { save_csv: { error } }, file: DIRTY });
    await flows.handleSave();
    expect(get(fileStore).isDirty).toBe(true);
    expect(events).toEqual(expected);
  });

  it.each([
    ["no path: save runs save as with untitled.csv", "handleSave", { fileName: "", isDirty: true }, "untitled.csv"],
    ["save as proposes the file name", "handleSaveAs", { filePath: "/d/q1.csv", fileName: "q1.csv" }, "q1.csv"],
  ])("%s", async (_, flow, file, defaultName) => {
    const { flows, log, fileStore } = setup({ replies: { save_csv_dialog: { path: "C:\\out\\report.csv" } }, file });
    await flows[flow]();
    expect(log.filter((line) => !line.startsWith("grid."))).toEqual([`save_csv_dialog ${JSON.stringify({ defaultName })}`]);
    expect(log[0]).toBe("grid.flushWrites");
    expect(get(fileStore)).toMatchObject({ filePath: "C:\\out\\report.csv", fileName: "report.csv", isDirty: false });
  });

  it("a dismissed save dialog keeps everything and shows nothing", async () => {
    const { flows, fileStore, events } = setup({ replies: { save_csv_dialog: { error: "cancelled" } }, file: { ...DIRTY, filePath: "" } });
    await flows.handleSave();
    expect(get(fileStore).isDirty).toBe(true);
    expect(events).toEqual([]);
  });

  it("the save is sent only after the pending writes are answered", async () => {
    let finishWrites;
    const { flows, grid, log } = setup({ replies: { save_csv: { path: "/data/old.csv" } }, file: DIRTY });
    grid.flushWrites.mockImplementation(() => new Promise((resolve) => (finishWrites = resolve)));
    const saving = flows.handleSave();
    await Promise.resolve();
    expect(log).toEqual([]);
    finishWrites();
    await saving;
    expect(log).toEqual(['save_csv {"path":"/data/old.csv"}']);
  });
});

describe("export", () => {
  it.each([
    // a success: a note, never in the error slot
    [{ path: "/d/sales_filtered.csv" }, ["note: Exported to /d/sales_filtered.csv"]],
    [{ error: "cancelled" }, []],
    [{ error: "No active filter" }, ["error: No active filter"]],
  ])("answered %j shows %j and leaves the document alone", async (reply, expected) => {
    const { flows, fileStore, events, log } = setup({ replies: { export_filtered: reply }, file: DIRTY });
    await flows.handleExport();
    expect(events).toEqual(expected);
    expect(log).toEqual(["export_filtered"]);
    expect(get(fileStore)).toEqual({ ...EMPTY_FILE, ...DIRTY });
  });

  it("over the open file itself marks the document dirty, so that closing asks", async () => {
    const clean = { ...DIRTY, isDirty: false };
    const reply = { path: "/data/old.csv", dirty: true };
    const { flows, fileStore, events } = setup({ replies: { export_filtered: reply }, file: clean });
    await flows.handleExport();
    expect(events).toEqual(["note: Exported to /data/old.csv"]);
    expect(get(fileStore)).toEqual({ ...EMPTY_FILE, ...DIRTY });
  });
});
