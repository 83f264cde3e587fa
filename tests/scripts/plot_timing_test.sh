#!/usr/bin/env bash
# scripts/plot-timing: a PNG from a timing file with an unanswered last line,
# a text plot, and clear refusals of what it cannot draw.
set -uo pipefail
plot=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# As fwpush writes it: index, send, answer (microseconds); the block under
# way when it was stopped has no answer.
printf '0,0,1200\n1,1300,2500\n2,2600,90000\n3,90100,\n' > "$dir/timing.csv"

"$plot" "$dir/timing.csv" 2> "$dir/err" || fail "PNG: exit $?: $(cat "$dir/err")"
[ "$(head -c 8 "$dir/timing.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG written"
grep -q "3 blocks drawn in $dir/timing.png" "$dir/err" || fail "PNG: says $(cat "$dir/err")"

"$plot" --text "$dir/timing.csv" > "$dir/text" || fail "text: exit $?"
grep -q "block index" "$dir/text" && grep -q "3 blocks" "$dir/text" || fail "text: $(cat "$dir/text")"

expect_exit() {
  local want=$1 message=$2
  shift 2
  "$plot" "$@" > /dev/null 2> "$dir/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "$*: exit $got, wanted $want"
  grep -q -- "$message" "$dir/err" || fail "$*: said '$(cat "$dir/err")', wanted '$message'"
}
printf '3,90100,\nnot,a,line\n' > "$dir/unanswered.csv"
expect_exit 1 "has no answered block" "$dir/unanswered.csv"
expect_exit 1 "cannot read" "$dir/missing.csv"
expect_exit 1 "cannot read" "$dir"
expect_exit 2 "unknown option --bogus" --bogus "$dir/timing.csv"
expect_exit 2 "Draws the timing file"
"$plot" --help > "$dir/help" && grep -q "fwpush --timing" "$dir/help" || fail "--help"

[ "$failures" -eq 0 ] && echo "plot-timing: all cases passed"
exit $((failures > 0))
