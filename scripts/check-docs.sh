#!/usr/bin/env bash
# Keeps the manual and the code in step: the event ids and the error codes that the library
# can hand to a caller must be the ones docs/events.md and docs/output-text.md list, no more
# and no fewer, and each listed error text must be the string-table text of its code.
# Prints every difference and fails on any.
# Usage: scripts/check-docs.sh [source-root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
status=0

fail() {
  echo "check-docs: $*" >&2
  status=1
}

# Numbers of the first table after the heading "## $2" in file $1, up to the next heading: the
# rows whose first cell is a number in backquotes.
documented() {
  awk -v heading="## $2" '
    $0 == heading { inside = 1; next }
    inside && /^#/ { exit }
    inside && /^\| *`-?[0-9]+` *\|/ { sub(/^\| *`/, ""); sub(/`.*/, ""); print }
  ' "$1" | sort -un
  true
}

# The text column (second cell) of the row of code $3 in that table.
documented_text() {
  awk -v heading="## $2" -v code="$3" -F'|' '
    $0 == heading { inside = 1; next }
    inside && /^#/ { exit }
    inside { cell = $2; gsub(/[ `]/, "", cell); if (cell == code) { t = $3; gsub(/^ +| +$/, "", t); print t; exit } }
  ' "$1"
}

# Reports the numbers found on only one side. $1 what, $2 code list, $3 docs list, $4 doc file.
compare() {
  local only
  only=$(comm -23 <(echo "$2") <(echo "$3") | grep -v '^$' || true)
  for n in $only; do fail "$1 $n is in the code but not in $4"; done
  only=$(comm -13 <(echo "$2") <(echo "$3") | grep -v '^$' || true)
  for n in $only; do fail "$1 $n is in $4 but not in the code"; done
}

# --- Event ids: the hub's named event constants, the literal ids posted, and the ids of the
# asynchronous results (a base plus the call kinds from the first async kind to the last). ---
code_events() {
  grep -rhoE 'constexpr int32_t kEvent[A-Za-z]+ = [0-9]+;' src | sed -E 's/.*= ([0-9]+);/\1/'
  grep -rhoE '(hub_?|->hub)->Post\([0-9]+,' src | grep -oE '[0-9]+'
  local base first last kinds
  base=$(grep -hoE '\? *[0-9]+ *\+ *kind' src/core/ts_object.cc | grep -oE '[0-9]+' | head -1)
  kinds=src/core/ts_call_rec.h
  first=$(grep -oE 'kOrder *= *[0-9]+' "$kinds" | grep -oE '[0-9]+$')
  last=$(grep -oE 'kMix *= *[0-9]+' "$kinds" | grep -oE '[0-9]+$')
  if [ -z "$base" ] || [ -z "$first" ] || [ -z "$last" ]; then
    fail "the ids of asynchronous results cannot be found in src/core"
    return
  fi
  for ((k = first; k <= last; k++)); do echo $((base + k)); done
  true
}

# --- Error codes: the code table of the error texts, and every code written literally into an
# output or a login's error code. ---
table_codes() { grep -oE '^ *\{-?[0-9]+, okapa::kIds' src/output/error_text.cc | grep -oE -- '-?[0-9]+'; }
code_errors() {
  table_codes
  grep -rhoE 'MakeErrorOutput(Msg)?\(-?[0-9]+[,)]' src | grep -oE -- '-?[0-9]+'
  grep -rhoE 'SetErr\("-?[0-9]+"\)' src | grep -oE -- '-?[0-9]+'
  # 0 is the error code of success.
  grep -rhoE '[Ee]rrCode = -?[0-9]+;' src | grep -oE -- '-?[0-9]+' | grep -vx 0
  true
}

events_code=$(code_events | sort -un)
events_docs=$(documented docs/events.md "Event ids")
errors_code=$(code_errors | sort -un)
errors_docs=$(documented docs/output-text.md "Error codes")

[ -n "$events_code" ] || fail "no event id found in the code"
[ -n "$errors_code" ] || fail "no error code found in the code"
[ -n "$events_docs" ] || fail "docs/events.md has no table under '## Event ids'"
[ -n "$errors_docs" ] || fail "docs/output-text.md has no table under '## Error codes'"

compare "event id" "$events_code" "$events_docs" docs/events.md
compare "error code" "$errors_code" "$errors_docs" docs/output-text.md

# Each code of the text table: the text the manual gives is the string-table text of its id.
while read -r code name; do
  [ -n "$code" ] || continue
  id=$(grep -oE "$name = [0-9]+" src/output/error_text.h | grep -oE '[0-9]+$')
  text=$(grep -E "^OKAPA_STRING\($id, " src/platform/string_table.inc | sed -E 's/^OKAPA_STRING\([0-9]+, "(.*)"\)$/\1/')
  shown=$(documented_text docs/output-text.md "Error codes" "$code")
  if [ -n "$shown" ] && [ "$shown" != "$text" ]; then
    fail "error code $code: docs/output-text.md gives '$shown', the string table '$text'"
  fi
done < <(grep -oE '^ *\{-?[0-9]+, okapa::kIds[A-Za-z]+' src/output/error_text.cc |
         sed -E 's/^ *\{(-?[0-9]+), okapa::(kIds[A-Za-z]+)/\1 \2/')

if [ "$status" = 0 ]; then
  echo "check-docs: event ids $(echo $events_code) and error codes $(echo $errors_code)" \
       "match docs/events.md and docs/output-text.md"
fi
exit "$status"
