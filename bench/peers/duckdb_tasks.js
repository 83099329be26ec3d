// Loads a CSV file into an in-memory DuckDB table (every column as text), then runs one
// task on it and prints {"load_seconds": L, "seconds": S, "result": R, ...} as JSON: R is
// what the editor's command would report (see below), so the benchmark can check that
// both did the same work.
//   node duckdb_tasks.js FILE TASK ARGUMENT [--sorted COLUMN] [--out PATH] [--typed yes]
// Tasks and their results:
//   sort_number COLUMN, sort_text COLUMN   rows (with --out: each row's key, then its id,
//                                          one text a line, in the sorted order)
//   sort_plain COLUMN                      the same, texts compared as they stand
//   sort_number_text NUMBERS,TEXTS         sorted by NUMBERS, then by TEXTS (the keys of TEXTS)
//   search TEXT                            cells holding TEXT, ignoring case
//   replace FIND=REPLACEMENT               cells changed (with --out: the table as CSV)
//   replace_case FIND=REPLACEMENT          the same, letter case as it stands
//   filter COLUMN=TEXT                     rows whose COLUMN contains TEXT, ignoring case
//   stats_number COLUMN, stats_text COLUMN [values, distinct texts, most frequent text]
// --sorted COLUMN sorts the table by that column as numbers first (not timed): the table a
// user meets after one sort. --typed loads the columns with the types DuckDB detects
// (numbers as numbers), for the statistics. With --version prints the library's version
// instead.
const { DuckDBInstance } = require("@duckdb/node-api");
const { options } = require("./task_options.js");

const quote = (text) => "'" + text.replaceAll("'", "''") + "'";
const name = (column) => '"' + column.replaceAll('"', '""') + '"';
const like = (text) => quote("%" + text.replace(/[\\%_]/g, "\\$&") + "%") + " ESCAPE '\\'";

