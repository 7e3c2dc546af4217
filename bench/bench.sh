#!/usr/bin/env bash
# Measures the bridge side by side with what a user could use instead, and with no relay at all:
#
#   bridge  velmor-bridge, spawned with pipes as a browser spawns it
#   socat   socat STDIO UNIX-CONNECT:<socket>, a plain byte relay spawned the same way
#   direct  velmor-loadgen talking frames to the echo app's socket itself: this machine's limit
#
# and, for throughput, the bridge built with its host pipes left at the system's 64 KiB and with
# them widened to 1 MiB, beside the shipped 256 KiB: what widening buys, and what more would.
#
# all against velmor-companion echoing every frame. The configurations take turns round by round
# (bridge socat direct, bridge socat direct, ...), so that a busy machine slows all of them
# alike, and every figure is the median of the rounds. Then the codec's micro-benchmarks run.
# Prints the tables and writes them to docs/benchmarks.md.
#
#   bench/bench.sh BUILD_DIR        (make bench builds BUILD_DIR and calls this)
#
# BENCH_ROUNDS (default 7, at least 3) sets the number of rounds; BENCH_OUT the file written.
set -euo pipefail

build=$(cd "${1:?usage: bench/bench.sh BUILD_DIR}" && pwd)
benchmarks=$build/bench
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${BENCH_ROUNDS:-7}
out=${BENCH_OUT:-$root/docs/benchmarks.md}
[ "$rounds" -ge 3 ] || { echo "bench: BENCH_ROUNDS must be at least 3" >&2; exit 2; }
for program in "$build/velmor-bridge" "$build/velmor-companion" "$benchmarks/velmor-loadgen" \
  "$benchmarks/velmor-bridge-pipes-0" "$benchmarks/velmor-bridge-pipes-1048576" \
  "$benchmarks/velmor-codec-bench"; do
  [ -x "$program" ] || { echo "bench: $program is missing" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "bench: socat is missing (scripts/install-deps.sh bench)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/velmor-bench.XXXXXX")
companion=""
cleanup() {
  if [ -n "$companion" ]; then
    kill "$companion" 2>/dev/null || true
    wait "$companion" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The bridge finds the socket under XDG_DATA_HOME, as it would on a user's machine.
export XDG_DATA_HOME=$work/data
socket=$XDG_DATA_HOME/Velmor/bridge.sock
"$build/velmor-companion" --socket "$socket" >"$work/companion.out" 2>"$work/companion.err" &
companion=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/companion.out" && break
  sleep 0.05
done
grep -q "listening on" "$work/companion.out" || { echo "bench: the echo app did not start" >&2; exit 1; }

configs() {
  case "$1" in
    throughput) echo "bridge pipes-64k pipes-1m socat direct" ;;
    *) echo "bridge socat direct" ;;
  esac
}
target() {
  case "$1" in
    bridge) echo "-- $build/velmor-bridge" ;;
    pipes-64k) echo "-- $benchmarks/velmor-bridge-pipes-0" ;;
    pipes-1m) echo "-- $benchmarks/velmor-bridge-pipes-1048576" ;;
    socat) echo "-- socat STDIO UNIX-CONNECT:$socket" ;;
    direct) echo "--socket $socket" ;;
  esac
}
# Frames per run: enough for each configuration to run for a good fraction of a second.
count() {
  case "$1:$2" in
    throughput:*) echo 256 ;;
    latency:*) echo 20000 ;;
    rate:bridge) echo 200000 ;;
    rate:socat) echo 2000000 ;;
    rate:direct) echo 5000000 ;;
    start:*) echo 30 ;;
  esac
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
load_before=$(load)
echo "bench: $rounds rounds of throughput, latency, rate and start-up; load average $load_before"
results=$work/results
: >"$results"
for round in $(seq "$rounds"); do
  for metric in throughput latency rate start; do
    for config in $(configs "$metric"); do
      # shellcheck disable=SC2046 # the target is words on purpose
      if ! line=$("$benchmarks/velmor-loadgen" "$metric" --count "$(count "$metric" "$config")" \
                    $(target "$config") 2>"$work/stderr"); then
        echo "bench: $metric through $config failed:" >&2
        cat "$work/stderr" >&2
        exit 1
      fi
      # A relay has nothing to say on a good run; anything it says is worth a look.
      if [ -s "$work/stderr" ]; then
        echo "bench: $metric through $config wrote to standard error:" >&2
        cat "$work/stderr" >&2
        exit 1
      fi
      echo "round $round: $metric $config $line" | tee -a "$work/rounds"
      for pair in $line; do echo "$config $metric ${pair%%=*} ${pair#*=}" >>"$results"; done
    done
  done
