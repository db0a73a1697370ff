#!/usr/bin/env bash
# Checks the built Debian package without installing it: its files are exactly those of
# packaging/deb-files.txt with their modes and owners, its control data names the program's
# version and the libraries it needs, no file in it holds a path of the checkout or build folder
# it was made in (no build-tree RPATH, no test data), its programs and libraries are stripped and
# hardened (hardening-check), the licence files the EULA names are in it and every text is
# UTF-8, its desktop entry, AppStream metadata and manual pages are valid, the unpacked programs
# name the package's version, and `lintian --pedantic` finds nothing beyond the overrides.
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
  if readelf --section-headers "$binary" | grep -qF ' .comment '; then
    fail "$binary keeps the compilers' notes (.comment)"
  fi
done
# Debian's default hardening on Debian 12 (dpkg-buildflags) is what the check looks for:
# control-flow protection is not among it there (stack clash protection neither, which the
# check reports without failing).
for binary in "$program/varnel-desktop-app" "$program/varnel-mcp" "$program/resources/engine/llama-server" \
              "$program/resources/engine/libpdfium.so" "$program/resources/engine/libonnxruntime.so.1"; do
  hardening-check --nocfprotection "$binary" || fail "$binary is not hardened"
done
for version_of in varnel-desktop-app varnel-mcp; do
  answer=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program/$version_of" --version 2>&1) || true
  [ "$answer" = "$version_of (Corvalent Varnel) $version" ] ||
    fail "the unpacked $version_of --version says: $answer"
done
cmp -s "$root/usr/share/doc/corvalent-varnel/EULA.txt" "$here/EULA.txt" ||
  fail "the package's EULA.txt is not packaging/EULA.txt"
while read -r folder; do
  [ -n "$(ls -A "$root/usr/share/doc/corvalent-varnel/$folder" 2>/dev/null)" ] ||
    fail "EULA.txt names $folder, which the package does not fill"
done < <(sed -n 's/^ *Notices: \(third-party\/[^ ]*\)$/\1/p' "$here/EULA.txt")
while read -r text; do
  iconv -f UTF-8 -t UTF-8 "$text" > "$scratch/utf-8.txt" 2>&1 || fail "$text is not UTF-8"
done < <(find "$root/usr/share/doc" -type f ! -name '*.gz')
desktop-file-validate "$root/usr/share/applications/com.corvalent.varnel.desktop" ||
  fail "the desktop entry is not valid"
metainfo=$root/usr/share/metainfo/com.corvalent.varnel.metainfo.xml
# --no-net: the screenshots' addresses are checked for their form only.
appstreamcli validate --no-net --pedantic "$metainfo" || fail "the AppStream metadata is not valid"
grep -qF "<release version=\"$version\"" "$metainfo" ||
  fail "the AppStream metadata has no release $version"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  lexgrog "$page" || fail "$page has no NAME section lexgrog can read"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$scratch/page.txt")
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -qF "Corvalent Varnel $version" "$scratch/page.txt" || fail "$page does not name version $version"
done

# Every override says why it is there: a block of overrides opens with a comment.
awk '/^$/ { commented = 0; next } /^#/ { commented = 1; next }
     !commented { print "an override without its reason: " $0; bad = 1 }
     END { exit bad }' "$here/lintian-overrides" || fail "packaging/lintian-overrides"
# lintian with every tag shown: any tag but an overridden one fails. It exits with 2 when it
# finds an error, which the list below shows.
status=0
lintian --pedantic --display-info --display-experimental --show-overrides "$deb" \
  > "$scratch/lintian.txt" 2>&1 || status=$?
cat "$scratch/lintian.txt"
[ "$status" = 0 ] || [ "$status" = 2 ] || fail "lintian did not run (exit code $status)"
if grep -E '^[EWIPX]: ' "$scratch/lintian.txt"; then
  fail "lintian reports the tags above"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
