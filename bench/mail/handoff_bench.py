#!/usr/bin/env python3
"""Hand-off cost and latency of tavro beside two inotifywait scripts.

The peers: "mv" moves a finished bundle with a plain rename (no copy, no flush);
"durable" does the work tavro does (copy to a hidden temporary name in hold, flush
it, rename, flush the directory, delete the source). Beside them "poll" is the
least a one-second poll can cost here: tail -f without inotify, one sleep and one
read a second. Everything runs side by side in one run, several tavro builds too
(before and after a change), so the ratios hold on a busy machine. For 0, 1,000,
10,000 and 100,000 non-mail files in the inbound directory:

- CPU per pass: CPU time at rest divided by the one-second passes;
- latency: from the moment a writer closes a finished bundle to the "Moved" line,
  median and worst.

Then the idle cost: CPU time per hour with four empty inbound directories. CPU time
comes from the scheduler's nanosecond counters of every thread. Needs inotify-tools
(inotifywait) and coreutils (sync, tail).

Usage: handoff_bench.py TAVRO [TAVRO ...] [--bundles N] [--pass-seconds S]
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
        self.ended = False
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            now = time.monotonic()
            with self.cond:
                self.lines.append((now, raw.decode(errors="replace").rstrip("\n")))
                self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, predicate, start=0, timeout=300):
        """Index and time of the first line from start on that satisfies predicate."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if predicate(self.lines[i][1]):
                        return i, self.lines[i][0]
                if self.ended:
                    raise EOFError("the program ended without the line")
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


def start_tavro(name, exe, root, inbounds):
    make_dirs(root, inbounds + ["hold"])
    with open(os.path.join(root, "toss.sh"), "w") as f:
        f.write(TOSS)
    os.chmod(os.path.join(root, "toss.sh"), 0o755)
    with open(os.path.join(root, "JOV.CFG"), "w") as f:
        for inbound in inbounds:
            f.write("Inbound %s\n" % os.path.join(root, inbound))
        f.write("Hold %s\nMailProc %s\nInvisible\nNoAlarm\n"
                % (os.path.join(root, "hold"), os.path.join(root, "toss.sh")))
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    proc = subprocess.Popen([exe], cwd=root, env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True)
    watch, errors = LineWatch(proc.stdout), LineWatch(proc.stderr)
    try:
        watch.wait_for(lambda line: line.endswith("Waiting for mail"))
    except EOFError:
        # Say why, for instance every session queue name taken by other programs.
        proc.wait()
        time.sleep(0.5)
        sys.exit("%s did not start: %s" % (exe, " ".join(l for _, l in errors.lines)))
    return Program(name, root, proc, watch)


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


def start_poll():
    proc = subprocess.Popen(["tail", "-f", "---disable-inotify", "-s", "1", "/dev/null"],
                            stdout=subprocess.DEVNULL, start_new_session=True)
    return Program("poll", None, proc, None)


def start_all(tavros, root, inbounds, noise=0):
    """Every tavro build, both peers and the bare poll; each hand-off program has a
    directory of its own under root."""
    names = [name for name, _ in tavros] + list(PEERS)
    for name in names:
        for inbound in inbounds:
            make_dirs(os.path.join(root, name), [inbound])
            fill_noise(os.path.join(root, name, inbound), noise)
    programs = []
    try:
        for name, exe in tavros:
            programs.append(start_tavro(name, exe, os.path.join(root, name), inbounds))
        for kind in PEERS:
            programs.append(start_peer(kind, os.path.join(root, kind), inbounds))
        programs.append(start_poll())
    except BaseException:
        for program in programs:
            program.stop()
        raise
    return programs


def cpu_seconds(pgid):
    """Time on the processor of every live thread in the process group."""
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


