#!/usr/bin/env bash
# scripts/plot-timing: a PNG from a timing file with a retry and an
# unanswered send, blocks and the final status in panels of their own, a
# text plot, and clear refusals of what it cannot draw or write.
set -uo pipefail
plot=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# As fwpush writes it: index, send, answer (microseconds), pass, what. The
# first pass stalls and gets no answer to block 2; the second goes through,
# its last block answered by the status.
printf '%s\n' 0,0,1200,1,block 1,1300,2500,1,block 2,2600,,1,block \
  0,9000000,9001000,2,block 1,9001100,9002000,2,block 2,9002100,9003000,2,block 3,9003100,9900000,2,final \
  > "$dir/timing.csv"

"$plot" "$dir/timing.csv" > "$dir/out" 2> "$dir/err" || fail "PNG: exit $?: $(cat "$dir/err")"
[ "$(head -c 8 "$dir/timing.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "no PNG written"
[ -s "$dir/out" ] && fail "PNG: something on standard output"
grep -q "5 blocks and 1 final status drawn in $dir/timing.png" "$dir/err" || fail "PNG: says $(cat "$dir/err")"

"$plot" --text "$dir/timing.csv" > "$dir/text" || fail "text: exit $?"
for part in "block index" "5 block sends answered" "whole-image retry" "sent, no answer" "last block: send to status" \
  "pass 2"; do
  grep -q "$part" "$dir/text" || fail "text: no '$part' in $(cat "$dir/text")"
done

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
expect_exit 1 "cannot write '$dir/no/such.png'" "$dir/timing.csv" "$dir/no/such.png"
expect_exit 1 "cannot write '$dir': it is a directory" "$dir/timing.csv" "$dir"
"$plot" "$dir/timing.csv" "$dir/no/such.png" 2> /dev/null | head -c 1 | grep -q . && fail "a refused PNG went to standard output"
expect_exit 2 "unknown option --bogus" --bogus "$dir/timing.csv"
expect_exit 2 "Draws the timing file"
"$plot" --help > "$dir/help" && grep -q "fwpush --timing" "$dir/help" || fail "--help"
"$plot" --version > "$dir/version" && grep -Eq '^plot-timing [0-9]+\.[0-9]+\.[0-9]+' "$dir/version" || fail "--version: $(cat "$dir/version")"

[ "$failures" -eq 0 ] && echo "plot-timing: all cases passed"
exit $((failures > 0))
