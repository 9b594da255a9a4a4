#!/usr/bin/env bash
# The panel's cost as a person meets it, under a private Xvfb desktop with the stand-in engine, beside a WebKitGTK
# hello whose window is like the panel's and which paints the same way (on the CPU; `hello_webview --software
# --panel`): the hot key to the panel drawn (the first show, and the later ones), the hot key to the panel hidden,
# the CPU time and page faults a second of the panel shown and idle, a key typed into the field to its character
# drawn (what a small change of the page costs until the screen shows it, in either program), and the last key
# typed to the first row of the answer drawn, split into its parts (the wait until the engine starts, the engine's
# run, the rest).
# "Drawn" is read off the screen: the first damage report after which the window shows what it settles on.
# Rounds of the two programs alternate; the figures are medians. The idle figures are taken once the window has
# been shown for a while (PANEL_IDLE_SETTLE seconds, 20 unless set): in its first seconds the launcher is still
# collecting what loading its two pages left behind, which is start-up's cost (startup.sh), not the idle panel's.
#
#   bench/desktop/panel.sh [build folder] [rounds] [compositor]      (defaults: build, 3; "xcompmgr" runs one)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=session.sh
source "$here/session.sh" "${1:-build}"
rounds=${2:-3}
if [ "${3:-}" = xcompmgr ]; then
  xcompmgr >/dev/null 2>&1 &
  bench_pids+=($!)
  wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1'
  sleep 1
fi
idle_seconds=10
idle_settle=${PANEL_IDLE_SETTLE:-20}
debounce_ms=200

