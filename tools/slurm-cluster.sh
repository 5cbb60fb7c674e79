#!/bin/sh
# A real Slurm cluster of one node on this machine, for the tests of the
# scale-out recipes (make test-slurm): munged, slurmctld and slurmd from
# Debian's packages (munge, slurmctld, slurmd, slurm-client, installed
# through tools/install-system.sh where missing), listening on 127.0.0.1
# only, with all their state (configuration, key, sockets, logs, spool,
# saved state) in one temporary folder.
#
# `start` makes the folder, starts the daemons and waits until the node
# takes jobs; it prints the folder, then the variables to export: the
# SLURM_CONF that Slurm's commands (sbatch, squeue, scancel, and so
# batchtools) need, KORVU_SLURM_CLUSTER, which the tests look for, USER
# and TMPDIR (see use_cluster()).
# `stop` cancels the cluster's jobs, ends the daemons by the PIDs that
# `start` recorded (and any process left that they started), and removes
# the folder. `run` starts a cluster, runs a command with those variables
# set, and stops the cluster however the command ends;
# where the cluster cannot start it runs the command all the same, with
# KORVU_SLURM_UNAVAILABLE saying why, so that tests skip with that reason.
#
# Where it leaves something behind: the Debian packages it installs stay
# installed, with what their installation makes (the munge and slurm
# users, /etc/munge/munge.key, which this cluster does not use, and the
# empty folders of /var/lib/munge, /var/log/munge and /var/lib/slurm). The
# daemons run as root: slurmd must, to run jobs as the users who submit
# them.
#
# Usage:
#   tools/slurm-cluster.sh start          prints the folder, the exports
#   tools/slurm-cluster.sh status FOLDER
#   tools/slurm-cluster.sh stop FOLDER
#   tools/slurm-cluster.sh run COMMAND [ARG...]
set -eu
# `run` runs its command where it was called, and a relative FOLDER is
# read from there.
caller=$PWD
cd "$(dirname "$0")/.."
top=$PWD
# The daemons lie in sbin, which a user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
export PATH

say() { echo "slurm-cluster: $*"; }
fail() {
  echo "slurm-cluster: $*" >&2
  msg=$*
  [ -z "${failure:-}" ] || echo "${msg#cannot start: }" >"$failure"
  exit 1
}

# The PID recorded in FOLDER/NAME.pid, where that process still runs.
alive() {
  [ -s "$1/$2.pid" ] || return 1
  kill -0 "$(cat "$1/$2.pid")" 2>/dev/null
}

# Waits up to $1 tenths of a second for the command that follows to
# succeed.
wait_for() {
  tries=$1
  shift
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

not_alive() { ! alive "$1" "$2"; }

# Waits up to $1 tenths of a second for the command that follows to
# succeed while the daemon NAME ($2) of $folder runs: one that has ended
# will not start after all.
wait_while_alive() {
  tries=$1
  name=$2
  shift 2
  while ! "$@" >/dev/null 2>&1; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] && alive "$folder" "$name" || return 1
    sleep 0.1
  done
}

# Two TCP ports that nothing listens on (from /proc/net/tcp*, in hex), for
# slurmctld and slurmd: the default ones may be taken by another cluster on
# the same machine.
free_ports() {
  used=$(awk '$4 == "0A" { split($2, a, ":"); print a[2] }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null | sort -u)
  found=0
  for port in $(shuf -i 20000-39999 -n 100); do
    hex=$(printf '%04X' "$port")
    if ! printf '%s\n' "$used" | grep -qx "$hex"; then
      printf '%s\n' "$port"
      found=$((found + 1))
      [ "$found" -lt 2 ] || return 0
    fi
  done
  return 1
}

# munged refuses a socket below a folder that not everyone may search.
check_searchable() {
  dir=$1
  while [ "$dir" != / ]; do
    dir=$(dirname "$dir")
    case $(stat -c %A "$dir") in
      *x | *t) ;;
      *) fail "cannot start: munged needs $dir searchable by all (chmod o+x)" ;;
    esac
  done
}

write_config() {
  folder=$1
  ctld_port=$2
  slurmd_port=$3
  # The node as slurmd sees the hardware, renamed: a node declared with
  # more CPUs or memory than it has is drained.
  node=$(slurmd -C | sed -n 's/^NodeName=[^ ]* //p')
  memory=$(printf '%s\n' "$node" | sed -n 's/.*RealMemory=\([0-9]*\).*/\1/p')
  cpus=$(printf '%s\n' "$node" | sed -n 's/.*CPUs=\([0-9]*\).*/\1/p')
  : >"$folder/plugstack.conf"
  cat >"$folder/slurm.conf" <<EOF
# Written by tools/slurm-cluster.sh: one node, on 127.0.0.1 only.
ClusterName=korvu
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$folder/munge/socket
StateSaveLocation=$folder/state
SlurmdSpoolDir=$folder/spool
SlurmctldPidFile=$folder/slurmctld.daemon.pid
SlurmdPidFile=$folder/slurmd.daemon.pid
SlurmctldLogFile=$folder/log/slurmctld.log
SlurmdLogFile=$folder/log/slurmd.log
PlugStackConfig=$folder/plugstack.conf
# No cgroups, no accounting.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
# Cores and memory are both counted; a job that asks for no memory gets its
# CPU's share, rather than the whole node.
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
DefMemPerCPU=$((memory / cpus))
ReturnToService=2
# A cancelled job is killed 2 s after SIGTERM, not 30.
KillWait=2
NodeName=localhost NodeAddr=127.0.0.1 $node State=UNKNOWN
PartitionName=korvu Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
}

