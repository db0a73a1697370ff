#!/usr/bin/env bash
# The committed installer inputs are what packaging/make_installer_inputs.py makes, byte for
# byte, so the drawing and the script stay the true description of every icon and of EULA.txt.
# Usage: installer_inputs_test.sh <scratch folder>
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$1
rm -rf "$out"
mkdir -p "$out"
/usr/bin/python3 "$here/make_installer_inputs.py" "$out"

expected=$'EULA.txt\nicons/128x128.png\nicons/128x128@2x.png\nicons/32x32.png\nicons/icon.ico'
made=$(cd "$out" && find . -type f -printf '%P\n' | LC_ALL=C sort)
committed=$( (cd "$here" && find EULA.txt icons -type f) | LC_ALL=C sort)
status=0
[ "$made" = "$expected" ] || { echo "the script made: $made"; status=1; }
[ "$committed" = "$expected" ] || { echo "committed: $committed"; status=1; }
while read -r file; do
  cmp -s "$out/$file" "$here/$file" || { echo "$file differs from the script's output"; status=1; }
done <<<"$expected"
for icon in "32x32.png:32 x 32" "128x128.png:128 x 128" "128x128@2x.png:256 x 256"; do
  file -b "$here/icons/${icon%%:*}" | grep -q "^PNG image data, ${icon#*:}," ||
    { echo "icons/${icon%%:*} is not a PNG of ${icon#*:} pixels"; status=1; }
done
file -b "$here/icons/icon.ico" | grep -q '^MS Windows icon resource - 3 icons' ||
  { echo "icons/icon.ico does not hold three images"; status=1; }
rm -rf "$out"
exit $status
