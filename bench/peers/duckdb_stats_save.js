// Loads a CSV file into DuckDB, every column as text as the editor keeps cells, summarises a
// numeric column (its texts read as numbers in the step) and a text column as describe_column
// does (count, missing, mean, median, min, max, sample standard deviation, sum, exact
// distinct count, the three most frequent values), writes the table back as CSV, and prints the seconds of each step as JSON.
//   node duckdb_stats_save.js FILE NUMERIC_COLUMN TEXT_COLUMN OUT
// With --version prints the library's version instead.
const { DuckDBInstance } = require("@duckdb/node-api");

const quoted = (text) => "'" + text.replaceAll("'", "''") + "'";
const name = (text) => '"' + text.replaceAll('"', '""') + '"';

async function main([file, numeric, textual, out]) {
  if (file === "--version") {
    console.log(require("@duckdb/node-api/package.json").version);
    return;
  }
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  const seconds = {};
  const timed = async (step, work) => {
    const start = performance.now();
    const value = await work();
    seconds[step] = (performance.now() - start) / 1000;
    return value;
  };
  await timed("load", () =>
    connection.run(`CREATE TABLE t AS SELECT * FROM read_csv(${quoted(file)}, all_varchar = true)`));
  const summary = {};
  for (const [step, column, numbers] of [["numeric", numeric, true], ["text", textual, false]]) {
    const c = name(column);
    const n = `TRY_CAST(${c} AS DOUBLE)`;
    const statistics = numbers
      ? `, avg(${n}), median(${n}), min(${n}), max(${n}), stddev_samp(${n}), sum(${n})`
      : "";
    summary[step] = await timed(step, async () => {
      const counts = await connection.runAndReadAll(
        `SELECT count(${c}), count(*) - count(${c}), count(DISTINCT ${c})${statistics} FROM t`);
      const top = await connection.runAndReadAll(
        `SELECT ${c}::VARCHAR, count(*) AS n FROM t WHERE ${c} IS NOT NULL GROUP BY ${c} ` +
          `ORDER BY n DESC, ${c}::VARCHAR LIMIT 3`);
      return { counts: counts.getRowsJS()[0].map(String), top: top.getRowsJS().map(String) };
    });
  }
  await timed("save", () => connection.run(`COPY t TO ${quoted(out)} (HEADER)`));
  const rows = await connection.runAndReadAll("SELECT count(*) FROM t");
  console.log(JSON.stringify({ rows: Number(rows.getRowsJS()[0][0]), seconds, summary }));
}

main(process.argv.slice(2)).catch((error) => {
  console.error(String(error));
  process.exit(1);
});