# Starts NAME (the command that follows) in the background, in the
# foreground mode of the daemon, and records its PID in FOLDER/NAME.pid.
# KORVU_SLURM_DAEMONS marks it, and what it starts (slurmstepd, say), for
# `stop`.
launch() {
  folder=$1
  name=$2
  shift 2
  KORVU_SLURM_DAEMONS=$folder "$@" </dev/null >"$folder/log/$name.out" 2>&1 &
  echo $! >"$folder/$name.pid"
}

# Starts the cluster in FOLDER, an empty folder; a failure stops what was
# started, and writes its reason to FOLDER/failure too.
start_in() {
  folder=$1
  failure=$folder/failure
  if ! command -v munged >/dev/null 2>&1 ||
    ! command -v slurmctld >/dev/null 2>&1 ||
    ! command -v slurmd >/dev/null 2>&1 ||
    ! command -v sbatch >/dev/null 2>&1; then
    say "installing munge, slurmctld, slurmd, slurm-client (Debian's)"
    "$top/tools/install-system.sh" munge slurmctld slurmd slurm-client ||
      fail "cannot start: the Slurm packages could not be installed"
  fi
  [ "$(id -u)" = 0 ] ||
    fail "cannot start: slurmd must run as root (this is uid $(id -u))"
  trap 'stop_daemons "$folder" >/dev/null 2>&1' EXIT
  chmod 755 "$folder"
  check_searchable "$folder/munge"
  mkdir "$folder/munge" "$folder/state" "$folder/spool" "$folder/log"
  say "starting a cluster of one node in $folder"
  ports=$(free_ports) || fail "cannot start: no free TCP port found"
  # shellcheck disable=SC2086 # two words, the ports
  write_config "$folder" $ports
  SLURM_CONF=$folder/slurm.conf
  export SLURM_CONF

  say "munged, with a key of its own"
  mungekey --create --keyfile="$folder/munge/munge.key" ||
    fail "cannot start: mungekey could not make a key"
  launch "$folder" munged munged --foreground \
    --key-file="$folder/munge/munge.key" --socket="$folder/munge/socket" \
    --pid-file="$folder/munge/munged.pid" \
    --log-file="$folder/log/munged.log" \
    --seed-file="$folder/munge/munged.seed"
  wait_while_alive 100 munged test -S "$folder/munge/socket" ||
    fail "cannot start: munged did not start: $(last_lines "$folder/log/munged.out")"

  say "slurmctld and slurmd (ports $(on_one_line "$ports") on 127.0.0.1)"
  launch "$folder" slurmctld slurmctld -D
  wait_while_alive 150 slurmctld scontrol ping ||
    fail "cannot start: slurmctld does not answer: $(last_lines "$folder/log/slurmctld.out")"
  # The node is named localhost, not after this host.
  launch "$folder" slurmd slurmd -D -N localhost
  wait_while_alive 300 slurmd node_idle ||
    fail "cannot start: the node does not take jobs ($(sinfo -h -N -o '%T %E' 2>&1)): $(last_lines "$folder/log/slurmd.out")"
  trap - EXIT
  say "ready: sinfo says $(sinfo -h -o '%P %a %D %T')"
}

# The last lines of a log, on one line.
last_lines() {
  tail -n 3 "$1" 2>/dev/null | paste -sd ' ' -
}

on_one_line() {
  printf '%s\n' "$1" | paste -sd ' ' -
}

new_folder() {
  mktemp -d "${TMPDIR:-/tmp}/korvu-slurm.XXXXXX"
}

# Sets and exports what Slurm's commands, batchtools and the tests need to
# use the cluster in FOLDER: SLURM_CONF, KORVU_SLURM_CLUSTER, USER where it
# is unset (batchtools lists the jobs with `squeue --user=$USER`, which
# with USER unset finds none, and takes running jobs for expired ones),
# and a TMPDIR in FOLDER, which the jobs inherit: a job cancelled with
# scancel leaves its R session's temporary folder behind.
use_cluster() {
  SLURM_CONF=$1/slurm.conf
  KORVU_SLURM_CLUSTER=$1
  USER=${USER:-$(id -un)}
  TMPDIR=$1/tmp
  mkdir -p "$TMPDIR"
  export SLURM_CONF KORVU_SLURM_CLUSTER USER TMPDIR
}

