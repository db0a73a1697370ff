#!/usr/bin/env python3
"""Times varnel-mcp as an MCP client sees it and prints the figures.

  1. From process start to the "initialize" reply (goal: within 20 ms).
  2. "tools/call" of extract_statement on resources/sample-statement.pdf, from process start to
     the reply, against `pdftotext -layout` on the same file (goal: within 1.5 times pdftotext
     plus the start-up).

Usage: bench/mcp_bench.py [path of varnel-mcp] [runs]
Defaults: build/release/varnel-mcp/varnel-mcp, 50 runs.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/varnel-mcp/varnel-mcp")
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 50
SAMPLE = os.path.join(ROOT, "resources/sample-statement.pdf")

INITIALIZE = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                         "params": {"protocolVersion": "2025-11-25", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}}})


CPU_SECONDS = []  # user + system time of each finished server process


def request_once(lines):
    """Starts the server, sends `lines`, waits for the reply to the last one; returns
    (seconds from start to that reply, the reply). The process's CPU time goes to CPU_SECONDS."""
    start = time.perf_counter()
    child = subprocess.Popen([SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    child.stdin.write(("\n".join(lines) + "\n").encode())
    child.stdin.flush()
    reply = None
    for _ in lines:
        reply = child.stdout.readline()
    elapsed = time.perf_counter() - start
    child.stdin.close()
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    CPU_SECONDS.append(usage.ru_utime + usage.ru_stime)
    return elapsed, json.loads(reply)


def figures(name, seconds):
    ms = sorted(s * 1000 for s in seconds)
    p95 = ms[min(len(ms) - 1, int(len(ms) * 0.95))]
    print(f"{name}: min {ms[0]:.2f} ms, median {statistics.median(ms):.2f} ms, "
          f"p95 {p95:.2f} ms, max {ms[-1]:.2f} ms ({len(ms)} runs)")
    return statistics.median(ms)


def main():
    if not os.path.exists(SERVER):
        sys.exit(f"no server at {SERVER}; build it first")
    request_once([INITIALIZE])  # warm the page cache
    CPU_SECONDS.clear()
    startup = figures("process start -> initialize reply",
                      [request_once([INITIALIZE])[0] for _ in range(RUNS)])
    print(f"  goal: 20 ms -> {'met' if startup <= 20 else 'MISSED'}")
    figures("  CPU time of the whole run (start, initialize, exit)", CPU_SECONDS)
    print(f"  load average: {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")

    if not os.path.exists(SAMPLE):
        print(f"tools/call on the sample: skipped, {SAMPLE} is missing")
        return
    with tempfile.TemporaryDirectory() as folder:
        call = json.dumps({"jsonrpc": "2.0", "id": 2, "method": "tools/call", "params": {
            "name": "extract_statement",
            "arguments": {"path": SAMPLE, "output_path": os.path.join(folder, "out.csv")}}})
        elapsed, reply = request_once([INITIALIZE, call])
        if reply["result"]["isError"]:
            print(f"tools/call on the sample: skipped, the tool answered "
                  f"{reply['result']['content'][0]['text']!r}")
            return
        runs = max(5, RUNS // 5)
        tool = figures("process start -> tools/call reply (sample, csv)",
                       [request_once([INITIALIZE, call])[0] for _ in range(runs)])
        if shutil.which("pdftotext"):
            times = []
            for _ in range(runs):
                start = time.perf_counter()
                subprocess.run(["pdftotext", "-layout", SAMPLE, os.path.join(folder, "out.txt")],
                               check=True)
                times.append(time.perf_counter() - start)
            reference = figures("pdftotext -layout (sample)", times)
            limit = 1.5 * reference + startup
            print(f"  goal: {limit:.2f} ms (1.5 x pdftotext + start-up) -> "
                  f"{'met' if tool <= limit else 'MISSED'}")


if __name__ == "__main__":
    main()
