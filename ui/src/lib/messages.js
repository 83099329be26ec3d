// The status bar's two message slots, the error and the note: independent of each other,
// each cleared on its own timer, a new message restarting it.

import { writable } from "svelte/store";

export const ERROR_MS = 5000;
export const NOTE_MS = 3000;

export function createMessages() {
  const store = writable({ error: null, note: null });
  const timers = { error: null, note: null };
  const show = (slot, text, ms) => {
    clearTimeout(timers[slot]);
    store.update((messages) => ({ ...messages, [slot]: text }));
    timers[slot] = setTimeout(() => {
      timers[slot] = null;
      store.update((messages) => ({ ...messages, [slot]: null }));
    }, ms);
  };
  return {
    subscribe: store.subscribe,
    showError: (text) => show("error", text, ERROR_MS),
    showNote: (text) => show("note", text, NOTE_MS),
    dispose() {
      clearTimeout(timers.error);
      clearTimeout(timers.note);
    },
  };
}

/** The text of a rejected call: the engine's error text unchanged. */
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}
