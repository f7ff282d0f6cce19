#!/usr/bin/env python3
"""Hand-off cost and latency of tavro beside two inotifywait scripts.

The peers: "mv" moves a finished bundle with a plain rename (no copy, no flush);
"durable" does the work tavro does (copy to a hidden temporary name in hold, flush
it, rename, flush the directory, delete the source). All three run side by side in
one run, so the ratios hold on a busy machine. For 0, 1,000, 10,000 and 100,000
non-mail files in the inbound directory:

- CPU per pass: tavro's CPU time at rest divided by its one-second passes;
- latency: from the moment a writer closes a finished bundle to the "Moved" line,
  median and worst.

Then the idle cost: CPU time per hour with four empty inbound directories. Needs
inotify-tools (inotifywait) and coreutils' sync.

Usage: handoff_bench.py TAVRO_EXECUTABLE [--bundles N] [--pass-seconds S]
                        [--idle-seconds S] [--sizes 0,1000,...] [--root DIR]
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

# Both peers wait for a writer to close a file and hand it on if its tail from the
# first dot begins like a mail extension; they differ in what handing on costs.
PEER = r"""#!/bin/bash
hold=$1; shift
inotifywait -m -e close_write -e moved_to --format '%%w%%f' "$@" |
while IFS= read -r path; do
  name=${path##*/}
  case $name in *.*) ;; *) continue ;; esac
  tail=.${name#*.}
  case ${tail^^} in
    .MO*|.TU*|.WE*|.TH*|.FR*|.SA*|.SU*|.PKT*) ;;
    *) continue ;;
  esac
%s
done
"""

PEERS = {
    "mv": PEER % '  mv -- "$path" "$hold/" && echo "Moved $path"',
    "durable": PEER % r"""  tmp=$hold/.$name.tmp
  cp -- "$path" "$tmp" && sync -- "$tmp" && mv -T -- "$tmp" "$hold/$name" &&
    sync -- "$hold" && echo "Moved $path" && rm -f -- "$path"
""",
}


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


class Program:
    """One contestant: a process group and its output lines."""

    def __init__(self, name, root, proc, lines):
        self.name, self.root, self.proc, self.lines = name, root, proc, lines

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()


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
    return Program("tavro", root, proc, watch)


def start_peer(kind, root, inbounds):
    make_dirs(root, inbounds + ["hold"])
    script = os.path.join(root, "handoff.sh")
    with open(script, "w") as f:
        f.write(PEERS[kind])
    os.chmod(script, 0o755)
    args = [script, os.path.join(root, "hold")] + [os.path.join(root, n) for n in inbounds]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    errors = LineWatch(proc.stderr)
    errors.wait_for(lambda line: "Watches established" in line)
    return Program(kind, root, proc, LineWatch(proc.stdout))


def start_all(exe, root, inbounds, noise=0):
    """tavro and both peers, each in a directory of its own under root."""
    programs = []
    try:
        for name in ["tavro"] + list(PEERS):
            home = os.path.join(root, name)
            make_dirs(home, inbounds)
            for inbound in inbounds:
                fill_noise(os.path.join(home, inbound), noise)
        programs.append(start_tavro(exe, os.path.join(root, "tavro"), inbounds))
        for kind in PEERS:
            programs.append(start_peer(kind, os.path.join(root, kind), inbounds))
    except BaseException:
        for program in programs:
            program.stop()
        raise
    return programs


def cpu_seconds(pgid):
    """Time on the processor of every live thread in the process group, from the
    scheduler's nanosecond counters (the clock-tick figures are too coarse here)."""
    total = 0
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[2]) != pgid:  # fields from the state on: pgrp is the third
                continue
            for tid in os.listdir("/proc/%s/task" % pid):
                with open("/proc/%s/task/%s/schedstat" % (pid, tid)) as f:
                    total += int(f.read().split()[0])
        except OSError:
            continue
    return total / 1e9


def cpu_over(programs, seconds):
    """CPU seconds each program used during the next given seconds."""
    before = [p.cpu() for p in programs]
    time.sleep(seconds)
    return [p.cpu() - b for p, b in zip(programs, before)]


def write_bundle(path):
    with open(path, "wb") as f:
        f.write(os.urandom(4096))
    return time.monotonic()  # the writer has closed the file


