// Loads a CSV file with polars (every column as text), optionally sorts it by a column read
// as numbers (stably, missing values last, as the editor's sort puts them), then writes the
// whole table as CSV with writeCSV, and prints the seconds of each step as JSON:
//   node polars_save.js FILE OUT [--sorted COLUMN]
// {"load_seconds": L, "sort_seconds": S, "seconds": W, "rows": N}: W is the write alone (polars
// does not flush the file). With --version prints the library's version instead.
const pl = require("nodejs-polars");
const { options } = require("./task_options.js");

function main(argv) {
  const { positional, named } = options(argv);
  const [file, out] = positional;
  if (file === "--version") {
    console.log(require("nodejs-polars/package.json").version);
    return;
  }
  const seconds = (started) => Number(process.hrtime.bigint() - started) / 1e9;
  let started = process.hrtime.bigint();
  let frame = pl.readCSV(file, { inferSchemaLength: 0 });
  const loadSeconds = seconds(started);
  let sortSeconds = 0;
  if (named.sorted) {
    started = process.hrtime.bigint();
    frame = frame.sort({
      by: pl.col(named.sorted).cast(pl.Float64, false),
      nullsLast: true,
      maintainOrder: true,
    });
    sortSeconds = seconds(started);
  }
  started = process.hrtime.bigint();
  frame.writeCSV(out);
  const writeSeconds = seconds(started);
  console.log(
    JSON.stringify({
      load_seconds: loadSeconds,
      sort_seconds: sortSeconds,
      seconds: writeSeconds,
      rows: frame.height,
    }),
  );
}

main(process.argv.slice(2));
