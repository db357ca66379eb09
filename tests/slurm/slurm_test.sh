#!/usr/bin/env bash
# contrib/slurm/wavwiden-array.sh on a real single-node Slurm cluster, and
# the same library through GNU parallel:
#   slurm_test.sh WAVWIDEN_CLI SOURCE_DIR
# The test starts munged, slurmctld and slurmd of its own (a configuration in
# a scratch folder, ports the kernel finds free unless WAVWIDEN_SLURM_PORTS
# names two), and stops each by its process id when it ends, whatever way.
#  1. A library of nested folders (blanks, UTF-8 and Latin-1 bytes in the
#     names) made by sox; `wavwiden-cli --out-dir ref lib` is what every
#     other way must make, byte for byte.
#  2. An array of 4 tasks makes that tree, and each task's JSON lines name
#     its share of the files.
#  3. Some outputs are removed, and one task is killed (SIGKILL) as it is
#     about to put the second file of its share in place, which leaves a
#     temporary behind; the array is submitted again with --skip-existing
#     and the tree is that of step 1 again, the leftover gone.
#  4. `parallel -0 -X -j2` over the library's list makes the same tree.
set -uo pipefail
export LC_ALL=C
cli=$(realpath "$1")
source_dir=$(realpath "$2")
script=$source_dir/contrib/slurm/wavwiden-array.sh
PATH=$PATH:/usr/sbin:/sbin

for program in slurmctld slurmd munged mungekey sbatch scontrol sinfo parallel sox jq strace; do
  if ! command -v "$program" >/dev/null; then
    echo "SKIP: $program is not installed (scripts/setup installs it)"
    exit 77
  fi
done

