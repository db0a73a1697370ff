#!/usr/bin/env bash
# The npm packages that scripts/setup unpacked into its cache belong to the user who ran it. Run
# as root, tar keeps by default the owner each archive names, the uid of whoever packed it on
# another machine, which may be a user of this one: such a user could change the cached files.
# Usage: npm_cache_owner_test.sh   (VARNEL_CACHE: the cache folder, as for scripts/setup)
set -euo pipefail

cache=${VARNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/varnel}
[ -d "$cache/npm" ] || { echo "no npm cache at $cache/npm: nothing to check"; exit 0; }
foreign=$(find "$cache/npm" ! -user "$(id -u)" | wc -l)
if [ "$foreign" -gt 0 ]; then
  echo "FAILED: $foreign files in $cache/npm belong to another user, for example:"
  find "$cache/npm" ! -user "$(id -u)" -printf '%u %p\n' | head -5
  exit 1
fi
echo "every file in $cache/npm belongs to $(id -un)"
