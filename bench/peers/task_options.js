// The arguments the task scripts share: FILE TASK ARGUMENT, then --name VALUE pairs
// (--sorted COLUMN, --out PATH); --version stands alone.
function options(argv) {
  const positional = [];
  const named = {};
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i].startsWith("--") && argv[i] !== "--version") named[argv[i].slice(2)] = argv[++i];
    else positional.push(argv[i]);
  }
  return { positional, named };
}

module.exports = { options };
