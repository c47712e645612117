#!/bin/sh
# Dump filter throughput and memory.  Build first:
#   cmake -S . -B build -G Ninja -DVARNOK_BENCH=ON && ninja -C build dumpfilter_bench
# then: bench/dumpfilter.sh [build/bench/dumpfilter_bench] [size in MB, default 1024]
# Writes its files to $TMPDIR (default /tmp) and removes them at the end.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
prog=${1:-$here/../build/bench/dumpfilter_bench}
size=${2:-1024}
tmp=${TMPDIR:-/tmp}/dumpfilter-bench.$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT INT TERM

dump=$tmp/dump.sql
python3 "$here/gen_dump.py" "$dump" "$size"
bytes=$(stat -c %s "$dump")
cat "$dump" >/dev/null  # into the page cache

now() { date +%s.%N; }
rate() {  # label, seconds
  awk -v b="$bytes" -v s="$2" -v l="$1" 'BEGIN { printf "%-22s %8.2f s %9.1f MB/s\n", l, s, b / 1e6 / s }'
}
run() {  # label, command...
  label=$1; shift
  t0=$(now); "$@" <"$dump" >/dev/null; t1=$(now)
  secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
  rate "$label" "$secs"
  echo "$secs" >"$tmp/$label.secs"
}

echo "dump: $bytes bytes"
run cat cat
run sed-E env LC_ALL=C sed -E 's/DEFINER=`([^`]|``)*`@`([^`]|``)*`/DEFINER=CURRENT_USER/g'
run filter-mariadb "$prog"
run filter-mysql "$prog" --mysql
awk -v s="$(cat "$tmp/sed-E.secs")" -v f="$(cat "$tmp/filter-mariadb.secs")" \
  'BEGIN { printf "filter (MariaDB mode) is %.1fx sed -E\n", s / f }'

# Peak memory: a 100 MB single line against a small dump.
small=$tmp/small.sql
printf 'CREATE DEFINER=`a`@`b` VIEW v\n' >"$small"
big=$tmp/bigline.sql
{ printf 'CREATE DEFINER=`root`@`localhost` VIEW v AS SELECT '"'"; head -c 100000000 /dev/zero | tr '\0' x; printf "'"';\n'; } >"$big"
rss() { /usr/bin/time -f %M "$prog" <"$1" 2>&1 >/dev/null | tail -n 1; }
base=$(rss "$small")
peak=$(rss "$big")
echo "peak RSS: small dump $base KiB, 100 MB line $peak KiB, growth $((peak - base)) KiB"
