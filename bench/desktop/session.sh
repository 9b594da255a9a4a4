# A private desktop for the launcher's whole-program benchmarks, sourced by them: its own Xvfb display, session
# bus and window manager, a scratch home with a few files indexed by the stand-in engine, and helpers to start a
# program in it, wait on what it does and read the memory of its process tree. Everything started here ends with
# the shell that sourced it.

set -euo pipefail

bench_build=${1:-build}
bench_build=$(cd "$bench_build" && pwd)
bench_desktop="$bench_build/bin/varlo-desktop"
bench_standin="$bench_build/bin/varlo"
bench_hello="$bench_build/bench/hello_webview"
bench_probe="$bench_build/bench/x_probe"
bench_engine_clock="$bench_build/bench/engine_clock"
for f in "$bench_desktop" "$bench_standin" "$bench_hello" "$bench_probe" "$bench_engine_clock"; do
  [ -x "$f" ] || { echo "missing $f: build the project first (cmake --build $bench_build)" >&2; exit 1; }
done
for tool in Xvfb openbox dbus-daemon xdotool; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/install-deps" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/varlo-bench-XXXXXX)
bench_pids=()
bench_cleanup() {
  local p
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    p=${bench_pids[i]}
    kill "$p" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$scratch"
}
trap bench_cleanup EXIT

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/.local/share" XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# Nothing leaves the machine: no crash reports, and the update feed is a closed loopback port.
export VARLO_CRASH_REPORT_DSN="" VARLO_UPDATE_ENDPOINT="http://127.0.0.1:9/latest.json"
export VARLO_STANDIN_DIR="$scratch/standin"

# Waits until the command succeeds, polling, for at most $1 seconds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || { echo "timed out waiting for: $*" >&2; return 1; }
    sleep 0.05
  done
}

# The display, the bus and the window manager.
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
bench_pids+=($!)
wait_for 30 test -s "$scratch/display"
export DISPLAY=":$(cat "$scratch/display")"
dbus-daemon --session --nofork --print-address=5 5>"$scratch/bus" >/dev/null 2>&1 &
bench_pids+=($!)
wait_for 30 test -s "$scratch/bus"
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$scratch/bus")
export DBUS_SESSION_BUS_ADDRESS
openbox >/dev/null 2>&1 &
bench_pids+=($!)
wait_for 90 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"'

# The launcher runs from a folder of its own with the engine beside it: a wrapper that logs each command line
# (so that a benchmark can wait for a search to reach the engine) and runs the stand-in. The times file gets a line
# a run once it has ended: start and end in µs since the epoch, then the arguments. The wrapper is a small program
# (engine_clock.c), whose own start costs the run next to nothing.
mkdir -p "$scratch/app" "$HOME/notes"
cp "$bench_desktop" "$scratch/app/varlo-desktop"
engine_log="$scratch/engine.log"
engine_times="$scratch/engine.times"
: >"$engine_log"
: >"$engine_times"
cp "$bench_engine_clock" "$scratch/app/varlo"
export VARLO_BENCH_ENGINE="$bench_standin" VARLO_BENCH_ENGINE_LOG="$engine_log" VARLO_BENCH_ENGINE_TIMES="$engine_times"
for i in $(seq 1 300); do
  printf 'note %d about alpha, beta and gamma\n' "$i" >"$HOME/notes/note$i.txt"
done
"$bench_standin" index add-path "$HOME/notes" >/dev/null
"$bench_standin" index sync >/dev/null

# A process and every process below it, the process first.
tree_pids() {
  local pids=("$1") i=0
  while ((i < ${#pids[@]})); do
    pids+=($(pgrep -P "${pids[i]}" || true))
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# Memory in kB of a process and all its descendants (WebKit's web and network processes): the proportional set
# size (PSS); with "private" the pages that no other process shares (USS); with "anonymous" the pages that the
# programs allocated (heaps, stacks, caches: no file behind them). PSS and USS both depend on what else runs:
# other WebKit programs on the machine map the same libraries, which makes PSS smaller and takes the shared
# library pages out of USS. The anonymous pages are the programs' own whatever else runs.
tree_pss() {
  local total=0 kb p
  local fields='/^Pss:/ {s += $2}'
  [ "${2:-}" = private ] && fields='/^Private_(Clean|Dirty):/ {s += $2}'
  [ "${2:-}" = anonymous ] && fields='/^Anonymous:/ {s += $2}'
  for p in $(tree_pids "$1"); do
    kb=$(awk "$fields END {print s + 0}" "/proc/$p/smaps_rollup" 2>/dev/null || true)
    total=$((total + ${kb:-0}))
  done
  echo "$total"
}

# The number of web processes below a process.
web_processes() {
  local n=0 p
  for p in $(pgrep -P "$1" || true); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "WebKitWebProces" ] && n=$((n + 1))
  done
  echo "$n"
}

# The X window of a process that is mapped and viewable, by its title.
viewable_window() {
  local id
  for id in $(xdotool search --all --pid "$1" --name "$2" 2>/dev/null); do
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' && { echo "$id"; return 0; }
  done
  return 1
}
