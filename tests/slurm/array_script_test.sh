#!/usr/bin/env bash
# contrib/slurm/wavwiden-array.sh run as Slurm runs a task, with the task's
# variables set by hand (no cluster): the ways of numbering an array's tasks
# each share the library out whole, with no file twice; and what it refuses.
#   array_script_test.sh WAVWIDEN_CLI SOURCE_DIR
set -uo pipefail
export LC_ALL=C
cli=$(realpath "$1")
script=$(realpath "$2")/contrib/slurm/wavwiden-array.sh
command -v sox >/dev/null || {
  echo "SKIP: sox is not installed"
  exit 77
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

mkdir -p "lib/x y/z" lib/w
for name in 1.wav 2.wav "x y/3.wav" "x y/z/4.WAV" "x y/z/5.wav" w/6.wav w/7.wav; do
  sox -V1 -r 8000 -c 1 -n -b 16 "lib/$name" synth 0.01 sine 300 || exit 1
done
"$cli" -q --out-dir ref lib || exit 1

extra=()  # more options for the program
# run_tasks OUT "ENV..." per task: runs every task of an array, one after
# the other; prints nothing, returns the worst status.
run_tasks() {
  local out=$1 worst=0 status
  shift
  for task in "$@"; do
    # shellcheck disable=SC2086 # each task is a list of variables
    env -u SLURM_ARRAY_TASK_ID $task WAVWIDEN_CLI="$cli" "$script" lib "$out" -q "${extra[@]}" >"$out.log" 2>&1
    status=$?
    [ "$status" -gt "$worst" ] && worst=$status
  done
  return "$worst"
}
same_tree() {
  diff -r -x .wavwiden ref "$1" >/dev/null || fail "$2: the tree differs from the one-machine run"
}
converted() {  # the files converted, as the tasks' JSON lines name them, sorted
  cat "$1"/.wavwiden/*.jsonl | jq -r 'select(.status == "converted") | .input' | sort
}
all=$(cd lib && find . -iname '*.wav' | sort)

# Ids from 0, from 1, with a step; and shares named by WAVWIDEN_TASKS.
v="SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=2 SLURM_ARRAY_TASK_STEP=1"
run_tasks from0 "$v SLURM_ARRAY_TASK_ID=0" "$v SLURM_ARRAY_TASK_ID=1" "$v SLURM_ARRAY_TASK_ID=2" ||
  fail "ids 0-2: $(cat from0.log)"
same_tree from0 "ids 0-2"
v="SLURM_ARRAY_TASK_COUNT=2 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=2"
run_tasks from1 "$v SLURM_ARRAY_TASK_ID=1" "$v SLURM_ARRAY_TASK_ID=2" || fail "ids 1-2: $(cat from1.log)"
same_tree from1 "ids 1-2"
[ "$(ls from1/.wavwiden)" = "$(printf '1.jsonl\n2.jsonl')" ] || fail "ids 1-2: JSON files $(ls from1/.wavwiden)"
v="SLURM_ARRAY_TASK_COUNT=4 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=6 SLURM_ARRAY_TASK_STEP=2"
run_tasks step "$v SLURM_ARRAY_TASK_ID=0" "$v SLURM_ARRAY_TASK_ID=2" "$v SLURM_ARRAY_TASK_ID=4" \
  "$v SLURM_ARRAY_TASK_ID=6" || fail "ids 0-6:2: $(cat step.log)"
same_tree step "ids 0-6:2"
# More tasks than files: the last ones have nothing to do, and succeed.
v="SLURM_ARRAY_TASK_COUNT=9 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=8"
tasks=()
for k in 0 1 2 3 4 5 6 7 8; do tasks+=("$v SLURM_ARRAY_TASK_ID=$k"); done
run_tasks many "${tasks[@]}" || fail "9 tasks: $(cat many.log)"
same_tree many "9 tasks for 7 files"
[ "$(converted many)" = "$all" ] || fail "9 tasks converted $(converted many)"
# One task alone again, its share named: share 1 of 3 redone.
rm -r from0/x\ y
extra=(--skip-existing)
WAVWIDEN_TASKS=3 run_tasks from0 "SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_MIN=1 SLURM_ARRAY_TASK_MAX=1 \
SLURM_ARRAY_TASK_ID=1" || fail "share 1 of 3 alone: $(cat from0.log)"
[ "$(jq -r .input from0/.wavwiden/1.jsonl)" = "$(sed -n '2~3p' <<<"$all")" ] ||
  fail "share 1 of 3 alone converted $(jq -r .input from0/.wavwiden/1.jsonl)"
extra=()
# The JSON lines elsewhere.
mkdir jsons
WAVWIDEN_JSON_DIR=$work/jsons run_tasks elsewhere "SLURM_ARRAY_TASK_COUNT=1 SLURM_ARRAY_TASK_MIN=0 \
SLURM_ARRAY_TASK_MAX=0 SLURM_ARRAY_TASK_ID=0" || fail "WAVWIDEN_JSON_DIR: $(cat elsewhere.log)"
same_tree elsewhere "WAVWIDEN_JSON_DIR"
[ ! -e elsewhere/.wavwiden ] && [ "$(jq -r .input jsons/0.jsonl)" = "$all" ] || fail "WAVWIDEN_JSON_DIR"

# The output folder inside the library is not listed, nor are its JSON
# lines: a second run passes every file over and converts none of its own
# outputs.
v="SLURM_ARRAY_TASK_COUNT=2 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=1"
run_tasks lib/inside "$v SLURM_ARRAY_TASK_ID=0" "$v SLURM_ARRAY_TASK_ID=1" || fail "inside: $(cat lib/inside.log)"
same_tree lib/inside "OUTDIR inside the library"
extra=(--skip-existing)
run_tasks lib/inside "$v SLURM_ARRAY_TASK_ID=0" "$v SLURM_ARRAY_TASK_ID=1" || fail "inside again: $(cat lib/inside.log)"
extra=()
same_tree lib/inside "OUTDIR inside the library, run again"
[ "$(cat lib/inside/.wavwiden/*.jsonl | jq -r .status | sort -u)" = "passed over" ] ||
  fail "the second run inside: $(cat lib/inside/.wavwiden/*.jsonl)"

# What it refuses: exit status 2 and a line that says why.
refused() {  # refused MESSAGE_PART ENV... -- ARGUMENTS...
  local part=$1 envs=()
  shift
  while [ "$1" != -- ]; do
    envs+=("$1")
    shift
  done
  shift
  env "${envs[@]}" "$script" "$@" >out.log 2>&1
  local status=$?
  [ "$status" -eq 2 ] || fail "[$part]: status $status"
  grep -qF -- "$part" out.log || fail "[$part]: said $(cat out.log)"
}
refused "not a task of an array job" -u SLURM_ARRAY_TASK_ID WAVWIDEN_CLI="$cli" -- lib out
refused "usage: sbatch" SLURM_ARRAY_TASK_ID=0 -- lib
refused "is not a folder" SLURM_ARRAY_TASK_ID=0 -- nothing out
refused "not one regular range" SLURM_ARRAY_TASK_COUNT=3 SLURM_ARRAY_TASK_MIN=0 SLURM_ARRAY_TASK_MAX=5 \
  SLURM_ARRAY_TASK_ID=2 WAVWIDEN_CLI="$cli" -- lib out
refused "task 4 has no share of 4" WAVWIDEN_TASKS=4 SLURM_ARRAY_TASK_ID=4 WAVWIDEN_CLI="$cli" -- lib out
refused "not found" SLURM_ARRAY_TASK_ID=0 WAVWIDEN_CLI=/nonexistent/wavwiden-cli -- lib out
# A wrong option of the program: its own usage error, its status.
refused "unknown or ambiguous option --bogus" SLURM_ARRAY_TASK_ID=0 WAVWIDEN_CLI="$cli" -- lib out2 --bogus

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "array script: every way of numbering the tasks shares the library out whole"
