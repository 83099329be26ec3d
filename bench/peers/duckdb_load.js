// Loads a CSV file into an in-memory DuckDB table, every column as text, and prints
// its shape and the seconds the load took inside this process as JSON. With --version prints the library's version instead.
const { DuckDBInstance } = require("@duckdb/node-api");

async function main(argument) {
  if (argument === "--version") {
    console.log(require("@duckdb/node-api/package.json").version);
    return;
  }
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  const literal = "'" + argument.replaceAll("'", "''") + "'";
  const started = process.hrtime.bigint();
  await connection.run(
    `CREATE TABLE t AS SELECT * FROM read_csv(${literal}, all_varchar = true)`,
  );
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const count = await connection.runAndReadAll("SELECT count(*) FROM t");
  const shape = await connection.runAndReadAll("SELECT * FROM t LIMIT 0");
  console.log(JSON.stringify({ rows: Number(count.getRowsJS()[0][0]), columns: shape.columnCount, seconds }));
}

main(process.argv[2]).catch((error) => {
  console.error(String(error));
  process.exit(1);
});
