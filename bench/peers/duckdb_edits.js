// Loads a CSV file into an in-memory DuckDB table (every column as text, not timed), then
// times the statements nearest to the editor's filters and edits, each once as a user
// meets it and then three more times. Prints one JSON line per figure:
// {"figure": F, "first_ms": T, "best_ms": T, "result": R} (R: the rows a count found).
//   node duckdb_edits.js FILE
// With --version prints the library's version instead.
const { DuckDBInstance } = require("@duckdb/node-api");

async function main([file]) {
  if (file === "--version") {
    console.log(require("@duckdb/node-api/package.json").version);
    return;
  }
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  const literal = "'" + file.replaceAll("'", "''") + "'";
  await connection.run(`CREATE TABLE t AS SELECT * FROM read_csv(${literal}, all_varchar = true)`);
  const rows = Number((await connection.runAndReadAll("SELECT count(*) FROM t")).getRowsJS()[0][0]);

  const time = async (sql) => {
    const started = process.hrtime.bigint();
    const reader = await connection.runAndReadAll(sql);
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    const values = reader.getRowsJS();
    return { ms, result: values.length ? Number(values[0][0]) : null };
  };
  const figure = async (name, statements) => {
    const times = [];
    let result = null;
    for (const sql of statements) {
      const run = await time(sql);
      times.push(run.ms);
      if (result === null) result = run.result;
    }
    const best = times.length > 1 ? Math.min(...times.slice(1)) : null;
    console.log(JSON.stringify({ figure: name, first_ms: times[0], best_ms: best, result }));
  };
  const four = (sql) => [sql, sql, sql, sql];
  const middle = Math.floor(rows / 2);

  await figure("set_filter contains", four("SELECT count(*) FROM t WHERE name ILIKE '%an%'"));
  await figure("set_filter starts_with", four("SELECT count(*) FROM t WHERE name ILIKE 'jo%'"));
  await figure("set_filter starts_with (non-ASCII)",
               four("SELECT count(*) FROM t WHERE city ILIKE 'zü%'"));
  await figure("update_cell", [0, 1, 2, 3].map(
    (i) => `UPDATE t SET name = 'Changed Name ${i}' WHERE rowid = ${middle}`));
  await figure("add_row", four("INSERT INTO t DEFAULT VALUES"));
  await figure("duplicate_row", four(
    `INSERT INTO t SELECT * FROM t WHERE rowid = ${Math.floor(rows / 3)}`));
  await figure("delete_row", [0, 1, 2, 3].map(
    (i) => `DELETE FROM t WHERE rowid = ${Math.floor(rows / 4) + i}`));
  // No statement moves a column: a copy of the table with its columns in the new order.
  await figure("reorder_column", [
    "CREATE TABLE r AS SELECT name, city, amount, date, category, description, score, flag, " +
      "code, id FROM t"]);
  await figure("add_column", ["ALTER TABLE t ADD COLUMN k VARCHAR DEFAULT ''"]);
  await figure("delete_column", ["ALTER TABLE t DROP COLUMN description"]);
}

main(process.argv.slice(2)).catch((error) => {
  console.error(String(error));
  process.exit(1);
});
