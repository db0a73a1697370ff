#!/usr/bin/env bash
# Checks the built Debian package without installing it: its files are exactly those of
# packaging/deb-files.txt with their modes and owners, its control data names the program's
# version and the libraries it needs, no file in it holds a path of the checkout or build folder
# it was made in (no build-tree RPATH, no test data), the licence files the EULA names are in it,
# its desktop entry is valid, and lintian finds no error.
# Usage: deb_contents_test.sh <package.deb> <source folder> <build folder>
set -euo pipefail

deb=$1 source_dir=$2 build_dir=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnel-deb-contents-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

[ -f "$deb" ] || { echo "FAILED: no package at $deb"; exit 1; }
echo "package: $deb ($(stat -c %s "$deb") bytes)"

# The file list: "<path> <mode> <owner>" per entry, "-> <target>" after a link; folders left out.
dpkg-deb --contents "$deb" |
  awk '$1 !~ /^d/ { path = $6; sub(/^\.\//, "/", path);
                    line = path " " $1 " " $2;
                    if ($7 == "->") line = line " -> " $8;
                    print line }' | LC_ALL=C sort > "$scratch/files.txt"
if ! diff -u "$here/deb-files.txt" "$scratch/files.txt"; then
  fail "the package's files differ from packaging/deb-files.txt (- expected, + in the package)"
fi

# Control data.
version=$(sed -n 's/.*kAppVersion = "\([0-9.]*\)".*/\1/p' "$source_dir/desktop/setup.h")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvalent-varnel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the program's is $version"
depends=$(field Depends)
echo "Depends: $depends"
needed=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")  # the package names alone
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libxlsxwriter4 libcurl4; do
  grep -qxF "$library" <<<"$needed" || fail "Depends does not name $library"
done

# What the package holds, unpacked.
root=$scratch/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/lib/corvalent-varnel
if grep -rlaF -e "$source_dir" -e "$build_dir" "$root" > "$scratch/paths.txt"; then
  fail "files that name the checkout or the build folder: $(tr '\n' ' ' < "$scratch/paths.txt")"
fi
for binary in "$program/varnel-desktop-app" "$program/varnel-mcp" "$program/resources/engine/llama-server" \
              "$program/resources/engine/libpdfium.so"; do
  if readelf --dynamic "$binary" | grep -Eq 'RPATH|RUNPATH'; then
    fail "$binary has a library search path: $(readelf --dynamic "$binary" | grep -E 'RPATH|RUNPATH')"
  fi
  file -b "$binary" | grep -q ', stripped' || fail "$binary is not stripped"
done
cmp -s "$root/usr/share/doc/corvalent-varnel/EULA.txt" "$here/EULA.txt" ||
  fail "the package's EULA.txt is not packaging/EULA.txt"
while read -r folder; do
  [ -n "$(ls -A "$root/usr/share/doc/corvalent-varnel/$folder" 2>/dev/null)" ] ||
    fail "EULA.txt names $folder, which the package does not fill"
done < <(sed -n 's/^ *Notices: \(third-party\/[^ ]*\)$/\1/p' "$here/EULA.txt")
desktop-file-validate "$root/usr/share/applications/com.corvalent.varnel.desktop" ||
  fail "the desktop entry is not valid"

# lintian: errors fail, everything it says is shown.
if ! lintian --fail-on error --display-info "$deb"; then
  fail "lintian reports errors"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
