# shellcheck shell=bash disable=SC2034  # sets variables for the script that sources it
# Sourced by the scripts that run a command inside a private display session
# (tests/x11/run-under-xvfb.sh, tests/wayland/run-under-sway.sh): the work folder, the clean-up of
# what they started, the wait for a server and the run of the command.
#
# After sourcing: `workdir` is a fresh folder, removed at exit; add the pid of each server started
# to `server_pids`, so that it is stopped at exit, last started first.

workdir="$(mktemp -d "${TMPDIR:-/tmp}/${session_name:-session}-run.XXXXXX")"
server_pids=()
command_pid=""

stop_session() {
  local status=$?
  local i pid pids=()
  if [ -n "$command_pid" ]; then pids+=("$command_pid"); fi
  for ((i = ${#server_pids[@]} - 1; i >= 0; i--)); do pids+=("${server_pids[i]}"); done
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$workdir"
  exit "$status"
}
trap stop_session EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

wait_for() {  # wait_for SECONDS what command...: polls the command every 50 ms
  local seconds="$1" what="$2"
  shift 2
  local tries=$((seconds * 20))
  until "$@"; do
    if ((--tries <= 0)); then
      echo "$0: $what did not come up within ${seconds}s" >&2
      return 1
    fi
    sleep 0.05
  done
}

# If the script is killed outright (SIGKILL from a test driver), the kernel stops the servers
# started through this prefix too.
orphan_guard=()
if command -v setpriv >/dev/null && setpriv --pdeathsig KILL true 2>/dev/null; then
  orphan_guard=(setpriv --pdeathsig KILL)
fi

# require_running PID NAME LOG: a server that has ended ends the script, with what it said.
require_running() {
  kill -0 "$1" 2>/dev/null && return 0
  echo "$0: $2 exited:" >&2
  cat "$3" >&2
  exit 1
}

# Runs the command and exits with its status. In the background so that a signal to the script
# is handled at once; the explicit stdin keeps bash from giving a background command /dev/null.
run_command() {
  "$@" <&0 &
  command_pid=$!
  local status=0
  wait "$command_pid" || status=$?
  command_pid=""
  exit "$status"
}
