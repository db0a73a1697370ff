#!/usr/bin/env bash
# Checks the built Debian package without installing it: its files are exactly those of
# packaging/deb-files.txt with their modes and owners, its folders are all drwxr-xr-x, its control
# data names the program's version and the libraries it needs, no file in it (nor the programs as
# linked, whose build-id it keeps) holds a path of the checkout or build folder it was made in
# (no build-tree RPATH, no test data), its programs and libraries are stripped and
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

# Every folder is the standard drwxr-xr-x root/root, whatever the umask it was packed under: a
# folder only its owner can enter keeps every other user from the programs and their licences.
dpkg-deb --contents "$deb" | awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root") { print $6, $1, $2 }' \
  > "$scratch/folders.txt"
[ ! -s "$scratch/folders.txt" ] ||
  fail "folders not drwxr-xr-x root/root: $(head -5 "$scratch/folders.txt" | tr '\n' ' ')"

# Every file and member of the package carries the time of the checkout's last commit (or the
# SOURCE_DATE_EPOCH it was made with), never the time it was built.
if epoch=${SOURCE_DATE_EPOCH:-$(git -C "$source_dir" log -1 --format=%ct 2>/dev/null)}; then
  want=$(TZ=UTC date -d "@$epoch" '+%F %T')
  for part in --fsys-tarfile --ctrl-tarfile; do
    dpkg-deb "$part" "$deb" | TZ=UTC tar --list --verbose --full-time |
      awk -v want="$want" '$4 " " $5 != want { print $4, $5, $6 }' > "$scratch/times.txt"
    [ ! -s "$scratch/times.txt" ] ||
      fail "dpkg-deb $part: entries not of the last commit ($want UTC): $(head -5 "$scratch/times.txt")"
  done
  want=$(TZ=UTC date -d "@$epoch" '+%b %e %H:%M %Y' | tr -s ' ')
  TZ=UTC ar tv "$deb" | awk -v want="$want" '$4 " " $5 " " $6 " " $7 != want { print }' \
    > "$scratch/times.txt"
  [ ! -s "$scratch/times.txt" ] ||
    fail "package members not of the last commit ($want UTC): $(cat "$scratch/times.txt")"
else
  echo "no git history in $source_dir: the file times are not checked"
fi

# Control data.
version=$(sed -n 's/.*kAppVersion = "\([0-9.]*\)".*/\1/p' "$source_dir/desktop/setup.h")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = corvalent-varnel ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the program's is $version"
depends=$(field Depends)
echo "Depends: $depends"
needed=$(sed 's/ *([^)]*)//g; s/, */\n/g' <<<"$depends")  # the package names alone
# ca-certificates: libcurl only recommends the certificate bundle, without which every HTTPS
# request fails (curl's exit code 77).
for library in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libxlsxwriter4 libcurl4 ca-certificates; do
  grep -qxF "$library" <<<"$needed" || fail "Depends does not name $library"
done
# The usage statistics, on by default, are announced where the package is chosen, with the
# ways to switch them off.
statistics_sentence() {  # <text> <where>
  local text
  text=$(tr -s ' \n' '  ' <<<"$1")
  for part in "sends anonymous usage statistics and crash reports" "by default" \
              "Share anonymous usage statistics" DisableAnalytics no_analytics.txt; do
    grep -qF "$part" <<<"$text" || fail "$2 does not say '$part'"
  done
}
statistics_sentence "$(field Description)" "the package description"

# What the package holds, unpacked.
root=$scratch/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/lib/corvalent-varnel
if grep -rlaF -e "$source_dir" -e "$build_dir" "$root" > "$scratch/paths.txt"; then
  fail "files that name the checkout or the build folder: $(tr '\n' ' ' < "$scratch/paths.txt")"
