// The cell and header writes still waiting for the engine's reply, so that a save waits
// until every edit the user made has reached the engine.

export class PendingWrites {
  #count = 0;
  #waiters = [];

  /** Runs `step`, counted until the promise it answers settles; answers that promise. */
  async track(step) {
    this.#count++;
    try {
      return await step();
    } finally {
      this.#count--;
      if (this.#count === 0) {
        const waiting = this.#waiters;
        this.#waiters = [];
        waiting.forEach((resolve) => resolve());
      }
    }
  }

  /** Completes once no step is counted: at once when none is. */
  idle() {
    if (this.#count === 0) return Promise.resolve();
    return new Promise((resolve) => this.#waiters.push(resolve));
  }
}
