import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { get } from "svelte/store";
import { createMessages, errorText } from "./messages.js";
import { createHideTimer } from "./hideTimer.js";
import { statusMessage } from "./status.js";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("message slots", () => {
  it("keeps the error 5 s and the note 3 s, each on its own", () => {
    const messages = createMessages();
    messages.showNote("Copied cell");
    vi.advanceTimersByTime(1000);
    messages.showError("IO error: disk full");
    expect(get(messages)).toEqual({ error: "IO error: disk full", note: "Copied cell" });
    vi.advanceTimersByTime(2000); // note's 3 s are over
    expect(get(messages)).toEqual({ error: "IO error: disk full", note: null });
    vi.advanceTimersByTime(2999);
    expect(get(messages).error).toBe("IO error: disk full");
    vi.advanceTimersByTime(1);
    expect(get(messages)).toEqual({ error: null, note: null });
  });

  it("a new message replaces the text and restarts only its own slot's time", () => {
    const messages = createMessages();
    messages.showError("first");
    messages.showNote("note");
    vi.advanceTimersByTime(4000);
    messages.showError("second");
    vi.advanceTimersByTime(4000);
    expect(get(messages)).toEqual({ error: "second", note: null });
    vi.advanceTimersByTime(1000);
    expect(get(messages).error).toBeNull();
  });

  it("the note shows again when the error ends before it", () => {
    const messages = createMessages();
    const shown = () => statusMessage(get(messages).error, get(messages).note);
    messages.showError("Unsupported file — drop a .csv file");
    vi.advanceTimersByTime(4000);
    messages.showNote("Copied 2×3");
    expect(shown()).toEqual({ kind: "error", text: "⚠ Unsupported file — drop a .csv file" });
    vi.advanceTimersByTime(1000);
    expect(get(messages)).toEqual({ error: null, note: "Copied 2×3" });
    expect(shown()).toEqual({ kind: "note", text: "Copied 2×3" });
  });

  it("dispose cancels both clears", () => {
    const messages = createMessages();
    messages.showError("e");
    messages.showNote("n");
    messages.dispose();
    vi.advanceTimersByTime(10000);
    expect(get(messages)).toEqual({ error: "e", note: "n" });
  });
});

describe("the undo toast's hide timer", () => {
  it("hides 3 s after the toast became visible, however often it is shown again meanwhile", () => {
    const hide = vi.fn();
    const timer = createHideTimer(3000, hide);
    timer.visibilityChanged(true); // first deletion
    vi.advanceTimersByTime(1000);
    timer.visibilityChanged(true); // second deletion: the toast is shown again
    vi.advanceTimersByTime(1000);
    timer.visibilityChanged(true); // and a third
    vi.advanceTimersByTime(999);
    expect(hide).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hide).toHaveBeenCalledTimes(1);
  });

  it("hiding cancels the pending hide; showing again starts a new count", () => {
    const hide = vi.fn();
    const timer = createHideTimer(3000, hide);
    timer.visibilityChanged(true);
    vi.advanceTimersByTime(2000);
    timer.visibilityChanged(false);
    timer.visibilityChanged(true);
    vi.advanceTimersByTime(2999);
    expect(hide).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(hide).toHaveBeenCalledTimes(1);
    timer.visibilityChanged(true);
    timer.cancel();
    vi.advanceTimersByTime(5000);
    expect(hide).toHaveBeenCalledTimes(1);
  });
});

describe("errorText", () => {
  it.each([
    ["No file loaded", "No file loaded"],
    [new Error("not running inside the Rowlark shell"), "not running inside the Rowlark shell"],
    [42, "42"],
  ])("%o → %s", (error, expected) => {
    expect(errorText(error)).toBe(expected);
  });
});