fi
# Nor do the programs as linked, before the package strips them: their GNU build-id, which the
# package keeps, is a hash of all of it (debugging information included), so a path there would
# give the same commit built in another folder another package.
for linked in "$build_dir/packaging/program/varnel-desktop-app" "$build_dir/packaging/program/varnel-mcp"; do
  if grep -qaF -e "$source_dir" -e "$build_dir" "$linked"; then
    fail "$linked names the checkout or the build folder, which its build-id then depends on"
  fi
done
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
# Every library built into llama-server is named in the copyright file, with its licence text
# in a section of its own; those that leave a trace in the program are looked for there, so that
# the list follows the program.
copyright=$root/usr/share/doc/corvalent-varnel/copyright
strings -n 6 "$program/resources/engine/llama-server" > "$scratch/llama-server.txt"
while IFS='|' read -r trace library; do
  if [ -n "$trace" ] && ! grep -qF -- "$trace" "$scratch/llama-server.txt"; then
    fail "llama-server no longer holds '$trace' ($library): look again at what it is built from"
  fi
  # The section: its title between two rules, then the licence text.
  awk -v title="$library" 'prev ~ /^-+$/ && $0 == title { getline; getline; getline
                                                         if ($0 ~ /[A-Za-z]/) found = 1 }
                           { prev = $0 } END { exit !found }' "$copyright" ||
    fail "the copyright file has no licence text of $library, which llama-server holds"