def run_size(exe, root, noise, bundles, pass_seconds):
    """CPU at rest and hand-off latencies of every program, for one inbound size."""
    programs = start_all(exe, root, ["in"], noise)
    try:
        time.sleep(2)
        cpu = cpu_over(programs, pass_seconds)
        latencies = [[] for _ in programs]
        for i in range(bundles):
            # Arrivals at random phases of the scanner's one-second passes, once
            # its pause after the previous offer is over.
            time.sleep(random.uniform(2.0, 3.0))
            name = "B%07d.MO%d" % (i, i % 10)
            starts = [len(p.lines.lines) for p in programs]
            closed = [write_bundle(os.path.join(p.root, "in", name)) for p in programs]
            moved = []
            for p, start, t_closed, lat in zip(programs, starts, closed, latencies):
                idx, t_moved = p.lines.wait_for(
                    lambda l: "Moved " in l and l.endswith("/in/" + name), start)
                lat.append(t_moved - t_closed)
                moved.append(idx)
            # The next bundle comes once the processor has run and the mover waits again.
            programs[0].lines.wait_for(lambda l: l.endswith("Waiting for mail"), moved[0])
    finally:
        for p in programs:
            p.stop()
    return cpu, latencies


def ratio(a, b):
    return "%.1f x" % (a / b) if b > 0 else "n/a"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tavro")
    parser.add_argument("--bundles", type=int, default=10)
    parser.add_argument("--pass-seconds", type=int, default=30,
                        help="how long to measure the CPU at rest for each size")
    parser.add_argument("--idle-seconds", type=int, default=300)
    parser.add_argument("--sizes", default="0,1000,10000,100000")
    parser.add_argument("--root", default=None,
                        help="where to create the directories (a local disk: /var/tmp)")
    args = parser.parse_args()
    for tool in ("inotifywait", "sync"):
        if shutil.which(tool) is None:
            sys.exit("%s not found: install inotify-tools and coreutils" % tool)
    exe = os.path.abspath(args.tavro)
    peers = list(PEERS)

    print("tavro %s; %d bundles per size, CPU at rest over %d s"
          % (exe, args.bundles, args.pass_seconds))
    print("%8s | %12s %12s | %15s | %15s | %13s | %13s"
          % ("non-mail", "tavro CPU", "per 10,000", "tavro latency", "mv latency",
             "durable lat.", "ratio tavro/"))
    print("%8s | %12s %12s | %7s %7s | %7s %7s | %6s %6s | %6s %6s"
          % ("files", "ms per pass", "entries", "median", "worst", "median", "worst",
             "median", "worst", "mv", "dur."))
    for size in [int(s) for s in args.sizes.split(",")]:
        root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
        try:
            cpu, lat = run_size(exe, root, size, args.bundles, args.pass_seconds)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        # One pass a second plus the pass itself: the scanner runs on one thread.
        per_pass = cpu[0] / args.pass_seconds
        per_pass = cpu[0] / (args.pass_seconds / (1 + per_pass))
        per_10k = "%12.3f" % (per_pass * 1e3 * 10000 / size) if size else "%12s" % "-"
        med = [statistics.median(l) for l in lat]
        worst = [max(l) for l in lat]
        print("%8d | %12.3f %s | %7.3f %7.3f | %7.3f %7.3f | %6.3f %6.3f | %6s %6s"
              % (size, per_pass * 1e3, per_10k, med[0], worst[0], med[1], worst[1], med[2],
                 worst[2], ratio(med[0], med[1]), ratio(med[0], med[2])), flush=True)
        print("%8s   peers' CPU at rest: %s" % ("", ", ".join(
            "%s %.4f s/hour" % (name, c * 3600 / args.pass_seconds)
            for name, c in zip(peers, cpu[1:]))), flush=True)

    root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
    try:
        programs = start_all(exe, root, ["in1", "in2", "in3", "in4"])
        try:
            time.sleep(2)
            cpu = cpu_over(programs, args.idle_seconds)
        finally:
            for p in programs:
                p.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    per_hour = [c * 3600.0 / args.idle_seconds for c in cpu]
    print("idle CPU with four empty inbound directories, over %d s (CPU seconds per hour):"
          % args.idle_seconds)
    print("  tavro %.3f, mv peer %.3f (ratio %s), durable peer %.3f (ratio %s)"
          % (per_hour[0], per_hour[1], ratio(per_hour[0], per_hour[1]), per_hour[2],
             ratio(per_hour[0], per_hour[2])))


if __name__ == "__main__":
    main()