# CPU ticks (user + system) and page faults (minor + major) of a process and its descendants, as they stand.
tree_stat() {
  local pids=("$1") i=0 p
  while ((i < ${#pids[@]})); do
    pids+=($(pgrep -P "${pids[i]}" || true))
    i=$((i + 1))
  done
  for p in "${pids[@]}"; do
    # Fields 10, 12, 14 and 15 of /proc/<pid>/stat, counted after the command name's closing parenthesis.
    sed 's/^.*) //' "/proc/$p/stat" 2>/dev/null || true
  done | awk '{ cpu += $12 + $13; faults += $8 + $10 } END { print cpu + 0, faults + 0 }'
}

# CPU ms and page faults a second of a process tree over the idle span.
idle_rate() {
  local c0 f0 c1 f1
  read -r c0 f0 <<<"$(tree_stat "$1")"
  sleep "$idle_seconds"
  read -r c1 f1 <<<"$(tree_stat "$1")"
  awk -v c="$((c1 - c0))" -v f="$((f1 - f0))" -v hz="$(getconf CLK_TCK)" -v s="$idle_seconds" \
    'BEGIN { printf "%.1f %.1f\n", c * 1000 / hz / s, f / s }'
}

shown() { viewable_window "$1" "$2" >/dev/null; }

# Shows and hides the window <rounds> times, then shows it and measures it idle; appends to the named files.
measure_window() {
  local pid=$1 title=$2 tag=$3 line first=1
  # The pointer where the window's field shows: over a row, the row would fade into its hover colour, and off
  # the window, WebKitGTK draws no caret in the focused field.
  xdotool mousemove 660 168
  "$bench_probe" show "$title" 4 >"$scratch/probe.out"
  while read -r _ s _ h; do
    if ((first)); then echo "$s" >>"$scratch/${tag}_first"; first=0; else echo "$s" >>"$scratch/${tag}_show"; fi
    echo "$h" >>"$scratch/${tag}_hide"
  done <"$scratch/probe.out"
  xdotool key --clearmodifiers super+shift+f
  wait_for 30 shown "$pid" "$title"
  sleep "$idle_settle"
  read -r line <<<"$(idle_rate "$pid")"
  echo "${line% *}" >>"$scratch/${tag}_cpu"
  echo "${line#* }" >>"$scratch/${tag}_faults"
  # Both fields lie 16 px in from the left edge and 12 px down from the top edge. A shift press first: a web view
  # that was hidden while the hot key's modifiers were on their way passes the first key press after it on to
  # its window, where the hello loses it (the launcher gives it back to the page).
  xdotool key --clearmodifiers shift
  sleep 0.3
  read -r _ _ _ drawn <<<"$("$bench_probe" type "$title" x 16 10 300 34)"
  [ "${drawn%.*}" != -1 ] && echo "$drawn" >>"$scratch/${tag}_key"
  xdotool key --clearmodifiers BackSpace
  sleep 1
}

# Types queries into the shown panel and splits the time from the last key to the first row drawn.
queries=(note12 note27 note35 note48 note53 note61 note74 note89)
measure_typing() {
  local pid=$1 win q key drawn start end
  win=$(viewable_window "$pid" '^varlo$')
  xdotool mousemove --window "$win" 120 28 click 1
  sleep 1
  for q in "${queries[@]}"; do
    read -r _ key _ drawn <<<"$("$bench_probe" type varlo "$q" 40 62 260 40)"
    line=$(grep " search $q --json --limit 30 --no-semantic\$" "$engine_times" | tail -n 1 || true)
    if [ -n "$line" ] && [ "${drawn%.*}" != -1 ]; then
      read -r start end _ <<<"$line"
      echo "$drawn" >>"$scratch/row_drawn"
      start=$(awk -v t="$start" 'BEGIN { printf "%.3f", t / 1000 }')
      end=$(awk -v t="$end" 'BEGIN { printf "%.3f", t / 1000 }')
      awk -v s="$start" -v k="$key" 'BEGIN { printf "%.1f\n", s - k }' >>"$scratch/row_to_engine"
      awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f\n", e - s }' >>"$scratch/row_engine"
      awk -v e="$end" -v k="$key" -v d="$drawn" 'BEGIN { printf "%.1f\n", k + d - e }' >>"$scratch/row_after_engine"
      awk -v s="$start" -v e="$end" -v k="$key" -v d="$drawn" -v b="$debounce_ms" \
        'BEGIN { printf "%.1f\n", d - b - (e - s) }' >>"$scratch/row_over"
    fi
    # Back to the recent files, settled, before the next query is typed.
    : >"$engine_log"
    xdotool key --clearmodifiers ctrl+a BackSpace
    wait_for 30 grep -q '^search  --json --limit 20$' "$engine_log"
    sleep 1.5
  done
}

for round in $(seq 1 "$rounds"); do
  "$bench_hello" --software --panel >"$scratch/hello.out" 2>"$scratch/hello.err" &
  hello=$!
  bench_pids+=("$hello")
  wait_for 60 grep -q '^ready$' "$scratch/hello.out"
  sleep 1
  measure_window "$hello" hello hello
  kill "$hello"
  wait "$hello" 2>/dev/null || true

  : >"$engine_log"
  "$scratch/app/varlo-desktop" >"$scratch/app.log" 2>&1 &
  app=$!
  bench_pids+=("$app")
  wait_for 60 grep -q '^search  --json --limit 20$' "$engine_log"
  sleep 1
  measure_window "$app" varlo app
  measure_typing "$app"
  kill "$app"
  wait "$app" 2>/dev/null || true
done

median() { grep -v '^$' | sort -n | awk '{ v[NR] = $1 } END { if (!NR) { print "-"; exit } print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m() { if [ -f "$scratch/$1" ]; then median <"$scratch/$1"; else echo -; fi; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b + 0 == 0) print "-"; else printf "%.2f", a / b }'; }
row() { printf '%-44s %10s %10s %8s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds; ${3:-no compositor}; idle after ${idle_settle} s shown"
printf '%-44s %10s %10s %8s\n' "median" "varlo" "hello" "x hello"
row "hot key to the panel drawn, first show (ms)" "$(m app_first)" "$(m hello_first)"
row "hot key to the panel drawn, later shows (ms)" "$(m app_show)" "$(m hello_show)"
row "hot key to the panel hidden (ms)" "$(m app_hide)" "$(m hello_hide)"
row "shown and idle: CPU ms a second" "$(m app_cpu)" "$(m hello_cpu)"
row "shown and idle: page faults a second" "$(m app_faults)" "$(m hello_faults)"
row "a key to its character drawn (ms)" "$(m app_key)" "$(m hello_key)"
echo "last key to the first row drawn, median of $(grep -c . "$scratch/row_drawn" 2>/dev/null || echo 0) queries (ms):"
printf '  %-42s %10s\n' "in all" "$(m row_drawn)" "last key to the engine's start" "$(m row_to_engine)" \
  "the engine's run" "$(m row_engine)" "the engine's end to the row drawn" "$(m row_after_engine)" \
  "beyond the ${debounce_ms} ms pause and the engine's run" "$(m row_over)"