def run_size(tavros, root, noise, bundles, pass_seconds):
    """CPU at rest of every program, and the hand-off latencies of all but the poll."""
    programs = start_all(tavros, root, ["in"], noise)
    movers = programs[:-1]
    try:
        time.sleep(2)
        cpu = cpu_over(programs, pass_seconds)
        latencies = [[] for _ in movers]
        for i in range(bundles):
            # Arrivals at random phases of the scanner's one-second passes, once
            # its pause after the previous offer is over.
            time.sleep(random.uniform(2.0, 3.0))
            name = "B%07d.MO%d" % (i, i % 10)
            starts = [len(p.lines.lines) for p in movers]
            closed = [write_bundle(os.path.join(p.root, "in", name)) for p in movers]
            for p, start, t_closed, lat in zip(movers, starts, closed, latencies):
                idx, t_moved = p.lines.wait_for(
                    lambda l: "Moved " in l and l.endswith("/in/" + name), start)
                lat.append(t_moved - t_closed)
                # The next bundle comes once the processor has run and the mover waits again.
                if p.name not in PEERS:
                    p.lines.wait_for(lambda l: l.endswith("Waiting for mail"), idx)
    finally:
        for p in programs:
            p.stop()
    return [p.name for p in programs], cpu, latencies


def ratio(a, b):
    return "%.1f" % (a / b) if b > 0 else "n/a"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tavro", nargs="+", help="tavro executables, compared side by side")
    parser.add_argument("--bundles", type=int, default=10)
    parser.add_argument("--pass-seconds", type=int, default=30,
                        help="how long to measure the CPU at rest for each size")
    parser.add_argument("--idle-seconds", type=int, default=300)
    parser.add_argument("--sizes", default="0,1000,10000,100000")
    parser.add_argument("--root", default=None,
                        help="where to create the directories (a local disk: /var/tmp)")
    args = parser.parse_args()
    for tool in ("inotifywait", "sync", "tail"):
        if shutil.which(tool) is None:
            sys.exit("%s not found: install inotify-tools and coreutils" % tool)
    tavros = []
    for exe in args.tavro:
        name = os.path.basename(exe)
        while name in [n for n, _ in tavros] + list(PEERS) + ["poll"]:
            name += "'"
        tavros.append((name, os.path.abspath(exe)))

    print("%d bundles per size; CPU at rest over %d s; ratios: tavro's latency over the "
          "peer's" % (args.bundles, args.pass_seconds))
    print("%8s  %-14s %9s %9s | %7s %7s | %11s %11s"
          % ("non-mail", "", "CPU ms", "ms per", "latency", "", "ratio to mv",
             "to durable"))
    print("%8s  %-14s %9s %9s | %7s %7s | %5s %5s %5s %5s"
          % ("files", "program", "per pass", "10,000", "median", "worst", "med.", "worst",
             "med.", "worst"))
    for size in [int(s) for s in args.sizes.split(",")]:
        root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
        try:
            names, cpu, lat = run_size(tavros, root, size, args.bundles, args.pass_seconds)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        med = {n: statistics.median(l) for n, l in zip(names, lat)}
        worst = {n: max(l) for n, l in zip(names, lat)}
        for name, used in zip(names, cpu):
            # One pass a second plus the pass itself, which runs on one thread.
            per_pass = used / args.pass_seconds
            per_pass = used / (args.pass_seconds / (1 + per_pass))
            is_tavro = name not in PEERS and name != "poll"
            per_10k = "%9.3f" % (per_pass * 1e3 * 10000 / size) if size and is_tavro else "%9s" % "-"
            line = "%8d  %-14s %9.3f %s" % (size, name, per_pass * 1e3, per_10k)
            if name in med:
                line += " | %7.3f %7.3f" % (med[name], worst[name])
                if name not in PEERS:
                    line += " | %5s %5s %5s %5s" % (
                        ratio(med[name], med["mv"]), ratio(worst[name], worst["mv"]),
                        ratio(med[name], med["durable"]), ratio(worst[name], worst["durable"]))
            print(line, flush=True)

    root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
    try:
        programs = start_all(tavros, root, ["in1", "in2", "in3", "in4"])
        try:
            time.sleep(2)
            cpu = cpu_over(programs, args.idle_seconds)
        finally:
            for p in programs:
                p.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("idle with four empty inbound directories, over %d s: CPU seconds per hour"
          % args.idle_seconds)
    for p, used in zip(programs, cpu):
        print("  %-14s %8.3f" % (p.name, used * 3600.0 / args.idle_seconds))


if __name__ == "__main__":
    main()
