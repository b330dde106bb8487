#!/usr/bin/env bash
# A real Slurm for the sweep: brings up munged, slurmctld and slurmd for this machine alone (all
# files in a temporary folder, ports of their own), submits a small sweep as a job array with its
# collect job, waits for both, and checks that the merged results equal a local --jobs run bit for
# bit. Stops the daemons it started, by their process ids, however it ends.
#
# usage: slurm_test.sh QELSIM SCENARIO_DIR      (exit 77: skipped, no root or no Slurm)
set -euo pipefail
qelsim=$1
scenarios=$2

if [ "$(id -u)" -ne 0 ]; then echo "skipped: the single-node Slurm runs its daemons as root" >&2; exit 77; fi
for tool in munged slurmctld slurmd sbatch sinfo squeue; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/install-deps.sh)" >&2; exit 77; }
done

work=$(mktemp -d /tmp/qel-slurm.XXXXXX)
chmod 755 "$work"
pids=()
stop() {
  local status=$?
  # Jobs of a failed run must not outlive the daemons; this cluster holds only ours.
  [ "$status" -ne 0 ] && [ -n "${SLURM_CONF:-}" ] && timeout 5 scancel --quiet --user=root 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [ "$status" -ne 0 ]; then
    echo "--- slurmctld log" >&2; tail -n 20 "$work/slurmctld.log" 2>/dev/null >&2 || true
    echo "--- slurmd log" >&2; tail -n 20 "$work/slurmd.log" 2>/dev/null >&2 || true
    for f in "${results:-$work/results}"/slurm/*.out; do [ -e "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }; done
  fi
  rm -rf "$work"
  exit "$status"
}
trap stop EXIT
trap 'exit 1' INT TERM

fail() { echo "FAIL: $*" >&2; exit 1; }

# A port nobody listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 30000))
    ss -ltnH "sport = :$port" 2>/dev/null | grep -q . || { echo "$port"; return; }
  done
}

# munge, with a key of its own.
mkdir -p "$work/munge"
chmod 755 "$work/munge"
dd if=/dev/urandom of="$work/munge/munge.key" bs=1024 count=1 status=none
chmod 600 "$work/munge/munge.key"
socket="$work/munge/munge.socket"
munged --foreground --force --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" 2>"$work/munge/munged.stderr" &
pids+=($!)
for _ in $(seq 50); do [ -S "$socket" ] && break; sleep 0.1; done
[ -S "$socket" ] || fail "munged did not start"

host=$(hostname -s)
cpus=$(nproc)
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF="$work/slurm.conf"
cat >"$SLURM_CONF" <<EOF
ClusterName=qelsweeptest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
SlurmUser=root
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
ReturnToService=2
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
NodeName=$host NodeAddr=127.0.0.1 CPUs=$cpus State=UNKNOWN
PartitionName=sweeps Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF

slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.stdout" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$work/slurmd.stdout" 2>&1 &
pids+=($!)
state=""
for _ in $(seq 150); do
  state=$(sinfo -h -o %T 2>/dev/null || true)
  [ "$state" = idle ] && break
  sleep 0.2
done
[ "$state" = idle ] || fail "the node did not come up idle (sinfo: '$state')"

# The sweep: twelve short Monte Carlo points in three array tasks, into a folder whose name holds
# blanks, quotes, a command substitution and a log pattern, all of which must reach sbatch and the
# jobs as plain text.
results="$work/sweep results 'a' \"b\" \$(touch PWNED) %j"
mkdir -p "$results"
cat >"$work/sweep.json" <<EOF
{
  "name": "slurm_check",
  "scenario": "$scenarios/dq_position_loop.json",
  "stopTime": 0.05,
  "monteCarlo": {"seed": 5, "points": 12, "parameters": {
    "motor.inertia": {"tolerance": 0.3},
    "controller.positionGain": {"uniform": [30, 50]}
  }},
  "metrics": ["position.overshootPercent", "position.riseTime", "final.motor.measuredAngle"]
}
EOF
submitted=$("$qelsim" sweep "$work/sweep.json" --out "$results" --shards 3 --submit --slurm --sbatch "--comment=it's a \"check\" # of quoting" -- --time=00:05:00)
echo "$submitted"
jobs=$(echo "$submitted" | sed -n 's/^submitted job array \([0-9]*\) .* collect job \([0-9]*\);.*/\1 \2/p')
[ -n "$jobs" ] || fail "no job ids in: $submitted"
set -- $jobs
collect_job=$2
for _ in $(seq 300); do
  [ -z "$(squeue -h 2>/dev/null)" ] && break
  sleep 0.2
done
[ -z "$(squeue -h)" ] || fail "jobs still queued after a minute: $(squeue -h)"
[ -z "$(find "$work" "$PWD" -maxdepth 3 -name PWNED 2>/dev/null)" ] || fail "a name in the scripts ran as a command"
[ -f "$results/sweep.csv" ] || fail "the collect job ($collect_job) wrote no sweep.csv"
grep -q "12 points, 12 ok, 0 failed, 0 missing" "$results/slurm/collect.out" || fail "collect did not merge all points"
for k in 1 2 3; do [ -s "$results/slurm/shard-$k.out" ] && fail "shard $k printed: $(cat "$results/slurm/shard-$k.out")"; done
comment=$(scontrol show job "$collect_job" 2>&1 | sed -n 's/^ *Comment=\(.*[^ ]\) *$/\1/p')
[ "$comment" = "it's a \"check\" # of quoting" ] || fail "sbatch read the comment as: $comment"

"$qelsim" sweep "$work/sweep.json" --out "$work/local" --jobs "$cpus" --quiet
cmp "$results/sweep.csv" "$work/local/sweep.csv" || fail "the cluster's sweep.csv differs from the local run's"
cmp "$results/percentiles.csv" "$work/local/percentiles.csv" || fail "the cluster's percentiles differ from the local run's"
echo "slurm sweep: 12 points in 3 array tasks, merged results equal the local run"
