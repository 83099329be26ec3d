// The page's side of the shell's script interface. The shell injects the bridge as
// window.__rowlark_shell__; everything here goes through it.

import { withCellLimit } from "./cellText.js";

export const EVENTS = Object.freeze({
  openFile: "open-file",
  closeRequested: "shell://close-requested",
  dragEnter: "shell://drag-enter",
  dragOver: "shell://drag-over",
  dragDrop: "shell://drag-drop",
  dragLeave: "shell://drag-leave",
});

function bridge() {
  const shell = globalThis.__rowlark_shell__;
  if (!shell) throw new Error("not running inside the Rowlark shell");
  return shell;
}

/**
 * Calls an engine command; resolves to its JSON reply, rejects with its error text. Replies
 * that carry rows come with their cells bounded (see cellText.js).
 */
export function invoke(command, args = {}) {
  return bridge().invoke(command, withCellLimit(command, args));
}

/** Listens for an event; the handler gets {event, id, payload}. Resolves to the function that ends the listening. */
export function listen(event, handler) {
  return bridge().listen(event, handler);
}

export const destroyWindow = () => bridge().operation("window.destroy", {});
export const setZoom = (factor) => bridge().operation("webview.set_zoom", { value: factor });
export const readClipboardText = () => bridge().operation("clipboard.read_text", {});
export const writeClipboardText = (text) =>
  bridge().operation("clipboard.write_text", { text });

const DRAG_TYPES = [
  [EVENTS.dragEnter, "enter"],
  [EVENTS.dragOver, "over"],
  [EVENTS.dragDrop, "drop"],
  [EVENTS.dragLeave, "leave"],
];

/** The window's drag-and-drop event as the page sees it: {type, paths, position}. */
export function toDragDropEvent(event, payload) {
  const entry = DRAG_TYPES.find(([name]) => name === event);
  const type = entry ? entry[1] : "leave";
  if (type === "leave") return { type };
  const position = payload && payload.position ? payload.position : { x: 0, y: 0 };
  const paths = payload && Array.isArray(payload.paths) ? payload.paths.filter((p) => typeof p === "string") : [];
  return type === "over" ? { type, position } : { type, paths, position };
}

/** Listens for all four drag-and-drop events; resolves to one function that ends them all. */
export async function onDragDropEvent(handler) {
  const stops = await Promise.all(
    DRAG_TYPES.map(([name]) => listen(name, ({ event, payload }) => handler(toDragDropEvent(event, payload)))),
  );
  return () => Promise.all(stops.map((stop) => stop()));
}

/** The close request's event object: the handler may cancel the close. */
export function createCloseRequest() {
  let cancelled = false;
  return {
    preventDefault() {
      cancelled = true;
    },
    isPreventDefault: () => cancelled,
  };
}

/**
 * Runs the page's close handler for one close request and destroys the window unless the
 * handler cancelled. Failures of the handler leave the window open.
 */
export async function answerCloseRequest(handler, destroy = destroyWindow) {
  const request = createCloseRequest();
  await handler(request);
  if (!request.isPreventDefault()) await destroy();
}

/** Listens for the window's close request. */
export function onCloseRequested(handler) {
  return listen(EVENTS.closeRequested, () => {
    answerCloseRequest(handler).catch((error) => console.error(error));
  });
}
