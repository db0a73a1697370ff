#!/usr/bin/env bash
# The official MCP client (@modelcontextprotocol/sdk, pinned with its whole dependency tree in
# tests/mcp-client/package-lock.json) for the test that drives varnel-mcp like a real assistant.
# Quick when node_modules is newer than the lock file.
set -euo pipefail
root=$1
client=$root/tests/mcp-client

if ! command -v npm >/dev/null; then
  # Debian ships npm apart from nodejs; a nodejs from elsewhere may bring its own.
  as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends npm
fi

stamp=$client/node_modules/.installed
if [ -f "$stamp" ] && [ "$stamp" -nt "$client/package-lock.json" ]; then exit 0; fi
(cd "$client" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
touch "$stamp"
echo "setup: installed tests/mcp-client/node_modules"
