#!/usr/bin/env bash
# The web UI's build and test tools (Vite, TypeScript, Preact, Vitest, playwright-core), pinned
# with their whole dependency tree in desktop/ui/package-lock.json. The CMake build runs the
# bundle build from this node_modules. Quick when node_modules is newer than the lock file.
set -euo pipefail
root=$1
ui=$root/desktop/ui

stamp=$ui/node_modules/.installed
if [ -f "$stamp" ] && [ "$stamp" -nt "$ui/package-lock.json" ]; then exit 0; fi
# No install scripts: esbuild and rollup find their prebuilt binaries in the optional packages
# of this platform without them, and playwright-core must not download a browser.
(cd "$ui" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
touch "$stamp"
echo "setup: installed desktop/ui/node_modules"
