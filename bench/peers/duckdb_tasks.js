// Loads a CSV file into an in-memory DuckDB table (every column as text, not timed),
// then runs one task on it and prints {"seconds": S, "result": R} as JSON: R is the
// table's row count after a sort or replace, or the count a search found.
//   node duckdb_tasks.js FILE TASK [ARGUMENT]
// Tasks: sort_number COLUMN, sort_text COLUMN, search TEXT, replace FIND=REPLACEMENT.
// With --version prints the library's version instead.
const { DuckDBInstance } = require("@duckdb/node-api");

const quote = (text) => "'" + text.replaceAll("'", "''") + "'";
const name = (column) => '"' + column.replaceAll('"', '""') + '"';

async function main([file, task, argument]) {
  if (file === "--version") {
    console.log(require("@duckdb/node-api/package.json").version);
    return;
  }
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  await connection.run(
    `CREATE TABLE t AS SELECT * FROM read_csv(${quote(file)}, all_varchar = true)`,
  );
  const shape = await connection.runAndReadAll("SELECT * FROM t LIMIT 0");
  const columns = shape.columnNames();
  // Every cell of every column, as the editor's search and replace visit them.
  const anyCell = (test) => columns.map((c) => test(name(c))).join(" OR ");
  let sql;
  let count;
  switch (task) {
    case "sort_number":
      sql = `CREATE TABLE s AS SELECT * FROM t ORDER BY TRY_CAST(${name(argument)} AS DOUBLE) NULLS LAST`;
      count = "SELECT count(*) FROM s";
      break;
    case "sort_text":
      sql = `CREATE TABLE s AS SELECT * FROM t ORDER BY lower(${name(argument)})`;
      count = "SELECT count(*) FROM s";
      break;
    case "search":
      count = `SELECT count(*) FROM t WHERE ${anyCell((c) => `${c} ILIKE ${quote("%" + argument + "%")}`)}`;
      break;
    case "replace": {
      const [find, replacement] = argument.split("=");
      const pattern = quote(find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
      const sets = columns.map(
        (c) => `${name(c)} = regexp_replace(${name(c)}, ${pattern}, ${quote(replacement)}, 'gi')`,
      );
      sql = `UPDATE t SET ${sets.join(", ")} WHERE ${anyCell((c) => `${c} ILIKE ${quote("%" + find + "%")}`)}`;
      count = "SELECT count(*) FROM t";
      break;
    }
    default:
      throw new Error(`unknown task ${task}`);
  }
  const started = process.hrtime.bigint();
  if (sql) await connection.run(sql);
  const result = await connection.runAndReadAll(count);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  console.log(JSON.stringify({ seconds, result: Number(result.getRowsJS()[0][0]) }));
}

main(process.argv.slice(2)).catch((error) => {
  console.error(String(error));
  process.exit(1);
});
