#!/usr/bin/env bash
# Start-up of the whole launcher under a private Xvfb desktop, with the stand-in engine: the time from exec to its
# tray item on the session bus and to the panel's page loaded (its first call to the engine, made when the page
# has started), and the CPU time that the launcher and WebKit's processes below it spend in their first 3 s;
# beside a one-window WebKitGTK hello world (exec to its page loaded, and its CPU in the first 3 s). Rounds of
# the two alternate; the figures are medians.
#
#   bench/desktop/startup.sh [build folder] [rounds]      (defaults: build, 5)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=session.sh
source "$here/session.sh" "${1:-build}"
rounds=${2:-5}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# CPU seconds (user + system) of a process and its descendants, as they stand.
tree_cpu() {
  local pids=("$1") i=0 ticks=0 t
  while ((i < ${#pids[@]})); do
    pids+=($(pgrep -P "${pids[i]}" || true))
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    # Fields 14 and 15 of /proc/<pid>/stat, counted after the command name's closing parenthesis.
    t=$(sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null | awk '{print $12 + $13}' || true)
    ticks=$((ticks + ${t:-0}))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

tray_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null | grep -q "org.kde.StatusNotifierItem-$1-"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$scratch/app_tray" ; : >"$scratch/app_page" ; : >"$scratch/app_cpu"
: >"$scratch/hello_page" ; : >"$scratch/hello_cpu"
for round in $(seq 1 "$rounds"); do
  : >"$engine_log"
  start=$(now_ms)
  "$scratch/app/varlo-desktop" >"$scratch/app.log" 2>&1 &
  app=$!
  bench_pids+=("$app")
  tray=""
  page=""
  until [ -n "$tray" ] && [ -n "$page" ]; do
    if [ -z "$tray" ] && tray_on_bus "$app"; then tray=$(($(now_ms) - start)); fi
    if [ -z "$page" ] && grep -q '^search  --json --limit 20$' "$engine_log"; then page=$(($(now_ms) - start)); fi
    (($(now_ms) - start < 60000)) || { echo "the launcher did not start in 60 s" >&2; exit 1; }
    sleep 0.01
  done
  # CPU of the first 3 s from exec.
  while (($(now_ms) - start < 3000)); do sleep 0.01; done
  echo "$tray" >>"$scratch/app_tray"
  echo "$page" >>"$scratch/app_page"
  tree_cpu "$app" >>"$scratch/app_cpu"
  echo >>"$scratch/app_cpu"
  kill "$app"
  wait "$app" 2>/dev/null || true

  : >"$scratch/hello.out"
  start=$(now_ms)
  "$bench_hello" >"$scratch/hello.out" 2>/dev/null &
  hello=$!
  bench_pids+=("$hello")
  until grep -q '^ready$' "$scratch/hello.out"; do
    (($(now_ms) - start < 60000)) || { echo "the hello world did not start in 60 s" >&2; exit 1; }
    sleep 0.01
  done
  echo $(($(now_ms) - start)) >>"$scratch/hello_page"
  while (($(now_ms) - start < 3000)); do sleep 0.01; done
  tree_cpu "$hello" >>"$scratch/hello_cpu"
  echo >>"$scratch/hello_cpu"
  kill "$hello"
  wait "$hello" 2>/dev/null || true
done

m() { grep -v '^$' "$scratch/$1" | median; }
printf '%-40s %10s %10s\n' "median of $rounds rounds" "varlo" "hello"
printf '%-40s %10s %10s\n' "exec to tray item on the bus (ms)" "$(m app_tray)" "-"
printf '%-40s %10s %10s\n' "exec to page loaded (ms)" "$(m app_page)" "$(m hello_page)"
printf '%-40s %10s %10s\n' "CPU seconds in the first 3 s" "$(m app_cpu)" "$(m hello_cpu)"
