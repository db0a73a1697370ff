#!/bin/sh
# Runs a program with folders out of its reach, the way an installed program meets a machine
# without this checkout: in a mount namespace of its own, each folder is covered by an empty
# read-only tmpfs. Nothing outside the namespace changes. Needs root (tests run as root); where
# mount namespaces are not allowed, the program runs with the folders in reach.
# Usage: out_of_reach.sh <folder>... -- <program> [argument...]
# Give a folder inside another one first (the build folder before the checkout).
set -eu
if ! unshare --mount --propagation private true 2>/dev/null; then
  # No mount namespaces here (a container without the right to make them): the folders stay in
  # reach. The package's own check that none of its files names them still stands.
  while [ "$1" != -- ]; do shift; done
  shift
  exec "$@"
fi
exec unshare --mount --propagation private -- /bin/sh -c '
  set -eu
  while [ "$1" != -- ]; do
    mount -t tmpfs -o ro,size=4k,mode=0755 out-of-reach "$1"
    shift
  done
  shift
  exec "$@"' out_of_reach "$@"
