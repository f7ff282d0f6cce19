#!/usr/bin/env python3
"""Hand-off latency and idle cost of tavro beside a plain inotifywait + mv script.

Latency: from the moment a writer closes a finished bundle to the "Moved" line, for
0, 1,000 and 100,000 non-mail files in the inbound directory. Idle cost: CPU time per
hour with four empty inbound directories. Both programs run side by side in one run,
so the ratios hold on a busy machine. Needs inotify-tools (inotifywait).

Usage: handoff_bench.py TAVRO_EXECUTABLE [--bundles N] [--idle-seconds S] [--sizes 0,1000]
"""
import argparse
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOSS = """#!/bin/sh
rm -f "$(dirname "$0")"/hold/*
"""

# The baseline: wait for a writer to close a file, move it if its tail from the first
# dot begins like a mail extension.
BASELINE = r"""#!/bin/bash
hold=$1; shift
inotifywait -m -e close_write -e moved_to --format '%w%f' "$@" |
while IFS= read -r path; do
  name=${path##*/}
  case $name in *.*) ;; *) continue ;; esac
  tail=.${name#*.}
  case ${tail^^} in
    .MO*|.TU*|.WE*|.TH*|.FR*|.SA*|.SU*|.PKT*) mv -- "$path" "$hold/" && echo "Moved $path" ;;
  esac
done
"""


class LineWatch:
    """Collects a child's output lines with the time each arrived."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, raw.decode(errors="replace").rstrip("\n")))
                self.cond.notify_all()

    def wait_for(self, predicate, start=0, timeout=300):
        """Index and time of the first line from start on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if predicate(self.lines[i][1]):
                        return i, self.lines[i][0]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no matching line")
                self.cond.wait(left)


def make_dirs(root, names):
    for name in names:
        os.makedirs(os.path.join(root, name), exist_ok=True)


def fill_noise(directory, count):
    for i in range(count):
        with open(os.path.join(directory, "NOISE%06d.TXT" % i), "w"):
            pass


def start_tavro(exe, root, inbounds):
    make_dirs(root, inbounds + ["hold"])
    with open(os.path.join(root, "toss.sh"), "w") as f:
        f.write(TOSS)
    os.chmod(os.path.join(root, "toss.sh"), 0o755)
    with open(os.path.join(root, "JOV.CFG"), "w") as f:
        for name in inbounds:
            f.write("Inbound %s\n" % os.path.join(root, name))
        f.write("Hold %s\nMailProc %s\nInvisible\nNoAlarm\n"
                % (os.path.join(root, "hold"), os.path.join(root, "toss.sh")))
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    proc = subprocess.Popen([exe], cwd=root, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, start_new_session=True)
    watch = LineWatch(proc.stdout)
    watch.wait_for(lambda line: line.endswith("Waiting for mail"))
    return proc, watch


def start_baseline(root, inbounds):
    make_dirs(root, inbounds + ["hold"])
    script = os.path.join(root, "handoff.sh")
    with open(script, "w") as f:
        f.write(BASELINE)
    os.chmod(script, 0o755)
    args = [script, os.path.join(root, "hold")] + [os.path.join(root, n) for n in inbounds]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    errors = LineWatch(proc.stderr)
    errors.wait_for(lambda line: "Watches established" in line)
    return proc, LineWatch(proc.stdout)


