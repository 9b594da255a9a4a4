#!/usr/bin/env bash
# Memory of the whole launcher (its process and WebKit's processes below it) under a private Xvfb desktop, with
# the stand-in engine: at start, after the first show of the panel, after 100 shows and hides, and after 100, 200
# and 300 searches typed into the panel; beside a one-window WebKitGTK hello world started the same way, whose
# window is like the panel's and which paints the same way.
#
#   bench/desktop/memory.sh [build folder]      (default: build)
#
# Figures are summed over the process tree, each read once it has settled, so that a page still painting is not
# caught half-way: the proportional set size (PSS), the private pages (USS) and the anonymous pages (what the
# programs allocated). PSS and USS shrink when other WebKit programs run on the machine (they share its
# libraries); the anonymous pages compare the same whatever else runs.
# At the end, the USS and anonymous pages of each process on its own (the launcher's, the web process, the network
# process) beside the two-window hello's, to tell which of them a difference lives in.
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=session.sh
source "$here/session.sh" "${1:-build}"

# Reads the tree's PSS once two readings a second apart differ by less than 1 MB (at most 10 s), and prints it
# with the tree's USS and anonymous pages read at the same moment.
settled_pss() {
  local before after tries=0
  before=$(tree_pss "$1")
  while :; do
    sleep 1
    after=$(tree_pss "$1")
    tries=$((tries + 1))
    if (( (after > before ? after - before : before - after) < 1024 || tries >= 10 )); then
      echo "$after $(tree_pss "$1" private) $(tree_pss "$1" anonymous)"
      return
    fi
    before=$after
  done
}

mb() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# The USS and anonymous pages in kB of each process of the tree on its own: "main", "web" (the web processes
# together) and "network", in that order on one line, to tell which process a difference lives in.
by_process() {
  local p kind
  declare -A uss=([main]=0 [web]=0 [network]=0) anon=([main]=0 [web]=0 [network]=0)
  for p in $(tree_pids "$1"); do
    case "$(cat "/proc/$p/comm" 2>/dev/null)" in
      WebKitWebProces) kind=web ;;
      WebKitNetworkPr) kind=network ;;
      *) [ "$p" = "$1" ] && kind=main || continue ;;
    esac
    read -r u a < <(awk '/^Private_(Clean|Dirty):/ {u += $2} /^Anonymous:/ {a += $2} END {print u + 0, a + 0}' \
      "/proc/$p/smaps_rollup" 2>/dev/null || echo 0 0)
    uss[$kind]=$((uss[$kind] + u))
    anon[$kind]=$((anon[$kind] + a))
  done
  echo "${uss[main]} ${anon[main]} ${uss[web]} ${anon[web]} ${uss[network]} ${anon[network]}"
}

# The peer: a window like the panel's, painting on the CPU as the launcher does, measured once shown (the column
# "x hello" divides by it); the same with a hidden second window whose page shares the web process, as the
# launcher's settings window does (the launcher makes both windows at start, the hello only the one); and, for
# reference, a plain window as WebKitGTK paints by default.
hello_run() {
  "$bench_hello" "$@" >"$scratch/hello.out" 2>"$scratch/hello.err" &
  local hello=$!
  bench_pids+=("$hello")
  wait_for 60 grep -q '^ready$' "$scratch/hello.out"
  if [[ " $* " == *" --panel "* ]]; then
    xdotool key --clearmodifiers super+shift+f
    wait_for 30 viewable_window "$hello" '^hello$' >/dev/null
  fi
  settled_pss "$hello"
  by_process "$hello" >"$scratch/hello.split"
  kill "$hello"
  wait "$hello" 2>/dev/null || true
}
hello_pss=$(hello_run --software --panel)
hello_two_pss=$(hello_run --software --panel --second-window)
hello_two_split=$(cat "$scratch/hello.split")
hello_default_pss=$(hello_run)

# The launcher: started when both pages have loaded (the panel's page asks for the recent files at load).
"$scratch/app/varlo-desktop" >"$scratch/app.log" 2>&1 &
app=$!
bench_pids+=("$app")
wait_for 60 grep -q '^search  --json --limit 20$' "$engine_log"
start_pss=$(settled_pss "$app")

panel_shown() { viewable_window "$app" '^varlo$' >/dev/null; }
panel_hidden() { ! panel_shown; }
toggle() { xdotool key --clearmodifiers super+shift+f; }

toggle
wait_for 30 panel_shown
first_show_pss=$(settled_pss "$app")
first_show_split=$(by_process "$app")
toggle
wait_for 30 panel_hidden

for _ in $(seq 1 100); do
  toggle
  wait_for 30 panel_shown
  toggle
  wait_for 30 panel_hidden
done
shows_pss=$(settled_pss "$app")

