#!/bin/sh
# Peak memory and time of boardctl's trace commands on a large trace and a large capture:
#   bench/reader_figures.sh BOARDCTL DIR
# DIR holds big-trace.txt, big-capture.pcapng and many-runs.txt (bench/make_reader_inputs.py DIR
# makes them).
# Each command's output goes to /dev/null; --pcap writes DIR/out-<input>.pcapng, and the last line
# compares the trace with the capture made of it.
set -eu
boardctl=$1
dir=$2
measure() {
    what=$1
    shift
    /usr/bin/time -f '%M %e %x' -o "$dir/time.txt" "$boardctl" "$@" >/dev/null 2>"$dir/stderr.txt" || true
    # GNU time puts "Command exited with non-zero status N" before its own line.
    tail -n 1 "$dir/time.txt" | {
        read -r kilobytes seconds code
        printf '%-44s max RSS %7d KB  %6.2f s  exit %s\n' "$what" "$kilobytes" "$seconds" "$code"
    }
}
for input in big-trace.txt big-capture.pcapng; do
    size=$(wc -c <"$dir/$input")
    echo "$input ($size bytes)"
    measure "  trace" trace "$dir/$input"
    measure "  --json trace" --json trace "$dir/$input"
    measure "  trace --pcap" trace "$dir/$input" --pcap "$dir/out-$input.pcapng"
done
measure "trace diff (the trace and its capture)" trace diff "$dir/big-trace.txt" "$dir/out-big-trace.txt.pcapng"
measure "trace of 30000 runs, each a process" trace "$dir/many-runs.txt"
rm -f "$dir/time.txt" "$dir/stderr.txt" "$dir"/out-*.pcapng
