# What the benchmark scripts measure with and how they sum it up, sourced by bench/run-bench.sh and
# bench/plasma-scene.sh. CPU figures are % of one core, from the scheduler's own account.
#
# The table's rows are lines "NAME RUN FIGURE..." in the file named by $results.

now() { date +%s.%N; }
# Nanoseconds on a CPU, summed over the process's threads alive now: the scheduler's own account,
# where utime + stime in /proc/PID/stat come in 10 ms steps, 0.05 % of a core over 20 s, as large
# as what a magnifier at rest costs in all. The programs measured keep their threads.
cpu() {
  local task run total=0
  for task in /proc/"$1"/task/*/schedstat; do
    read -r run _ 2>/dev/null <"$task" || continue
    total=$((total + run))
  done
  echo "$total"
}
# Context switches of the threads alive now.
switches() {
  cat /proc/"$1"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ {n += $2} END {print n + 0}'
}
peak_rss_kib() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status"; }
percent() { awk -v d="$1" -v s="$2" 'BEGIN {printf "%.3f", d / 1e9 / s * 100}'; }

median() {  # median NAME FIELD
  awk -v name="$1" -v field="$2" '$1 == name {print $field}' "$results" | sort -g |
    awk '{v[NR] = $1} END {if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}
each() {  # each NAME FIELD: every run's figure, lowest first, for the spread
  awk -v name="$1" -v field="$2" '$1 == name {print $field}' "$results" | sort -g | paste -sd ' ' | sed 's/ /, /g'
}
