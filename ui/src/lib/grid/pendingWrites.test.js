import { describe, expect, it } from "vitest";
import { PendingWrites } from "./pendingWrites.js";
import { deferred, settle } from "./promises.testing.js";

/** Watches `idle()`: `done()` tells whether it has completed so far. */
function watch(writes) {
  let completed = false;
  writes.idle().then(() => (completed = true));
  return () => completed;
}

describe("pending writes", () => {
  it("idle waits for every write under way, a failed one included, and only those", async () => {
    const writes = new PendingWrites();
    const first = deferred();
    const second = deferred();
    const one = writes.track(() => first.promise);
    writes.track(() => second.promise).catch(() => {});
    const done = watch(writes);
    first.resolve("ok");
    await settle();
    expect(done()).toBe(false);
    second.reject("Row out of bounds");
    await settle();
    expect(done()).toBe(true);
    await expect(one).resolves.toBe("ok");
    // a write started after the wait ended starts a new wait
    const third = deferred();
    writes.track(() => third.promise);
    const again = watch(writes);
    await settle();
    expect(again()).toBe(false);
    third.resolve();
    await settle();
    expect(again()).toBe(true);
  });

  it("idle completes at once with nothing under way, and after a step that threw before any await", async () => {
    const writes = new PendingWrites();
    const done = watch(writes);
    await settle();
    expect(done()).toBe(true);
    await expect(
      writes.track(() => {
        throw "refused";
      }),
    ).rejects.toBe("refused");
    const after = watch(writes);
    await settle();
    expect(after()).toBe(true);
  });

  it("a write that waits inside another keeps the wait until the outer one ends", async () => {
    const writes = new PendingWrites();
    const index = deferred();
    const reply = deferred();
    writes.track(async () => {
      await index.promise;
      return writes.track(() => reply.promise);
    });
    const done = watch(writes);
    index.resolve();
    await settle();
    expect(done()).toBe(false);
    reply.resolve();
    await settle();
    expect(done()).toBe(true);
  });
});
