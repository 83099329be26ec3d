// Loads a CSV file with polars, every column as text, and prints its shape and the
// seconds the load took inside this process as JSON.
// With --version prints the library's version instead (the benchmark's install probe).
const pl = require("nodejs-polars");

if (process.argv[2] === "--version") {
  console.log(require("nodejs-polars/package.json").version);
} else {
  // inferSchemaLength 0 reads every column as a string, as the editor keeps cells.
  const started = process.hrtime.bigint();
  const frame = pl.readCSV(process.argv[2], { inferSchemaLength: 0 });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(JSON.stringify({ rows: frame.height, columns: frame.width, seconds }));
}
