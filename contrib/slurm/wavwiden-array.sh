#!/usr/bin/env bash
#SBATCH --job-name=wavwiden
#
# A WAV library converted by a Slurm array job, each task a share of it:
#
#   sbatch --array=0-(N-1) wavwiden-array.sh LIBRARY OUTDIR [wavwiden-cli options...]
#
# Every task lists the library's WAV files (named .wav in any case; links to
# folders not followed; OUTDIR left out where it lies inside LIBRARY) in one
# order that does not depend on the node (LC_ALL=C sort of the NUL-ended
# names), takes every N-th of them from its own place on, and converts those
# with --parents, so that the tasks together make the tree that
#   wavwiden-cli --out-dir OUTDIR LIBRARY
# makes on one machine. Each task converts -j of the processors Slurm gave it
# (--cpus-per-task; 1 without), writes its --json lines to
# OUTDIR/.wavwiden/TASK.jsonl (TASK its array task id) and exits with
# wavwiden-cli's status (1 when any file failed, or the library could not be
# listed whole).
#
# Outputs are put in place only once complete, so a task that was killed
# leaves no half file under an output's name: the same command with
# --skip-existing finishes an interrupted run.
#
# The environment (sbatch passes the submitting shell's on):
#   WAVWIDEN_CLI       the program (default: wavwiden-cli, found on PATH)
#   WAVWIDEN_JSON_DIR  the folder for the tasks' JSON lines (default:
#                      OUTDIR/.wavwiden)
#   WAVWIDEN_TASKS     the number of shares, where the array's tasks are not
#                      one regular range of them: each task then takes the
#                      share of its own id, from 0 (sbatch --array=2 with
#                      WAVWIDEN_TASKS=4 runs share 2 of 4 again, alone)
set -uo pipefail

me=wavwiden-array.sh
usage() {
  echo "usage: sbatch --array=0-(N-1) $me LIBRARY OUTDIR [wavwiden-cli options...]" >&2
  exit 2
}
[ $# -ge 2 ] || usage
library=$1
outdir=$2
shift 2
[ -d "$library" ] || {
  echo "$me: the library $library is not a folder" >&2
  exit 2
}

# Which share of how many this task converts.
id=${SLURM_ARRAY_TASK_ID:-}
if [ -z "$id" ]; then
  echo "$me: not a task of an array job (no SLURM_ARRAY_TASK_ID): submit it with sbatch --array" >&2
  exit 2
fi
if [ -n "${WAVWIDEN_TASKS:-}" ]; then
  shares=$WAVWIDEN_TASKS
  share=$id
else
  # --array=0-3, 1-4 or 0-6:2: a regular range of ids, whatever its first
  # id and its step, numbered from 0 in it.
  count=${SLURM_ARRAY_TASK_COUNT:-1}
  min=${SLURM_ARRAY_TASK_MIN:-$id}
  max=${SLURM_ARRAY_TASK_MAX:-$id}
  step=${SLURM_ARRAY_TASK_STEP:-1}
  [ "$step" -ge 1 ] 2>/dev/null || step=1
  if [ $(((id - min) % step)) -ne 0 ] || [ $((min + (count - 1) * step)) -ne "$max" ]; then
    echo "$me: the array's ids ($min to $max, $count of them) are not one regular range:" \
      "set WAVWIDEN_TASKS to the number of shares, and give each task the id of its share" >&2
    exit 2
  fi
  shares=$count
  share=$(((id - min) / step))
fi
if ! [ "$shares" -ge 1 ] 2>/dev/null || ! [ "$share" -ge 0 ] 2>/dev/null || [ "$share" -ge "$shares" ]; then
  echo "$me: task $id has no share of $shares" >&2
  exit 2
fi

cli=${WAVWIDEN_CLI:-wavwiden-cli}
if ! command -v "$cli" >/dev/null; then
  echo "$me: $cli not found (put wavwiden-cli on PATH, or name it in WAVWIDEN_CLI)" >&2
  exit 2
fi
cli=$(command -v "$cli")
case $cli in /*) ;; *) cli=$PWD/$cli ;; esac

mkdir -p -- "$outdir" || exit 1
json_dir=${WAVWIDEN_JSON_DIR:-$outdir/.wavwiden}
mkdir -p -- "$json_dir" || exit 1
# Absolute, as the listing runs in the library.
outdir=$(cd -- "$outdir" && pwd) || exit 1
json_dir=$(cd -- "$json_dir" && pwd) || exit 1
json=$json_dir/$id.jsonl

# The names as find gives them below the library ("./a/b.wav"), which
# --parents keeps below OUTDIR as "a/b.wav". The output folder and the JSON
# folder are not listed, where they lie inside the library.
cd -- "$library" || exit 1
find . \( -samefile "$outdir" -o -samefile "$json_dir" \) -prune -o \
  -iname '*.wav' ! -type d ! -xtype d -print0 |
  LC_ALL=C sort -z |
  sed -z -n "$((share + 1))~${shares}p" |
  "$cli" --files0-from - --parents --out-dir "$outdir" -j "${SLURM_CPUS_PER_TASK:-1}" --json "$@" >"$json"
statuses=("${PIPESTATUS[@]}")
status=${statuses[3]}
# A folder find could not read holds files no task converted.
if [ "$status" -eq 0 ] && [ "${statuses[0]}${statuses[1]}${statuses[2]}" != 000 ]; then
  echo "$me: the library could not be listed whole (find, sort or sed failed): some files were not converted" >&2
  status=1
fi
exit "$status"
