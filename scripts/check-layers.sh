#!/usr/bin/env bash
# Fails when a module includes one it must not, so the layers stay acyclic:
#   json, util <- rows, text <- csvfile, model <- history <- commands <- lib (start-up) -> shell
#   json, util <- bridge <- commands, shell
# json (how a value becomes text, and the bound on a request's nesting) and util (the
# thread splitter, a file's version) sit below everything and include nothing of ours;
# bridge (a call of the page and the native dialogs, what the shell and the engine both
# speak) includes nothing of ours either; the engine (everything but shell/ and lib/)
# never includes the shell or start-up, and the shell knows nothing of the engine.
set -euo pipefail
cd "$(dirname "$0")/.."

# module: the modules it must not include
declare -A forbidden=(
  [json]="util bridge rows text csvfile model history commands stats clipboard shell lib"
  [util]="json bridge rows text csvfile model history commands stats clipboard shell lib"
  [bridge]="json util rows text csvfile model history commands stats clipboard shell lib"
  [rows]="model history commands csvfile stats clipboard text shell lib"
  [text]="rows model history commands csvfile stats clipboard shell lib"
  [csvfile]="model history commands stats clipboard shell lib"
  [model]="history commands csvfile stats clipboard shell lib"
  [history]="commands csvfile stats clipboard shell lib"
  [stats]="commands history csvfile clipboard shell lib"
  [clipboard]="commands history csvfile stats shell lib"
  [commands]="shell lib"
  [shell]="rows text csvfile model history stats clipboard commands lib"
)

failures=0
for module in "${!forbidden[@]}"; do
  [ -d "src/$module" ] || continue
  for banned in ${forbidden[$module]}; do
    while IFS= read -r hit; do
      echo "layers: src/$module must not include $banned/: $hit" >&2
      failures=$((failures + 1))
    done < <(grep -rn --include='*.h' --include='*.cpp' -E "^#include \"$banned/" "src/$module" || true)
  done
done
# A module's internal headers (*_internal.h) are for the module itself and its tests.
for header in src/*/*_internal.h; do
  [ -e "$header" ] || continue
  module=$(basename "$(dirname "$header")")
  include="$module/$(basename "$header")"
  while IFS= read -r hit; do
    echo "layers: only src/$module and tests/$module may include $include: $hit" >&2
    failures=$((failures + 1))
  done < <(grep -rn --include='*.h' --include='*.cpp' -F "#include \"$include\"" src tests tools bench fuzz |
    grep -v -e "^src/$module/" -e "^tests/$module/" || true)
done
if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "layers: includes follow the layers"
