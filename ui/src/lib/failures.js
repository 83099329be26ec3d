// The page's one rule for a step the user started that failed: the error's text, unchanged,
// goes to the status bar's error slot, and the console gets what failed with the error itself.

import { errorText } from "./messages.js";

/** What `attempt` answers for a step that failed; no reply of the engine is this. */
export const FAILED = Symbol("failed");

/**
 * A reporter `(what, error)` under the rule: `show` gets the error's text (the App's
 * `showError`, or an event that reaches it), `log` gets `what` and the error.
 */
export function failureReporter(show, log = console.error) {
  return (what, error) => {
    log(what, error);
    show(errorText(error));
  };
}

/** Runs `step` (it may answer a promise); a failure goes to `report` with `what` and answers FAILED. */
export async function attempt(what, step, report) {
  try {
    return await step();
  } catch (error) {
    report(what, error);
    return FAILED;
  }
}