fail() {
  echo "FAIL: $*"
  exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/wavwiden-slurm-XXXXXX")
# munged wants every folder up to its socket open to all.
chmod 755 "$work"
daemons=()  # "name pid", in the order they were started

# Ends each daemon this test started, the last first, by its process id:
# TERM, and KILL where it has not ended after 20 s.
stop_daemons() {
  local i name pid n
  if [ ${#daemons[@]} -gt 1 ] && [ -n "${SLURM_CONF:-}" ]; then
    # No job may outlive its cluster (only after a failure is one left).
    scancel --quiet --user="$(id -un)" 2>/dev/null
    for ((n = 0; n < 100; n++)); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.1
    done
  fi
  for ((i = ${#daemons[@]} - 1; i >= 0; i--)); do
    read -r name pid <<<"${daemons[i]}"
    kill -TERM "$pid" 2>/dev/null || continue
    for ((n = 0; n < 200; n++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "$name ($pid) did not end on TERM: killed"
      kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
  done
  daemons=()
}
on_exit() {
  local status=$?
  stop_daemons
  if [ "$status" -ne 0 ] && [ -d "$work/log" ]; then
    echo "--- the daemons' logs and the tasks' output"
    tail -n 20 "$work"/log/* "$work"/jobs/* 2>/dev/null
  fi
  rm -rf "$work"
  exit "$status"
}
trap on_exit EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ---- 1. The library, and the tree of one machine's run.
lib=$work/lib
kana=$'\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88'  # テスト
latin1=$'caf\xe9'
mkdir -p "$lib/Sub Dir/$kana" "$lib/$latin1/deeper" "$lib/a/b/c" "$lib/empty"
n=0
for name in "take 1.wav" "take 2.wav" "Sub Dir/take 1.wav" "Sub Dir/$kana/$kana 1.wav" "Sub Dir/$kana/x.WAV" \
  "$latin1/one.wav" "$latin1/deeper/two.wav" "a/1.wav" "a/b/2.wav" "a/b/c/3.wav" "a/b/c/4.wav" "zz.wav"; do
  n=$((n + 1))
  bits=$((n % 2 == 0 ? 16 : 24))
  sox -V1 -r 48000 -c 2 -n -b "$bits" "$lib/$name" synth "$((200 + 37 * n))s" sine "$((300 + 50 * n))" ||
    fail "sox could not make $name"
done
echo "not a WAV file" >"$lib/a/notes.txt"
files=$n

cd "$work" || exit 1
"$cli" -q --out-dir ref lib || fail "the one-machine run failed"
[ "$(find ref -type f | wc -l)" -eq "$files" ] || fail "the one-machine run made $(find ref -type f | wc -l) files"

# The library's files in the order the tasks share them, and the files of
# each share: the i-th file (from 0) is share i mod 4's.
(cd lib && find . -iname '*.wav' -print0 | LC_ALL=C sort -z) >all.list
share_files() {  # share_files K: the names of share K, one a line
  tr '\0' '\n' <all.list | awk -v k="$1" '(NR - 1) % 4 == k'
}
# The INPUTs of one status in JSON lines, a line each, byte for byte: a name
# that is not UTF-8 (the Latin-1 é) is carried as {"bytes": base64}.
json_inputs() {  # json_inputs STATUS FILE...
  local b
  jq -r --arg s "$1" 'select(.status == $s) | .input | if type == "object" then .bytes else @base64 end' "${@:2}" |
    while IFS= read -r b; do printf '%s\n' "$(printf '%s' "$b" | base64 -d)"; done
}
output_of() {  # output_of NAME: its output below the output folder
  local name=${1#./}
  printf '%s\n' "${name%????}_LE.wav"
}

same_tree() {  # same_tree DIR WHAT: DIR holds exactly ref's files, byte for byte
  diff -r --no-dereference -x .wavwiden ref "$1" >diff.out 2>&1 || {
    cat diff.out
    fail "$2: the tree differs from the one-machine run"
  }
}

# ---- The cluster.
cluster_name=wavwiden$$
mkdir -p "$work/munge/etc" "$work/munge/lib" "$work/munge/log" "$work/munge/run" \
  "$work/state" "$work/run" "$work/log" "$work/jobs"
chmod 700 "$work/munge/etc" "$work/munge/lib" "$work/munge/log"
chmod 755 "$work/munge" "$work/munge/run"
key=$work/munge/etc/munge.key
socket=$work/munge/run/munge.socket
mungekey --create --keyfile="$key" || fail "mungekey failed"
munged -F --key-file="$key" --socket="$socket" --pid-file="$work/munge/run/munged.pid" \
  --log-file="$work/munge/log/munged.log" --seed-file="$work/munge/lib/munged.seed" >"$work/log/munged.out" 2>&1 &
daemons+=("munged $!")
for ((n = 0; n < 100; n++)); do
  [ -S "$socket" ] && break
  sleep 0.1
done
munge -S "$socket" -n | unmunge -S "$socket" >/dev/null || fail "munge does not answer"

if [ -n "${WAVWIDEN_SLURM_PORTS:-}" ]; then
  read -r ctld_port node_port <<<"$WAVWIDEN_SLURM_PORTS"
else
  # Two ports that are free now, from the kernel's own choice.
  read -r ctld_port node_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
fi
host=$(hostname -s)
user=$(id -un)
# The node as slurmd finds it (else "Node reconfigured socket/core
# boundaries"), at the loopback address.
node=$(slurmd -C | head -n 1)
case $node in NodeName=*) ;; *) fail "slurmd -C said: $node" ;; esac
mkdir -p "$work/spool/slurmd.$host"
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=$cluster_name
SlurmctldHost=$host(127.0.0.1)
SlurmUser=$user
SlurmdUser=$user
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/slurmd.%n
SlurmctldPidFile=$work/run/slurmctld.pid
SlurmdPidFile=$work/run/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SchedulerType=sched/backfill
SchedulerParameters=sched_min_interval=0,batch_sched_delay=0
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
InactiveLimit=0
MinJobAge=300
KillWait=5
$node NodeAddr=127.0.0.1
PartitionName=debug Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -D -i >"$work/log/slurmctld.out" 2>&1 &
daemons+=("slurmctld $!")
slurmd -D >"$work/log/slurmd.out" 2>&1 &
daemons+=("slurmd $!")
for ((n = 0; n < 300; n++)); do
  [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ] && break
  sleep 0.1
done
[ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ] || fail "the node did not come up: $(sinfo -N 2>&1)"
echo "${SECONDS}s: cluster $cluster_name up (ports $ctld_port, $node_port)"

task_state() {  # task_state JOB TASK
  scontrol show job "$1_$2" | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
}
# Submits the array job and waits for its end; prints its id, and fails
# where a task did not complete. (sbatch --wait looks at the job 2, 4, 8 s
# apart; squeue is asked here every tenth of a second, for a short test.)
submit() {  # submit SBATCH_OPTIONS... -- SCRIPT_ARGUMENTS...
  local options=() id n k
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  id=$(sbatch --parsable "${options[@]}" --output="$work/jobs/%A_%a.out" "$script" "$@") || return 1
  id=${id%%;*}
  echo "$id"
  for ((n = 0; n < 1200; n++)); do
    [ -z "$(squeue -h -j "$id" -o %i 2>/dev/null)" ] && break
    sleep 0.1
  done
  for k in 0 1 2 3; do
    [ "$(task_state "$id" "$k")" = COMPLETED ] || return 1
  done
}

echo "${SECONDS}s: library and reference made"
# ---- 2. An array of 4 tasks makes the one machine's tree.
job=$(WAVWIDEN_CLI=$cli submit --array=0-3 -- lib out) || fail "the array job failed (job $job)"
same_tree out "the array job"
for k in 0 1 2 3; do
  [ "$(task_state "$job" "$k")" = COMPLETED ] || fail "task $k: $(task_state "$job" "$k")"
  # Its JSON lines: its share, each converted.
  json_inputs converted "out/.wavwiden/$k.jsonl" >got || fail "task $k's JSON"
  share_files "$k" >wanted
  diff wanted got || fail "task $k converted other files than its share"
done
[ "$(ls out/.wavwiden)" = "$(printf '%s\n' 0.jsonl 1.jsonl 2.jsonl 3.jsonl)" ] || fail "out/.wavwiden: $(ls out/.wavwiden)"
# A run summed up as README does it.
total=$(jq -s 'map(select(.status == "converted")) | length' out/.wavwiden/*.jsonl)
[ "$total" -eq "$files" ] || fail "the JSON lines count $total files converted, not $files"

echo "${SECONDS}s: the array job made the tree"
# ---- 3. Outputs lost, a task killed mid-way, the run finished again.
mapfile -t share2 < <(share_files 2)
[ ${#share2[@]} -ge 3 ] || fail "share 2 holds ${#share2[@]} files"
for name in "${share2[@]}" "$(share_files 0 | tail -n 1)" "$(share_files 3 | head -n 1)"; do
  rm "out/$(output_of "$name")" || fail "no output of $name"
done
# Task 2's program is killed as it is about to rename its second output into
# place (its thread's second renameat2): the first file is done, the second
# is left under its temporary name, the others are not begun. The other
# tasks run the program itself.
cat >killed-cli <<EOF
#!/usr/bin/env bash
if [ "\$SLURM_ARRAY_TASK_ID" = 2 ]; then
  exec strace -f -o /dev/null -e trace=renameat2 -e inject=renameat2:error=EIO:signal=SIGKILL:when=2 "$cli" "\$@"
fi
exec "$cli" "\$@"
EOF
chmod +x killed-cli
if job=$(WAVWIDEN_CLI=$work/killed-cli submit --array=0-3 -- lib out --skip-existing); then
  fail "the array job with a killed task succeeded"
fi
[ "$(task_state "$job" 2)" = FAILED ] || fail "the killed task: $(task_state "$job" 2)"
for k in 0 1 3; do
  [ "$(task_state "$job" "$k")" = COMPLETED ] || fail "task $k: $(task_state "$job" "$k")"
done
first=$(output_of "${share2[0]}")
second=$(output_of "${share2[1]}")
cmp "ref/$first" "out/$first" || fail "the killed task's first file"
[ ! -e "out/$second" ] || fail "the killed task's second file was put in place"
leftover=$(find "out/$(dirname "$second")" -maxdepth 1 -name ".$(basename "$second").*.part")
[ -n "$leftover" ] || fail "the killed task left no temporary of $second"
for name in "${share2[@]:2}"; do
  [ ! -e "out/$(output_of "$name")" ] || fail "the killed task went on to $name"
done

echo "${SECONDS}s: task 2 killed"
job=$(WAVWIDEN_CLI=$cli submit --array=0-3 -- lib out --skip-existing) || fail "the run started again failed"
same_tree out "the run finished with --skip-existing"
[ ! -e "$leftover" ] || fail "the leftover $leftover is still there"
grep -q 'part' "$work/jobs/${job}_2.out" || fail "task 2 did not name the leftover it removed"
# Task 2 converted the files of its share that were not done, and passed
# over the one that was.
[ "$(json_inputs converted out/.wavwiden/2.jsonl)" = "$(printf '%s\n' "${share2[@]:1}")" ] ||
  fail "task 2 of the run started again: $(cat out/.wavwiden/2.jsonl)"
[ "$(json_inputs "passed over" out/.wavwiden/2.jsonl)" = "${share2[0]}" ] ||
  fail "task 2 did not pass over ${share2[0]}"

echo "${SECONDS}s: the run finished with --skip-existing"
# ---- 4. GNU parallel, two jobs, over the same list.
(cd lib && find . -iname '*.wav' -print0 | LC_ALL=C sort -z |
  parallel --will-cite -0 -X -j2 "$cli" -q --parents --out-dir ../par) || fail "GNU parallel's run failed"
same_tree par "GNU parallel"

stop_daemons
echo "${SECONDS}s: GNU parallel's tree made, the daemons stopped"
echo "slurm: the array job, its resumption and GNU parallel make the one machine's tree"
