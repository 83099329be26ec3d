import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SearchSession, hasNoResults, matchLabel, wrapIndex } from "./search.svelte.js";
import { MatchList, SLICE_SIZE } from "./matchList.js";
import { sliceReply } from "./matchSlices.testing.js";

const twelve = Array.from({ length: 12 }, (_, row) => ({ row, col: 1 }));

// The engine's compact reply: slice `from`..`from + count - 1` of a whole match list. The
// same list (by its content) keeps its id, as the engine's kept list does.
const listIds = new Map();
function compact(matches, { from, count }) {
  const key = JSON.stringify(matches);
  if (!listIds.has(key)) listIds.set(key, listIds.size + 1);
  return sliceReply(matches, { from, count, id: listIds.get(key) });
}

// What a MatchList (or anything else) in an event shows: its loaded matches as {row, col}.
const plain = (value) => {
  if (value instanceof MatchList) return Array.from({ length: value.length }, (_, i) => plain(value.at(i)));
  if (value && typeof value === "object" && "row" in value) return { row: value.row, col: value.col };
  return value;
};
const shown = (events) => events.map(([event, detail]) => (detail === undefined ? [event] : [event, plain(detail)]));
const asked = (query, caseSensitive = false, from = 0, count = SLICE_SIZE) => [
  "search_csv",
  { query, caseSensitive, from, count },
];

describe("match label and no-results flag", () => {
  it.each([
    ["searching hides the old count", { searching: true, query: "a", matches: twelve, currentIndex: 2 }, "…", false],
    ["current of several", { searching: false, query: "a", matches: twelve, currentIndex: 2 }, "3 / 12", false],
    ["nothing found", { searching: false, query: "a", matches: [], currentIndex: -1 }, "No results", true],
    ["blanks count as a query", { searching: false, query: "  ", matches: [], currentIndex: -1 }, "No results", true],
    ["empty field", { searching: false, query: "", matches: [], currentIndex: -1 }, "", false],
    ["still searching an empty list", { searching: true, query: "a", matches: [], currentIndex: -1 }, "…", false],
  ])("%s", (_, state, label, noResults) => {
    expect(matchLabel(state)).toBe(label);
    expect(hasNoResults(state)).toBe(noResults);
  });
});

describe("wrapIndex", () => {
  it.each([
    [11, 1, 12, 0],
    [0, -1, 12, 11],
    [4, 1, 12, 5],
    [0, 1, 1, 0],
    [0, -1, 1, 0],
  ])("from %i by %i in %i gives %i", (index, delta, count, expected) => {
    expect(wrapIndex(index, delta, count)).toBe(expected);
  });
});

// A fake engine: records every call; `answer(command, args)` gives the reply, or a
// promise of it, or throws; for search_csv it gives the whole match list, of which the
// slice asked for is answered.
function session(answer = () => [], options = {}) {
  const calls = [];
  const events = [];
  const log = vi.fn();
  const bar = new SearchSession({
    invoke: async (command, args) => {
      calls.push([command, args]);
      const reply = await answer(command, args);
      return command === "search_csv" && Array.isArray(reply) ? compact(reply, args) : reply;
    },
    emit: (event, detail) => events.push(detail === undefined ? [event] : [event, detail]),
    log,
    ...options,
  });
  return { bar, calls, events, log };
}

const searches = (calls) => calls.filter(([command]) => command === "search_csv");

