#!/usr/bin/env bash
# Runs a program the way a person asks it what it is. "--help" and "--version" are answered at
# once on standard output with exit code 0, and nothing else happens: the run has no display, a
# runtime folder of its own and an input that never ends, so a program that opened a window,
# looked for a running copy or read its input would fail or hang. An unknown option is an error
# that names it (exit code 2, nothing on standard output), and so is a document name that starts
# with "-" given before "--". An answer that cannot be written is an error (exit code 1).
# Usage: answers_test.sh <program> <its name> <version>
set -euo pipefail

program=$1 name=$2 version=$3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnel-answers-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $name $*"; failures=$((failures + 1)); }

mkdir -m 700 "$scratch/runtime" "$scratch/config" "$scratch/data"
# Held open for writing by this script, the pipe never reaches its end.
mkfifo "$scratch/input"
exec 3<>"$scratch/input"

run() {  # <arguments...>: sets status, and leaves the output in $scratch/out and $scratch/err
  status=0
  (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch/runtime" \
     XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
     timeout 20 "$program" "$@" <&3 >"$scratch/out" 2>"$scratch/err") || status=$?
}

run --help
[ "$status" = 0 ] || fail "--help: exit code $status: $(cat "$scratch/err")"
head -1 "$scratch/out" | grep -q "^Usage: $name" || fail "--help printed: $(cat "$scratch/out")"
[ ! -s "$scratch/err" ] || fail "--help wrote to standard error: $(cat "$scratch/err")"

run --version
[ "$status" = 0 ] || fail "--version: exit code $status: $(cat "$scratch/err")"
[ "$(cat "$scratch/out")" = "$name (Corvalent Varnel) $version" ] ||
  fail "--version printed: $(cat "$scratch/out")"

# An answer that cannot be written is a failure that says so: on a full device (a node of the
# system's "full" device made here, so that nothing of the machine's is written to) and into a
# pipe whose reader has gone before the program starts.
if mknod "$scratch/full" c 1 7 2>/dev/null; then
  for option in --help --version; do
    status=0
    (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch/runtime" \
       XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
       timeout 20 "$program" "$option" <&3 >"$scratch/full" 2>"$scratch/err") || status=$?
    [ "$status" = 1 ] || fail "$option to a full device: exit code $status"
    grep -qxF "$name: cannot write to standard output: No space left on device (os error 28)" \
      "$scratch/err" || fail "$option to a full device wrote to standard error: $(cat "$scratch/err")"
  done
else
  echo "no full device without root (mknod): that case is left out"
fi
for option in --help --version; do
  status=0
  (cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$scratch/runtime" \
     XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
     /usr/bin/python3 -c '
import os, subprocess, sys
read_end, write_end = os.pipe()
os.close(read_end)
sys.exit(subprocess.run(sys.argv[1:], stdout=write_end, timeout=20).returncode)' \
     "$program" "$option" <&3 2>"$scratch/err") || status=$?
  [ "$status" = 1 ] || fail "$option into a closed pipe: exit code $status"
  grep -qxF "$name: cannot write to standard output: Broken pipe (os error 32)" "$scratch/err" ||
    fail "$option into a closed pipe wrote to standard error: $(cat "$scratch/err")"
done

for option in --bogus -x.pdf; do
  run "$option"
  [ "$status" = 2 ] || fail "$option: exit code $status"
  grep -qF "$name: unknown option '$option'" "$scratch/err" ||
    fail "$option: the error does not name it: $(cat "$scratch/err")"
  [ ! -s "$scratch/out" ] || fail "$option printed: $(cat "$scratch/out")"
done

left=$(find "$scratch/runtime" "$scratch/config" "$scratch/data" -mindepth 1)
[ -z "$left" ] || fail "left files behind: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