done <<'LIBRARIES'
GGML_ASSERT(%s) failed|llama.cpp and ggml
cpp-httplib/|cpp-httplib
[json.exception.|JSON for Modern C++ (in llama-server)
bad huffman code|stb_image
llamafile/sgemm.cpp|llamafile sgemm
|miniaudio
|subprocess.h
|xxHash
|SHA-1
|SHA-256
|rotate-bits.h
|base64.hpp
|YaRN rotary embedding scaling
LIBRARIES
# An answer that cannot be written fails and says why (a private node of the system's "full"
# device: nothing of the machine's is written to).
if mknod "$scratch/full" c 1 7 2>/dev/null; then
  for name in varnel-desktop-app varnel-mcp; do
    status=0
    env -u DISPLAY -u WAYLAND_DISPLAY "$program/$name" --help >"$scratch/full" 2>"$scratch/err" ||
      status=$?
    [ "$status" = 1 ] && grep -qF "$name: cannot write to standard output: No space left on device" \
      "$scratch/err" ||
      fail "the unpacked $name --help to a full device: exit code $status, '$(cat "$scratch/err")'"
  done
fi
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
# The usage events and crash reports with their random installation id: diagnostic data that
# does not let others identify the user.
rating=$(xmllint --xpath 'string(//content_rating[@type="oars-1.1"]/content_attribute[@id="social-info"])' "$metainfo")
[ "$rating" = mild ] || fail "the content rating's social-info is '$rating', not mild"
statistics_sentence "$(xmllint --xpath 'string(//description)' "$metainfo")" "the AppStream description"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  lexgrog "$page" || fail "$page has no NAME section lexgrog can read"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$scratch/page.txt")
  [ -z "$warnings" ] || fail "$page: $warnings"
  grep -qF "Corvalent Varnel $version" "$scratch/page.txt" || fail "$page does not name version $version"
done

# The manual pages name every file the desktop program keeps, and the folders the variables
# replace as the programs use them.
page_text() {  # <program>: its manual page as one long line a paragraph, blanks squeezed
  LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$root/usr/share/man/man1/$1.1.gz" 2>/dev/null |
    tr -s ' '
}
desktop_page=$(page_text varnel-desktop-app)
for kept in com.corvalent.varnel/settings.json com.corvalent.varnel/onboarded \
            com.corvalent.varnel/telemetry-id com.corvalent.varnel/telemetry-queue.jsonl \
            com.corvalent.varnel/crash-pending.json com.corvalent.varnel/no_analytics.txt \
            /usr/lib/corvalent-varnel/no_analytics.txt '~/.config/corvalent-policy/' \
            /etc/corvalent-policy/ DisableAnalytics.REG_DWORD com.corvalent.varnel/models/ \
            com.corvalent.varnel/pages/ '$XDG_RUNTIME_DIR/com.corvalent.varnel.lock' \
            '$XDG_RUNTIME_DIR/com.corvalent.varnel.sock' /tmp/com.corvalent.varnel-uid/ \
            PaddleOCR-VL-1.6-GGUF.gguf PaddleOCR-VL-1.6-GGUF-mmproj.gguf PP-OCRv6_det_small.onnx \
            PP-OCRv6_rec_small.onnx; do
  grep -qF -- "$kept" <<<"$desktop_page" || fail "varnel-desktop-app(1) does not name $kept"
done
for program in varnel-desktop-app varnel-mcp; do
  ppocr=$(page_text "$program" | awk '/^ *VARNEL_PPOCR_DIR$/ { getline; print }')
  grep -qF "in place of the models folder below" <<<"$ppocr" ||
    fail "$program(1) says of VARNEL_PPOCR_DIR: $ppocr"
done
# What the page says of the recognition model follows the build: one without a model server
# (the reserved .example default) cannot download it.
server=$(sed -n 's/^VARNEL_MODEL_SERVER_URL:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
if [[ "$server" =~ ^[a-zA-Z]+://([^/:?#]*\.)?[Ee][Xx][Aa][Mm][Pp][Ll][Ee]\.?([/:?#]|$) ]]; then
  expected="This build cannot download the recognition model"
else
  expected="download it (1.7 GB)"
fi
for program in varnel-desktop-app varnel-mcp; do
  grep -qF "$expected" <<<"$(page_text "$program")" ||
    fail "$program(1) does not say '$expected' (model server $server)"
done

# Every override says why it is there, as lintian attaches reasons: the comment right above an
# override is its reason, and an override with no comment of its own right after one of the same
# tag (no blank line between) takes over that one's reason.
awk '/^[ \t]*$/ { comment = 0; tag = ""; next }
     /^#/ { comment = 1; next }
     { reason = comment || ($2 == tag && tag_reason)
       if (!reason) { print "an override without its reason: " $0; bad = 1 }
       comment = 0; tag = $2; tag_reason = reason }
     END { exit bad }' "$here/lintian-overrides" || fail "packaging/lintian-overrides"
# lintian with every tag shown, failing on any tag but an overridden one: it exits with 2 when
# it finds one (an override that matches nothing is one too), 0 when it finds none. A second run
# shows the overridden tags, each with its reason as "N:" lines right above it; lintian counts
# the overridden tags it shows, so that run exits with 2 for the overridden errors. The two run
# side by side.
lintian_run() {  # <output> <options...>: the exit code in <output>.status
  local output=$1 status=0
  shift
  lintian --pedantic --display-info --display-experimental "$@" "$deb" > "$output" 2>&1 ||
    status=$?
  echo "$status" > "$output.status"
}
lintian_run "$scratch/lintian.txt" --fail-on error,warning,info,pedantic,experimental &
lintian_run "$scratch/overrides.txt" --show-overrides &
wait
cat "$scratch/lintian.txt"
status=$(cat "$scratch/lintian.txt.status")
[ "$status" = 0 ] || [ "$status" = 2 ] || fail "lintian did not run (exit code $status)"
if grep -E '^[EWIPX]: ' "$scratch/lintian.txt"; then
  fail "lintian reports the tags above"
fi
[ "$status" != 2 ] || fail "lintian exits with 2: it found a tag beyond the overrides"
cat "$scratch/overrides.txt"
status=$(cat "$scratch/overrides.txt.status")
[ "$status" = 0 ] || [ "$status" = 2 ] || fail "lintian --show-overrides did not run (exit code $status)"
if awk '/^O: / && previous !~ /^N: / { print; bad = 1 } { previous = $0 } END { exit !bad }' \
     "$scratch/overrides.txt"; then
  fail "lintian shows the overrides above without a reason"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