// A table whose cells hold their own text; search_csv finds substring matches in it.
function tableEngine(cells) {
  const replaceResult = (count) => ({ count, total_rows: 1, initial_rows: [], can_undo: count > 0, can_redo: false });
  return (command, args) => {
    const { caseSensitive } = args;
    const contains = (text, part) =>
      caseSensitive ? text.includes(part) : text.toLowerCase().includes(part.toLowerCase());
    const substitute = (text) => {
      if (!contains(text, args.find)) return text;
      const flags = caseSensitive ? "g" : "gi";
      return text.replace(new RegExp(args.find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"), flags), args.replace);
    };
    if (command === "search_csv") {
      return cells.flatMap((text, col) => (contains(text, args.query) ? [{ row: 0, col }] : []));
    }
    if (command === "replace_one") {
      const before = cells[args.col];
      cells[args.col] = substitute(before);
      return replaceResult(cells[args.col] === before ? 0 : 1);
    }
    if (command === "replace_all") {
      let count = 0;
      cells.forEach((text, col) => {
        cells[col] = substitute(text);
        if (cells[col] !== text) count += 1;
      });
      return replaceResult(count);
    }
    throw new Error(`unexpected ${command}`);
  };
}

describe("SearchSession", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  describe("debounced searching", () => {
    it("three letters typed within 120 ms of each other send one search, 120 ms after the last", async () => {
      const { bar, calls, events } = session(() => [{ row: 4, col: 0 }]);
      for (const text of ["a", "ab", "abc"]) {
        bar.query = text;
        await vi.advanceTimersByTimeAsync(100);
      }
      expect(calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(19);
      expect(calls).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(calls).toEqual([asked("abc")]);
      expect(shown(events)).toEqual([["matches", [{ row: 4, col: 0 }]]]);
      expect(bar.label).toBe("1 / 1");
    });

    it("sends the query untrimmed, and never a query of blanks", async () => {
      const { bar, calls, events } = session();
      bar.query = " x ";
      await vi.advanceTimersByTimeAsync(120);
      bar.query = "   ";
      await vi.advanceTimersByTimeAsync(120);
      expect(calls).toEqual([asked(" x ")]);
      expect(shown(events).at(-1)).toEqual(["matches", []]);
      expect([bar.label, bar.noResults]).toEqual(["No results", true]);
    });

    it("clearing the field empties the matches and the label", async () => {
      const { bar, events } = session(() => twelve);
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      expect(bar.label).toBe("1 / 12");
      bar.query = "";
      await vi.advanceTimersByTimeAsync(120);
      expect(shown(events).at(-1)).toEqual(["matches", []]);
      expect([bar.label, bar.noResults, bar.currentIndex]).toEqual(["", false, -1]);
    });

    it("a search answered after the field was cleared does not bring its matches back", async () => {
      let reply;
      const { bar, events } = session(() => new Promise((resolve) => (reply = resolve)));
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      bar.query = "";
      await vi.advanceTimersByTimeAsync(120);
      reply(twelve);
      await vi.advanceTimersByTimeAsync(0);
      expect([plain(bar.matches), bar.label]).toEqual([[], ""]);
      expect(shown(events)).toEqual([["matches", []]]);
    });

    it("the case toggle searches again 120 ms later with the new flag", async () => {
      const { bar, calls } = session();
      bar.query = "Ab";
      await vi.advanceTimersByTimeAsync(120);
      bar.toggleCase();
      await vi.advanceTimersByTimeAsync(119);
      expect(searches(calls)).toHaveLength(1);
      await vi.advanceTimersByTimeAsync(1);
      expect(searches(calls).at(-1)).toEqual(asked("Ab", true));
    });

    it("the search at start reports an empty list without asking the engine", async () => {
      const { bar, calls, events } = session();
      bar.schedule();
      await vi.advanceTimersByTimeAsync(120);
      expect([calls, shown(events)]).toEqual([[], [["matches", []]]]);
    });

    it("a failed search keeps the old list and says nothing", async () => {
      let fail = false;
      const { bar, events, log } = session(() => {
        if (fail) throw "No file loaded";
        return twelve.slice(0, 2);
      });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      fail = true;
      bar.query = "ab";
      await vi.advanceTimersByTimeAsync(120);
      expect(events).toHaveLength(1);
      expect([bar.matches.length, bar.label, bar.searching]).toEqual([2, "1 / 2", false]);
      expect(log).toHaveBeenCalledWith("No file loaded");
    });

    it("shows … until the last of two overlapping searches is answered", async () => {
      const replies = [];
      const { bar } = session(() => new Promise((resolve) => replies.push(resolve)));
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      bar.query = "ab";
      await vi.advanceTimersByTimeAsync(120);
      replies[0]([{ row: 1, col: 0 }]);
      await vi.advanceTimersByTimeAsync(0);
      expect(bar.label).toBe("…");
      replies[1]([]);
      await vi.advanceTimersByTimeAsync(0);
      expect(bar.label).toBe("No results");
    });
  });

  describe("stepping", () => {
    async function withTwelve() {
      const fixture = session(() => twelve);
      fixture.bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      fixture.events.length = 0;
      return fixture;
    }

    it("next from the 12th wraps to the 1st, sending matches then navigate", async () => {
      const { bar, events } = await withTwelve();
      bar.currentIndex = 11;
      bar.next();
      expect(bar.label).toBe("1 / 12");
      expect(shown(events)).toEqual([["matches", twelve], ["navigate", twelve[0]]]);
    });

    it("previous from the 1st wraps to the 12th", async () => {
      const { bar, events } = await withTwelve();
      bar.prev();
      expect(bar.label).toBe("12 / 12");
      expect(shown(events).at(-1)).toEqual(["navigate", twelve[11]]);
    });

    it("does nothing without matches", () => {
      const { bar, events } = session();
      bar.next();
      bar.prev();
      expect([events, bar.currentIndex]).toEqual([[], -1]);
    });
  });

  describe("a long list in slices", () => {
    // Twelve matches in slices of four; search_csv slices after the first wait for
    // `release()` when `hold` is set. The rest of a list is asked for once the page has
    // painted: at `paint()`, or at once unless `waitForPaint`.
    function sliced({ hold = false, lists = () => twelve, waitForPaint = hold, slicesACall = 1 } = {}) {
      const held = [];
      const painting = [];
      const fixture = session(
        (command, args) => {
          const list = lists(args);
          if (!hold || args.from === 0) return list;
          return new Promise((resolve) => held.push({ from: args.from, release: () => resolve(list) }));
        },
        {
          sliceSize: 4,
          slicesACall,
          afterPaint: (step) => (waitForPaint ? painting.push(step) : step()),
          now: () => Date.now(),
        },
      );
      const paint = async () => {
        painting.splice(0).forEach((step) => step());
        await vi.advanceTimersByTimeAsync(0);
      };
      return { ...fixture, held, paint };
    }

    it("shows the count with the first slice, then, once painted, loads the rest one call at a time", async () => {
      const { bar, calls, events, held, paint } = sliced({ hold: true });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      expect([bar.label, bar.searching]).toEqual(["1 / 12", false]);
      expect(calls).toEqual([asked("a", false, 0, 4)]);
      await paint();
      expect(calls).toEqual([asked("a", false, 0, 4), asked("a", false, 4, 4)]);
      expect(bar.matches.at(4)).toBeNull();
      held.shift().release();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls.at(-1)).toEqual(asked("a", false, 8, 4));
      held.shift().release();
      await vi.advanceTimersByTimeAsync(0);
      expect(calls).toHaveLength(3);
      expect(plain(bar.matches)).toEqual(twelve);
      expect(bar.matches.complete).toBe(true);
      // The grid hears when the whole list is in.
      expect(shown(events).map(([event]) => event)).toEqual(["matches", "progress"]);
    });

    it("asks for a few slices a call, never for one that a step loaded", async () => {
      const { bar, calls, held, paint } = sliced({ hold: true, slicesACall: 2 });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      await paint();
      expect(calls.at(-1)).toEqual(asked("a", false, 4, 8));
      held.shift().release();
      await vi.advanceTimersByTimeAsync(0);
      expect([searches(calls).length, bar.matches.complete]).toEqual([2, true]);
      expect(plain(bar.matches)).toEqual(twelve);

      bar.query = "b";
      await vi.advanceTimersByTimeAsync(120);
      const stepping = bar.prev(); // slice 2, before the background starts
      held.shift().release();
      await stepping;
      await paint();
      expect(calls.at(-1)).toEqual(asked("b", false, 4, 4));
    });

    it("stepping back to the last match loads its slice first, once", async () => {
      const { bar, calls, events, held, paint } = sliced({ hold: true });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      events.length = 0;
      const stepping = bar.prev();
      expect(bar.label).toBe("12 / 12"); // the count moves at once
      expect(calls.at(-1)).toEqual(asked("a", false, 8, 4));
      expect(events).toEqual([]);
      held.find((h) => h.from === 8).release();
      await stepping;
      expect(shown(events)).toEqual([
        ["matches", plain(bar.matches)],
        ["navigate", { row: 11, col: 1 }],
      ]);
      expect(events.at(-1)[1].index).toBe(11);
      // The background reaches that slice without asking for it again.
      await paint();
      held.find((h) => h.from === 4).release();
      await vi.advanceTimersByTimeAsync(0);
      expect(searches(calls).filter(([, args]) => args.from === 8)).toHaveLength(1);
      expect(bar.matches.complete).toBe(true);
    });

    it("a step asks for the slice of the list shown, not of a query still waiting", async () => {
      const { bar, calls, held } = sliced({ hold: true });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      bar.query = "ab"; // its search waits 120 ms
      const stepping = bar.prev();
      expect(calls.at(-1)).toEqual(asked("a", false, 8, 4));
      held.forEach((h) => h.release());
      await stepping;
      expect(bar.current).toEqual({ row: 11, col: 1, index: 11 });
    });

    it("a step overtaken by a later one is not navigated to", async () => {
      const { bar, events, held } = sliced({ hold: true });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      events.length = 0;
      const back = bar.prev(); // to 12, whose slice is on its way
      await bar.next(); // back to 1, loaded
      held.forEach((h) => h.release());
      await back;
      expect(shown(events).filter(([event]) => event !== "progress")).toEqual([
        ["matches", plain(bar.matches)],
        ["navigate", { row: 0, col: 1 }],
      ]);
    });

    it("a slice of another list (the document changed) starts the search again", async () => {
      const changed = twelve.slice(0, 10).map(({ row }) => ({ row: row + 100, col: 0 }));
      let answered = 0;
      const { bar, calls, events } = sliced({ lists: () => (answered++ === 0 ? twelve : changed) });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      await vi.advanceTimersByTimeAsync(0);
      // The first slice came from the list of twelve; the next one from the other list.
      expect(searches(calls).map(([, args]) => args.from)).toEqual([0, 4, 0, 4, 8]);
      expect(plain(bar.matches)).toEqual(changed);
      expect(shown(events).filter(([event]) => event === "matches")).toHaveLength(2);
    });

    it("a new search stops loading the old list", async () => {
      const { bar, calls, held, paint } = sliced({ hold: true });
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      await paint();
      bar.query = "ab";
      await vi.advanceTimersByTimeAsync(120);
      held.forEach((h) => h.release());
      await vi.advanceTimersByTimeAsync(0);
      const forA = searches(calls).filter(([, args]) => args.query === "a");
      expect(forA.map(([, args]) => args.from)).toEqual([0, 4]);
    });
  });

  describe("replacing", () => {
    it("replaces the current match, searches again at once and makes the first one left current", async () => {
      const cells = ["cat", "dog", "catalog"];
      const { bar, calls, events } = session(tableEngine(cells));
      bar.query = "cat";
      bar.replacement = "cow";
      await vi.advanceTimersByTimeAsync(120);
      bar.next();
      events.length = 0;
      calls.length = 0;
      await bar.replaceCurrent();
      expect(calls).toEqual([
        ["replace_one", { row: 0, col: 2, find: "cat", replace: "cow", caseSensitive: false }],
        asked("cat"),
      ]);
      expect(cells).toEqual(["cat", "dog", "cowalog"]);
      expect(events.map(([event]) => event)).toEqual(["replaced", "matches", "navigate"]);
      expect(events[0][1].count).toBe(1);
      expect(shown(events).at(-1)).toEqual(["navigate", { row: 0, col: 0 }]);
      expect(bar.label).toBe("1 / 1");

      await bar.replaceCurrent();
      expect(cells).toEqual(["cow", "dog", "cowalog"]);
      expect([bar.label, bar.noResults]).toEqual(["No results", true]);
      expect(shown(events).at(-1)).toEqual(["matches", []]);
    });

    it("a replacement that changes nothing sends nothing and does not search", async () => {
      const { bar, calls, events } = session(tableEngine(["Cat"]));
      bar.query = "cat";
      await vi.advanceTimersByTimeAsync(120);
      bar.toggleCase(); // the pending search has not run: the list still holds "Cat"
      bar.replacement = "cow";
      events.length = 0;
      calls.length = 0;
      await bar.replaceCurrent();
      expect(calls.map(([command]) => command)).toEqual(["replace_one"]);
      expect(shown(events)).toEqual([]);
    });

    it("does nothing without a current match", async () => {
      const { bar, calls } = session();
      await bar.replaceCurrent();
      expect(calls).toEqual([]);
    });

    it("replace all is sent with an empty list too; a count of 0 sends nothing", async () => {
      const { bar, calls, events } = session(tableEngine(["a", "b"]));
      bar.query = "zz";
      bar.replacement = "y";
      await bar.replaceAll();
      expect(calls).toEqual([["replace_all", { find: "zz", replace: "y", caseSensitive: false }]]);
      expect(shown(events)).toEqual([]);
    });

    it("replace all reports the result and searches again", async () => {
      const cells = ["aXa", "b", "xx"];
      const { bar, calls, events } = session(tableEngine(cells));
      bar.query = "x";
      bar.replacement = "-";
      await bar.replaceAll();
      expect(cells).toEqual(["a-a", "b", "--"]);
      expect(calls.at(-1)).toEqual(asked("x"));
      expect(events.map(([event]) => event)).toEqual(["replaced", "matches"]);
      expect(events[0][1].count).toBe(2);
    });

    it("a failed replacement changes nothing, sends nothing, and is reported", async () => {
      const report = vi.fn();
      const { bar, events, log } = session(
        (command) => {
          if (command === "search_csv") return twelve;
          throw "No file loaded";
        },
        { report },
      );
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      events.length = 0;
      await bar.replaceCurrent();
      await bar.replaceAll();
      expect(shown(events)).toEqual([]);
      expect(bar.label).toBe("1 / 12");
      expect(report.mock.calls).toEqual([
        ["replace_one", "No file loaded"],
        ["replace_all", "No file loaded"],
      ]);
      expect(log).not.toHaveBeenCalled();
    });

    it("a second press while a replacement is under way is ignored, not sent for the old match", async () => {
      const cells = ["a", "a"];
      const engine = tableEngine(cells);
      let release;
      const { bar, calls } = session((command, args) =>
        command === "replace_one" ? new Promise((resolve) => (release = () => resolve(engine(command, args)))) : engine(command, args),
      );
      bar.query = "a";
      bar.replacement = "aa";
      await vi.advanceTimersByTimeAsync(120);
      const first = bar.replaceCurrent();
      await bar.replaceCurrent();
      release();
      await first;
      expect(calls.filter(([command]) => command === "replace_one")).toHaveLength(1);
      expect(cells).toEqual(["aa", "a"]);
    });
  });

  describe("closing", () => {
    it("empties both fields and the matches, keeps the case flag and the replace row", async () => {
      const { bar, events } = session(() => twelve);
      bar.toggleReplace();
      bar.toggleCase();
      bar.query = "a";
      bar.replacement = "b";
      await vi.advanceTimersByTimeAsync(120);
      events.length = 0;
      bar.close();
      expect(shown(events)).toEqual([["matches", []], ["close"]]);
      expect([bar.query, bar.replacement, plain(bar.matches), bar.currentIndex]).toEqual(["", "", [], -1]);
      expect([bar.caseSensitive, bar.replaceOpen]).toEqual([true, true]);
    });

    it("a search answered after closing does not bring its matches back", async () => {
      let reply;
      const { bar, events } = session(() => new Promise((resolve) => (reply = resolve)));
      bar.query = "a";
      await vi.advanceTimersByTimeAsync(120);
      bar.close();
      reply(twelve);
      await vi.advanceTimersByTimeAsync(200);
      expect(plain(bar.matches)).toEqual([]);
      expect(events.filter(([event, detail]) => event === "matches" && detail.length > 0)).toEqual([]);
    });
  });
});