def stop(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def write_bundle(path):
    with open(path, "wb") as f:
        f.write(os.urandom(4096))
    return time.monotonic()  # the writer has closed the file


def latency_series(exe, noise, bundles):
    root = tempfile.mkdtemp(prefix="tavro-bench-")
    try:
        t_root, b_root = os.path.join(root, "tavro"), os.path.join(root, "baseline")
        make_dirs(t_root, ["in"])
        make_dirs(b_root, ["in"])
        fill_noise(os.path.join(t_root, "in"), noise)
        fill_noise(os.path.join(b_root, "in"), noise)
        tavro, t_lines = start_tavro(exe, t_root, ["in"])
        baseline, b_lines = start_baseline(b_root, ["in"])
        t_lat, b_lat = [], []
        try:
            for i in range(bundles):
                # Arrivals at random phases of the scanner's one-second passes, once
                # its pause after the previous offer is over.
                time.sleep(random.uniform(2.0, 3.0))
                name = "B%07d.MO%d" % (i, i % 10)
                t_start, b_start = len(t_lines.lines), len(b_lines.lines)
                t_closed = write_bundle(os.path.join(t_root, "in", name))
                b_closed = write_bundle(os.path.join(b_root, "in", name))
                idx, t_moved = t_lines.wait_for(lambda l: l.endswith("Moved %s/in/%s" % (t_root, name)),
                                                t_start)
                _, b_moved = b_lines.wait_for(lambda l: l.endswith("/in/" + name), b_start)
                t_lat.append(t_moved - t_closed)
                b_lat.append(b_moved - b_closed)
                # The next bundle comes once the processor has run and the mover waits again.
                t_lines.wait_for(lambda l: l.endswith("Waiting for mail"), idx)
        finally:
            stop(tavro)
            stop(baseline)
        return t_lat, b_lat
    finally:
        shutil.rmtree(root, ignore_errors=True)


def cpu_seconds(pgid):
    """User and system time of every live process in the process group."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == pgid:  # fields from the state on: pgrp is the third
            total += int(fields[11]) + int(fields[12])
    return total / ticks


def idle_cost(exe, seconds):
    root = tempfile.mkdtemp(prefix="tavro-bench-")
    inbounds = ["in1", "in2", "in3", "in4"]
    try:
        tavro, _ = start_tavro(exe, os.path.join(root, "tavro"), inbounds)
        baseline, _ = start_baseline(os.path.join(root, "baseline"), inbounds)
        try:
            time.sleep(2)
            t0, b0 = cpu_seconds(tavro.pid), cpu_seconds(baseline.pid)
            time.sleep(seconds)
            t1, b1 = cpu_seconds(tavro.pid), cpu_seconds(baseline.pid)
        finally:
            stop(tavro)
            stop(baseline)
        per_hour = 3600.0 / seconds
        return (t1 - t0) * per_hour, (b1 - b0) * per_hour
    finally:
        shutil.rmtree(root, ignore_errors=True)


def ratio(a, b):
    return "%.0f x" % (a / b) if b > 0 else "n/a (baseline below the clock tick)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tavro")
    parser.add_argument("--bundles", type=int, default=10)
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--sizes", default="0,1000,100000")
    args = parser.parse_args()
    if shutil.which("inotifywait") is None:
        sys.exit("inotifywait not found: install inotify-tools")
    exe = os.path.abspath(args.tavro)

    print("close-to-Moved latency over %d bundles (seconds)" % args.bundles)
    print("%8s | %8s %8s | %8s %8s | %10s %10s" % ("non-mail", "tavro", "", "inotify", "",
                                                    "median", "worst"))
    print("%8s | %8s %8s | %8s %8s | %10s %10s" % ("files", "median", "worst", "median", "worst",
                                                    "ratio", "ratio"))
    for size in [int(s) for s in args.sizes.split(",")]:
        t_lat, b_lat = latency_series(exe, size, args.bundles)
        tm, tw, bm, bw = statistics.median(t_lat), max(t_lat), statistics.median(b_lat), max(b_lat)
        print("%8d | %8.3f %8.3f | %8.4f %8.4f | %10s %10s"
              % (size, tm, tw, bm, bw, ratio(tm, bm), ratio(tw, bw)), flush=True)

    t_cpu, b_cpu = idle_cost(exe, args.idle_seconds)
    print("idle CPU with four inbound directories, measured over %d s:" % args.idle_seconds)
    print("  tavro %.2f s/hour, inotify script %.2f s/hour, ratio %s"
          % (t_cpu, b_cpu, ratio(t_cpu, b_cpu)))


if __name__ == "__main__":
    main()