done
load_after=$(load)

echo "bench: codec micro-benchmarks"
"$benchmarks/velmor-codec-bench" --benchmark_min_time=0.3 --benchmark_out="$work/codec.csv" \
  --benchmark_out_format=csv >/dev/null 2>"$work/codec.err" || { cat "$work/codec.err" >&2; exit 1; }

# The relay table: medians over the rounds, ratios, and the goals this run met.
relay_table() {
  awk '
    { v[$1 "." $2 "." $3] = v[$1 "." $2 "." $3] " " $4 }
    function median(config, name,    list, n, i, j, t) {
      n = split(v[config "." name], list, " ")
      if (n == 0) return ""
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (list[j] + 0 < list[i] + 0) { t = list[i]; list[i] = list[j]; list[j] = t }
      return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    function show(x, digits) { return x == "" ? "-" : sprintf("%." digits "f", x) }
    function ratio(a, b) { return (a == "" || b == "" || b == 0) ? "-" : sprintf("%.2fx", a / b) }
    function row(label, name, digits, scale,    b, s, d) {
      b = median("bridge", name); s = median("socat", name); d = median("direct", name)
      if (scale) { if (b != "") b /= scale; if (s != "") s /= scale; if (d != "") d /= scale }
      m[name] = b; ms[name] = s; md[name] = d
      printf "| %s | %s | %s | %s | %s | %s |\n", label, show(b, digits), show(s, digits), show(d, digits), ratio(b, s), ratio(b, d)
    }
    function goal(label, ok) { printf "| %s | %s |\n", label, ok ? "met" : "not met" }
    END {
      print "| metric | velmor-bridge | socat | direct | bridge/socat | bridge/direct |"
      print "| --- | ---: | ---: | ---: | ---: | ---: |"
      row("(a) throughput, 1 MiB frames, pipelined (MiB/s)", "throughput.mib_per_s", 0)
      row("(b) latency, 64-byte frames, p50 (µs)", "latency.p50_us", 1)
      row("(b) latency, 64-byte frames, p99 (µs)", "latency.p99_us", 1)
      row("(c) rate, 64-byte frames, pipelined (frames/s)", "rate.frames_per_s", 0)
      row("(d) cold start to first echo (ms)", "start.median_ms", 2)
      row("(e) peak resident memory of the relay during (a) (MiB)", "throughput.peak_rss_kib", 1, 1024)
      print ""
      print "| goal | this run |"
      print "| --- | --- |"
      t = "throughput.mib_per_s"
      goal("(a) at least 0.45x direct and at least 5x socat", m[t] >= 0.45 * md[t] && m[t] >= 5 * ms[t])
      goal("(b) p50 no slower than socat", m["latency.p50_us"] <= ms["latency.p50_us"])
      goal("(c) at least 0.15x socat", m["rate.frames_per_s"] >= 0.15 * ms["rate.frames_per_s"])
      goal("(d) at most 0.1x socat", m["start.median_ms"] <= 0.1 * ms["start.median_ms"])
      goal("(e) at most 6 MiB", m["throughput.peak_rss_kib"] <= 6)
    }' "$results"
}

# Throughput and peak memory with the host's pipes at each size, medians over the rounds.
pipe_table() {
  echo "| host pipes | throughput, 1 MiB frames (MiB/s) | vs 64 KiB | peak resident memory (MiB) |"
  echo "| --- | ---: | ---: | ---: |"
  awk '
    { v[$1 "." $2 "." $3] = v[$1 "." $2 "." $3] " " $4 }
    function median(key,    list, n, i, j, t) {
      n = split(v[key], list, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (list[j] + 0 < list[i] + 0) { t = list[i]; list[i] = list[j]; list[j] = t }
      return (n % 2) ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    function row(label, config,    t) {
      t = median(config ".throughput.mib_per_s")
      printf "| %s | %.0f | %.2fx | %.1f |\n", label, t, t / base, median(config ".throughput.peak_rss_kib") / 1024
    }
    END {
      base = median("pipes-64k.throughput.mib_per_s")
      row("64 KiB, not widened", "pipes-64k")
      row("256 KiB, as shipped", "bridge")
      row("1 MiB", "pipes-1m")
    }' "$results"
}

# The codec table, from Google Benchmark's CSV output.
codec_table() {
  echo "| benchmark | payload bytes | time per frame | bytes/s | allocations per frame |"
  echo "| --- | ---: | ---: | ---: | ---: |"
  awk -F, '/^"/ {
    gsub(/"/, "", $1); split($1, part, "/")
    unit = $5; gsub(/"/, "", unit)
    nanos = $3 * (unit == "ns" ? 1 : unit == "us" ? 1000 : unit == "ms" ? 1000000 : 1000000000)
    time = nanos < 1000 ? sprintf("%.1f ns", nanos) : sprintf("%.2f µs", nanos / 1000)
    rate = $6 >= 1073741824 ? sprintf("%.2f GiB/s", $6 / 1073741824) : sprintf("%.1f MiB/s", $6 / 1048576)
    printf "| %s | %s | %s | %s | %s |\n", part[1], part[2], time, rate, $11
  }' "$work/codec.csv"
}

machine() {
  local cpu kernel memory distro compiler
  cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
  kernel=$(uname -sr)
  memory=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
  distro=$( (. /etc/os-release && echo "$PRETTY_NAME") 2>/dev/null || echo unknown)
  compiler=$(c++ --version 2>/dev/null | head -1)
  echo "$cpu, $(nproc) cores, $memory; $distro; $kernel; $compiler; $(socat -V 2>/dev/null | awk '/socat version/ { print "socat " $3; exit }')"
}

report() {
  echo "# Benchmarks"
  echo
  echo "How fast the bridge relays and starts on one machine, beside socat and beside no relay at all."
  echo "Written by \`make bench\` (bench/bench.sh); run it again to replace this file."
  echo "[performance.md](performance.md) tells what is measured and what the bridge does for it."
  echo
  echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- Machine: $(machine)"
  echo "- Load average (1, 5, 15 min) before: $load_before; after: $load_after"
  echo "- $rounds rounds, the configurations taking turns within each; every figure is the median of the rounds."
  echo
  echo "## The bridge beside socat and beside no relay at all"
  echo
  echo "The host side is velmor-loadgen; the app side is velmor-companion echoing every frame."
  echo "velmor-bridge and socat are spawned with pipes for standard input and output, as a browser"
  echo "spawns a native host; direct is velmor-loadgen on the app's socket itself. Every echo is"
  echo "checked byte for byte. Throughput: 256 frames of 1 MiB per run, written and read at once."
  echo "Latency: 20000 round trips one at a time. Rate: 64-byte frames written 128 to a write and"
  echo "read at once. Cold start: 30 starts per round, from spawning the relay (or connecting) to the"
  echo "echo of its first frame, median. Peak memory: the relay's largest resident size (VmHWM)."
  echo
  relay_table
  echo
  echo "## Widening the host's pipes"
  echo
  echo "On Linux the bridge widens the pipes of its standard input and output to 256 KiB. Pipe room"
  echo "counts against the user's pipe allowance (/proc/sys/fs/pipe-user-pages-soft, 64 MiB by"
  echo "default), shared by every program of the user; past it, every new pipe of the user gets a"
  echo "page or two. The same bridge built with the pipes left at the system's 64 KiB, and with them"
  echo "widened to 1 MiB, took turns with it in the throughput runs above:"
  echo
  pipe_table
  echo
  echo "<details><summary>Every round</summary>"
  echo
  echo '```'
  cat "$work/rounds"
  echo '```'
  echo
  echo "</details>"
  echo
  echo "## One frame relayed (Google Benchmark: the relay's own readInto and writeAll on a reused buffer)"
  echo
  echo "Pipe to pipe, and from memory to memory with no system call, which weighs the codec alone."
  echo
  codec_table
}

report >"$work/report.md"
mkdir -p "$(dirname "$out")"
cp "$work/report.md" "$out"
echo
cat "$work/report.md"
echo
echo "bench: written to $out"
