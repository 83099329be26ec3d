// Loads a CSV file with polars (every column as text), then runs one task and prints
// {"load_seconds": L, "seconds": S, "result": R} as JSON, R being what the editor's command
// would report (the tasks and options are those of duckdb_tasks.js):
//   node polars_tasks.js FILE TASK ARGUMENT [--sorted COLUMN] [--out PATH] [--typed yes]
// With --typed the columns are loaded with the types polars infers (numbers as numbers),
// for the statistics. With --version prints the library's version instead.
const fs = require("fs");
const pl = require("nodejs-polars");
const { options } = require("./task_options.js");

const escapeRegex = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
// Holds the text, ignoring case (a case-insensitive pattern: polars' fastest way), or as
// it stands (a literal).
const holds = (column, text, caseSensitive = false) =>
  (caseSensitive
    ? pl.col(column).str.contains(text, true)
    : pl.col(column).str.contains("(?i)" + escapeRegex(text))
  ).fillNull(false);
// As numbers where the text reads as one, else missing (sorted last).
const asNumber = (column) => pl.col(column).cast(pl.Float64, false);

// Writes each row's key and id, one text a line, as the other tools do after a sort.
function writeSortKeys(frame, key, path) {
  const out = fs.openSync(path, "w");
  const step = 1 << 20;
  for (let first = 0; first < frame.height; first += step) {
    const part = frame.slice(first, step);
    const keys = part.getColumn(key).toArray();
    const ids = part.getColumn("id").toArray();
    let text = "";
    for (let i = 0; i < keys.length; ++i) text += `${keys[i] ?? ""}\n${ids[i] ?? ""}\n`;
    fs.writeSync(out, text);
  }
  fs.closeSync(out);
}

function main(argv) {
  const { positional, named } = options(argv);
  const [file, task, argument] = positional;
  if (file === "--version") {
    console.log(require("nodejs-polars/package.json").version);
    return;
  }
  const loadStarted = process.hrtime.bigint();
  // inferSchemaLength 0 reads every column as a string, as the editor keeps cells; empty
  // cells are read as missing.
  let frame = named.typed ? pl.readCSV(file) : pl.readCSV(file, { inferSchemaLength: 0 });
  const loadSeconds = Number(process.hrtime.bigint() - loadStarted) / 1e9;
  if (named.sorted) {
    frame = frame.sort({ by: asNumber(named.sorted), nullsLast: true, maintainOrder: true });
  }
  const columns = frame.columns;
  // Cells holding the text, summed over every column: the editor lists each such cell. One
  // select, so that polars takes the columns in parallel.
  const cellCount = (text, caseSensitive = false) => {
    const sums = frame.select(
      ...columns.map((c) => holds(c, text, caseSensitive).sum().alias(c)),
    );
    return columns.reduce((sum, c) => sum + Number(sums.getColumn(c).get(0)), 0);
  };

  let work;
  let afterwards = () => {};
  switch (task) {
    case "sort_number":
    case "sort_text":
    case "sort_plain":
    case "sort_number_text": {
      // sort_number_text: ARGUMENT is NUMBER_COLUMN,TEXT_COLUMN, sorted by the one and then
      // by the other; the keys written are the text column's.
      const [first, second] = argument.split(",");
      const keyOf = (kind, column) =>
        kind === "number"
          ? asNumber(column)
          : kind === "plain"
            ? pl.col(column)
            : pl.col(column).str.toLowerCase();
      const steps =
        task === "sort_number_text"
          ? [keyOf("number", first), keyOf("text", second)]
          : [keyOf(task.slice(5), argument)];
      const written = task === "sort_number_text" ? second : argument;
      let sorted;
      work = () => {
        // Stable, missing last: the editor's order.
        sorted = frame;
        for (const key of steps) {
          sorted = sorted.sort({ by: key, nullsLast: true, maintainOrder: true });
        }
        return sorted.height;
      };
      if (named.out) afterwards = () => writeSortKeys(sorted, written, named.out);
      break;
    }
    case "search":
      work = () => cellCount(argument);
      break;
    case "replace":
    case "replace_case": {
      const [find, replacement] = argument.split("=");
      const caseSensitive = task === "replace_case";
      const pattern = caseSensitive ? find : "(?i)" + escapeRegex(find);
      const literal = caseSensitive ? replacement : replacement.replaceAll("$", "$$");
      // A cell without the text comes out of the pattern unchanged, so this changes only
      // the cells that hold it, as the editor does (and is polars' faster way).
      work = () => {
        const changed = cellCount(find, caseSensitive);
        frame = frame.withColumns(
          columns.map((c) =>
            pl.col(c).str.replaceAll(pattern, literal, caseSensitive).alias(c),
          ),
        );
        return changed;
      };
      if (named.out) afterwards = () => frame.writeCSV(named.out);
      break;
    }
    case "filter": {
      const [column, text] = argument.split("=");
      work = () => frame.filter(holds(column, text)).height;
      break;
    }
    case "stats_number":
    case "stats_text": {
      work = () => {
        const values = frame.select(pl.col(argument)).filter(pl.col(argument).isNotNull());
        if (task === "stats_number") {
          const n = asNumber(argument);
          values.select(
            n.mean().alias("mean"),
            n.median().alias("median"),
            n.min().alias("min"),
            n.max().alias("max"),
            n.std().alias("std"),
            n.sum().alias("sum"),
          );
        }
        const counts = values
          .groupBy(argument)
          .agg(pl.len().alias("n"))
          .sort({ by: ["n", argument], descending: [true, false] });
        return [values.height, counts.height, String(counts.getColumn(argument).get(0))];
      };
      break;
    }
    default:
      throw new Error(`unknown task ${task}`);
  }
  const started = process.hrtime.bigint();
  const result = work();
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  afterwards();
  console.log(JSON.stringify({ load_seconds: loadSeconds, seconds, result }));
}

try {
  main(process.argv.slice(2));
} catch (error) {
  console.error(String(error));
  process.exit(1);
}