# Starts the cluster in FOLDER in a subshell with set -e in force (which
# `if (start_in ...)`, a condition, would lift); sets `started` to its exit
# status.
start_cluster() {
  set +e
  (
    set -e
    start_in "$1"
  )
  started=$?
  set -e
}

start() {
  folder=$(new_folder)
  start_cluster "$folder"
  if [ "$started" -ne 0 ]; then
    rm -rf "$folder"
    exit 1
  fi
  use_cluster "$folder"
  echo "$folder"
  echo "export SLURM_CONF=$SLURM_CONF KORVU_SLURM_CLUSTER=$folder" \
    "USER=$USER TMPDIR=$TMPDIR"
}

node_idle() {
  [ "$(sinfo -h -N -o %T 2>/dev/null)" = idle ]
}

status() {
  folder=$1
  [ -f "$folder/slurm.conf" ] || fail "no cluster in $folder"
  SLURM_CONF=$folder/slurm.conf
  export SLURM_CONF
  ok=true
  for name in munged slurmctld slurmd; do
    if alive "$folder" "$name"; then
      say "$name runs (PID $(cat "$folder/$name.pid"))"
    else
      say "$name does not run"
      ok=false
    fi
  done
  sinfo || ok=false
  $ok
}

# The processes that the daemons started and left (marked by launch()), and
# those of the cluster's jobs: by PID, none by name.
leftovers() {
  folder=$1
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    # (Not every process's environment may be read, and some end meanwhile.)
    vars=$({ tr '\0' '\n' <"$environ"; } 2>/dev/null) || continue
    if printf '%s\n' "$vars" | grep -qxF "KORVU_SLURM_DAEMONS=$folder" ||
      { printf '%s\n' "$vars" | grep -q '^SLURM_JOB_ID=' &&
        printf '%s\n' "$vars" | grep -qxF "SLURM_CONF=$folder/slurm.conf"; }; then
      echo "$pid"
    fi
  done
}

# Cancels the jobs and ends the daemons of the cluster in FOLDER, and what
# they left.
stop_daemons() {
  folder=$1
  SLURM_CONF=$folder/slurm.conf
  export SLURM_CONF
  if alive "$folder" slurmctld; then
    jobs=$(squeue -h -o %A 2>/dev/null || true)
    if [ -n "$jobs" ]; then
      say "cancelling its jobs: $(on_one_line "$jobs")"
      # shellcheck disable=SC2086 # one word per job
      scancel $jobs 2>/dev/null || true
      wait_for 150 no_jobs || say "jobs still listed after 15 s"
    fi
  fi
  for name in slurmd slurmctld munged; do
    alive "$folder" "$name" || continue
    pid=$(cat "$folder/$name.pid")
    kill "$pid" 2>/dev/null || true
    if ! wait_for 100 not_alive "$folder" "$name"; then
      say "$name (PID $pid) still runs after 10 s: killing it"
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  left=$(leftovers "$folder")
  if [ -n "$left" ]; then
    say "ending what the daemons left, PIDs $(on_one_line "$left")"
    # shellcheck disable=SC2086 # one word per PID
    kill -9 $left 2>/dev/null || true
  fi
}

stop() {
  folder=$1
  [ -f "$folder/slurm.conf" ] || fail "no cluster in $folder"
  say "stopping the cluster in $folder"
  stop_daemons "$folder"
  rm -rf "$folder"
  say "stopped; $folder removed"
}

no_jobs() {
  [ -z "$(squeue -h -o %A)" ]
}

run() {
  [ "$#" -gt 0 ] || fail "run: no command given"
  folder=$(new_folder)
  start_cluster "$folder"
  if [ "$started" -eq 0 ]; then
    use_cluster "$folder"
    trap 'stop "$folder"' EXIT
    trap 'exit 1' HUP INT TERM
    rc=0
    cd "$caller"
    "$@" || rc=$?
    exit "$rc"
  fi
  KORVU_SLURM_UNAVAILABLE=$(cat "$folder/failure" 2>/dev/null ||
    echo "the cluster did not start (see the messages above)")
  rm -rf "$folder"
  export KORVU_SLURM_UNAVAILABLE
  cd "$caller"
  "$@"
}

from_caller() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$caller/$1" ;;
  esac
}

case ${1:-} in
  start) start ;;
  status) status "$(from_caller "${2:?status: name the cluster folder}")" ;;
  stop) stop "$(from_caller "${2:?stop: name the cluster folder}")" ;;
  run)
    shift
    run "$@"
    ;;
  *) fail "usage: tools/slurm-cluster.sh start | status FOLDER | stop FOLDER | run COMMAND..." ;;
esac