async function main(argv) {
  const { positional, named } = options(argv);
  const [file, task, argument] = positional;
  if (file === "--version") {
    console.log(require("@duckdb/node-api/package.json").version);
    return;
  }
  const instance = await DuckDBInstance.create(":memory:");
  const connection = await instance.connect();
  const loadStarted = process.hrtime.bigint();
  await connection.run(
    `CREATE TABLE t AS SELECT * FROM read_csv(${quote(file)}${named.typed ? "" : ", all_varchar = true"})`,
  );
  const loadSeconds = Number(process.hrtime.bigint() - loadStarted) / 1e9;
  if (named.sorted) {
    await connection.run(
      `CREATE TABLE u AS SELECT * FROM t ORDER BY TRY_CAST(${name(named.sorted)} AS DOUBLE) NULLS LAST, rowid`,
    );
    await connection.run("DROP TABLE t");
    await connection.run("ALTER TABLE u RENAME TO t");
  }
  const shape = await connection.runAndReadAll("SELECT * FROM t LIMIT 0");
  const columns = shape.columnNames();
  const value = async (sql) => (await connection.runAndReadAll(sql)).getRowsJS()[0];
  // Cells holding the text, summed over every column: the editor lists each such cell.
  const holds = (c, text, caseSensitive) =>
    caseSensitive ? `contains(${name(c)}, ${quote(text)})` : `${name(c)} ILIKE ${like(text)}`;
  const cellCount = (text, caseSensitive = false) =>
    `SELECT ${columns.map((c) => `count_if(${holds(c, text, caseSensitive)})`).join(" + ")} FROM t`;

  let work;
  let afterwards = async () => {};
  switch (task) {
    case "sort_number":
    case "sort_text":
    case "sort_plain":
    case "sort_number_text": {
      const [first, second] = argument.split(",");
      const keyOf = (kind, column) =>
        kind === "number"
          ? `TRY_CAST(${name(column)} AS DOUBLE) NULLS LAST`
          : kind === "plain"
            ? `${name(column)} NULLS LAST`
            : `lower(${name(column)}) NULLS LAST`;
      const written = task === "sort_number_text" ? second : argument;
      work = async () => {
        if (task === "sort_number_text") {
          // Its sort is not stable: the second sort keeps the first one's order among its
          // ties only through the first sort's position, as a key.
          await connection.run(
            `CREATE TABLE s1 AS SELECT *, row_number() OVER (ORDER BY ${keyOf("number", first)}, rowid) AS k FROM t`,
          );
          await connection.run(
            `CREATE TABLE s AS SELECT * EXCLUDE (k) FROM s1 ORDER BY ${keyOf("text", second)}, k`,
          );
          await connection.run("DROP TABLE s1");
        } else {
          await connection.run(
            `CREATE TABLE s AS SELECT * FROM t ORDER BY ${keyOf(task.slice(5), argument)}`,
          );
        }
        return Number((await value("SELECT count(*) FROM s"))[0]);
      };
      if (named.out) {
        // Empty cells were read as NULL; they are empty texts in the editor.
        afterwards = () =>
          connection.run(
            `COPY (SELECT coalesce(${name(written)}, '') || chr(10) || coalesce(id, '') FROM s ` +
              `ORDER BY rowid) TO ${quote(named.out)} (HEADER false, QUOTE '', ESCAPE '')`,
          );
      }
      break;
    }
    case "search":
      work = async () => Number((await value(cellCount(argument)))[0]);
      break;
    case "replace":
    case "replace_case": {
      const [find, replacement] = argument.split("=");
      const caseSensitive = task === "replace_case";
      const pattern = quote(find.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"));
      const changedText = (c) =>
        caseSensitive
          ? `replace(${name(c)}, ${quote(find)}, ${quote(replacement)})`
          : `regexp_replace(${name(c)}, ${pattern}, ${quote(replacement)}, 'gi')`;
      // Only the cells that hold the text change, as in the editor.
      work = async () => {
        const changed = Number((await value(cellCount(find, caseSensitive)))[0]);
        for (const c of columns) {
          await connection.run(
            `UPDATE t SET ${name(c)} = ${changedText(c)} WHERE ${holds(c, find, caseSensitive)}`,
          );
        }
        return changed;
      };
      if (named.out) {
        afterwards = () => connection.run(`COPY t TO ${quote(named.out)} (HEADER)`);
      }
      break;
    }
    case "filter": {
      const [column, text] = argument.split("=");
      work = async () =>
        Number((await value(`SELECT count(*) FROM t WHERE ${name(column)} ILIKE ${like(text)}`))[0]);
      break;
    }
    case "stats_number":
    case "stats_text": {
      const c = name(argument);
      const numbers =
        task === "stats_number"
          ? `, avg(TRY_CAST(${c} AS DOUBLE)), median(TRY_CAST(${c} AS DOUBLE)), min(TRY_CAST(${c} AS DOUBLE)), ` +
            `max(TRY_CAST(${c} AS DOUBLE)), stddev_samp(TRY_CAST(${c} AS DOUBLE)), sum(TRY_CAST(${c} AS DOUBLE))`
          : "";
      work = async () => {
        const counts = await value(`SELECT count(${c}), count(DISTINCT ${c})${numbers} FROM t`);
        const top = await connection.runAndReadAll(
          `SELECT ${c}, count(*) AS n FROM t WHERE ${c} IS NOT NULL GROUP BY ${c} ORDER BY n DESC, ${c} LIMIT 3`,
        );
        return [Number(counts[0]), Number(counts[1]), String(top.getRowsJS()[0][0])];
      };
      break;
    }
    default:
      throw new Error(`unknown task ${task}`);
  }
  const started = process.hrtime.bigint();
  const result = await work();
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  await afterwards();
  console.log(JSON.stringify({ load_seconds: loadSeconds, seconds, result }));
}

main(process.argv.slice(2)).catch((error) => {
  console.error(String(error));
  process.exit(1);
});