# Searches: the query field takes the keys once the panel has the focus; a click into the field makes sure.
toggle
wait_for 30 panel_shown
win=$(viewable_window "$app" '^varlo$')
eval "$(xdotool getwindowgeometry --shell "$win")"
xdotool mousemove --window "$win" 120 28 click 1
searches=0
search() {
  local q="note$1"
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$q"
  wait_for 30 grep -q "^search $q --json --limit 30 --no-semantic\$" "$engine_log"
  searches=$((searches + 1))
}
for i in $(seq 1 100); do search "$i"; done
searches_100_pss=$(settled_pss "$app")
searches_100_split=$(by_process "$app")
# From the 100th search to the 200th, the tree is also read after every 5th: what the garbage collector has not
# yet collected rises and falls by a few MB over tens of searches, and another program's WebKit that starts or
# ends moves PSS and USS by tens of MB, so two readings alone say little of what stays. The trend is the median
# of the slopes between every two of the readings (which a few outliers do not move), per 100 searches.
samples="$scratch/growth"
: >"$samples"
for i in $(seq 101 200); do
  search "$i"
  if ((i % 5 == 0 && i < 200)); then
    echo "$i $(tree_pss "$app") $(tree_pss "$app" private) $(tree_pss "$app" anonymous)" >>"$samples"
  fi
done
searches_200_pss=$(settled_pss "$app")
searches_200_split=$(by_process "$app")
# A further 100, to tell what stays from what the collectors give back later.
for i in $(seq 201 300); do search "$i"; done
searches_300_pss=$(settled_pss "$app")
web=$(web_processes "$app")

printf '%-42s %10s %8s %10s %8s %10s %8s\n' "" "PSS (MB)" "x hello" "USS (MB)" "x hello" "anon (MB)" "x hello"
read -r hello_p hello_u hello_a <<<"$hello_pss"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {
  local p u a
  read -r p u a <<<"$2"
  printf '%-42s %10s %8s %10s %8s %10s %8s\n' "$1" "$(mb "$p")" "$(ratio "$p" "$hello_p")" "$(mb "$u")" \
    "$(ratio "$u" "$hello_u")" "$(mb "$a")" "$(ratio "$a" "$hello_a")"
}
row "hello, a panel-like window, CPU painting" "$hello_pss"
row "hello, the same and a hidden second window" "$hello_two_pss"
row "hello, a plain window, default painting" "$hello_default_pss"
row "varlo-desktop at start" "$start_pss"
row "after the first show" "$first_show_pss"
row "after 100 shows and hides" "$shows_pss"
row "after 100 searches" "$searches_100_pss"
row "after 200 searches" "$searches_200_pss"
row "after 300 searches" "$searches_300_pss"
read -r p100 u100 a100 <<<"$searches_100_pss"
read -r p200 u200 a200 <<<"$searches_200_pss"
echo "growth from the 100th to the 200th search: PSS $(mb $((p200 - p100))) MB, USS $(mb $((u200 - u100))) MB," \
  "anonymous $(mb $((a200 - a100))) MB"
{
  echo "100 $searches_100_pss"
  cat "$samples"
  echo "200 $searches_200_pss"
} | awk '
  { n++; x[n] = $1; for (c = 2; c <= 4; c++) y[c, n] = $c }
  function trend(c,   i, j, k, m, s, t) {
    m = 0
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) s[++m] = (y[c, j] - y[c, i]) / (x[j] - x[i])
    for (i = 2; i <= m; i++) { t = s[i]; for (k = i - 1; k >= 1 && s[k] > t; k--) s[k + 1] = s[k]; s[k + 1] = t }
    t = (m % 2) ? s[(m + 1) / 2] : (s[m / 2] + s[m / 2 + 1]) / 2
    return sprintf("%.1f", t * 100 / 1024)
  }
  END {
    printf "trend from the 100th to the 200th search (%d readings), per 100 searches:", n
    printf " PSS %s MB, USS %s MB, anonymous %s MB\n", trend(2), trend(3), trend(4)
  }'
read -r two_p two_u two_a <<<"$hello_two_pss"
read -r shown_p shown_u shown_a <<<"$first_show_pss"
# What the launcher shows beyond a hello that makes as many windows and pages: its pages' own cost.
echo "after the first show, x the hello with two windows: PSS $(ratio "$shown_p" "$two_p")," \
  "USS $(ratio "$shown_u" "$two_u"), anonymous $(ratio "$shown_a" "$two_a")"
split_row() {
  local mu ma wu wa nu na
  read -r mu ma wu wa nu na <<<"$2"
  printf '%-42s %10s %10s %10s %10s %10s %10s\n' "$1" "$(mb "$mu")" "$(mb "$ma")" "$(mb "$wu")" "$(mb "$wa")" \
    "$(mb "$nu")" "$(mb "$na")"
}
printf '%-42s %21s %21s %21s\n' "by process, USS and anonymous (MB)" "main" "web" "network"
split_row "hello with two windows, shown" "$hello_two_split"
split_row "varlo-desktop after the first show" "$first_show_split"
split_row "after 100 searches" "$searches_100_split"
split_row "after 200 searches" "$searches_200_split"
echo "web processes: $web; searches that reached the engine: $searches"
