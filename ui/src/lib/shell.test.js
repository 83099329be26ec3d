import { afterEach, describe, expect, it, vi } from "vitest";
import { answerCloseRequest, invoke, onDragDropEvent, toDragDropEvent } from "./shell.js";

afterEach(() => {
  delete globalThis.__rowlark_shell__;
});

describe("toDragDropEvent", () => {
  it.each([
    ["shell://drag-enter", { paths: ["/a.csv"], position: { x: 1, y: 2 } }, { type: "enter", paths: ["/a.csv"], position: { x: 1, y: 2 } }],
    ["shell://drag-over", { position: { x: 3, y: 4 } }, { type: "over", position: { x: 3, y: 4 } }],
    ["shell://drag-drop", { paths: ["/a.csv", 7, "/b.txt"], position: { x: 0, y: 0 } }, { type: "drop", paths: ["/a.csv", "/b.txt"], position: { x: 0, y: 0 } }],
    ["shell://drag-drop", null, { type: "drop", paths: [], position: { x: 0, y: 0 } }],
    ["shell://drag-leave", null, { type: "leave" }],
  ])("%s %j", (event, payload, expected) => {
    expect(toDragDropEvent(event, payload)).toEqual(expected);
  });
});

describe("answerCloseRequest", () => {
  it("destroys the window after a handler that does not cancel, also an async one", async () => {
    const destroy = vi.fn(async () => {});
    await answerCloseRequest(async () => {}, destroy);
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  it("keeps the window when the handler cancels", async () => {
    const destroy = vi.fn(async () => {});
    await answerCloseRequest((event) => event.preventDefault(), destroy);
    expect(destroy).not.toHaveBeenCalled();
  });

  it("keeps the window when the handler fails", async () => {
    const destroy = vi.fn(async () => {});
    await expect(
      answerCloseRequest(() => {
        throw new Error("boom");
      }, destroy),
    ).rejects.toThrow("boom");
    expect(destroy).not.toHaveBeenCalled();
  });
});

describe("bridge use", () => {
  it("fails plainly outside the shell", () => {
    expect(() => invoke("new_file")).toThrow("not running inside the Rowlark shell");
  });

  it("asks for bounded cells on the commands that carry rows", async () => {
    const sent = [];
    globalThis.__rowlark_shell__ = { invoke: async (command, args) => void sent.push([command, args]) };
    await invoke("open_file_path", { path: "/a.csv" });
    await invoke("update_cell", { row: 0, col: 0, value: "x".repeat(2000) });
    expect(sent).toEqual([
      ["open_file_path", { path: "/a.csv", cellLimit: 1000 }],
      ["update_cell", { row: 0, col: 0, value: "x".repeat(2000) }],
    ]);
  });

  it("one stop ends all four drag listeners", async () => {
    const stops = [];
    const handlers = new Map();
    globalThis.__rowlark_shell__ = {
      listen: async (event, handler) => {
        handlers.set(event, handler);
        const stop = vi.fn();
        stops.push(stop);
        return stop;
      },
    };
    const seen = [];
    const stopAll = await onDragDropEvent((event) => seen.push(event.type));
    handlers.get("shell://drag-over")({ event: "shell://drag-over", payload: { position: { x: 1, y: 1 } } });
    expect(seen).toEqual(["over"]);
    await stopAll();
    expect(stops).toHaveLength(4);
    stops.forEach((stop) => expect(stop).toHaveBeenCalledTimes(1));
  });
});
