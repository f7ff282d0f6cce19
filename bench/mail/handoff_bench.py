#!/usr/bin/env python3
"""Hand-off cost and latency of tavro beside its peers, every figure a ratio.

Every figure is measured beside a peer running at the same time, so the ratios hold
on a busy machine: the CPU at rest against an empty node (the same build with empty
inbound directories), the latency against "durable", an inotifywait script that does
the work tavro does (copy to a hidden temporary name in hold, flush it, rename, flush
the directory, delete the source), and the idle cost against "bare", a C loop that
stats each inbound directory and sleeps a second. Several tavro builds run side by
side (before and after a change). For each size (non-mail files in the inbound
directory, or "100x1000": 100 inbounds of 1,000 each):

- CPU per pass at rest, its ratio to the empty node's, and tavro's resident memory;
- latency from the moment a writer closes a finished bundle to the "Moved" line,
  median and worst of --bundles hand-offs, and their ratios to durable's.

The CPU at rest is also given against the bare loop over the same directories (for
100x1000, 100 directories). Then the idle cost with two empty inbound directories
against the bare loop, in three windows; the start-ups, --starts of each program
interleaved (median), with the shared libraries mapped and the minor faults at the
moment each is ready: without a display (exec to "Ready") against inotifywait's exec
to "Watches established", and on an Xvfb screen (exec to the first window mapped)
against xclock's; and close to "Moved" of a big bundle beside a 4 KiB packet, hold on
the inbound's file system and on another (--other-fs), against cp + sync. CPU time
comes from the scheduler's nanosecond counters of every thread. --short runs it all
in a few minutes with fewer samples; --startup-only measures the start-ups alone.
Needs inotify-tools, coreutils and cc; the display row Xvfb, xclock (x11-apps) and
libx11-dev.

Usage: handoff_bench.py TAVRO [TAVRO ...] [--short] [--bundles N] [--pass-seconds S]
                        [--idle-seconds S] [--sizes 0,1000,100x1000,...] [--starts N]
                        [--big-mib N] [--big-runs N] [--other-fs DIR]
                        [--startup-only] [--root DIR]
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
    "durable": PEER % r"""  tmp=$hold/.$name.tmp
  cp -- "$path" "$tmp" && sync -- "$tmp" && mv -T -- "$tmp" "$hold/$name" &&
    sync -- "$hold" && echo "Moved $path" && rm -f -- "$path"
""",
    # What an operator would write instead: no flush, no test that the writer is done.
    "loop": PEER % r"""  mv -- "$path" "$hold/" && echo "Moved $path"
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
        os.close(os.open(os.path.join(directory, "NOISE%07d.TXT" % i),
                         os.O_CREAT | os.O_WRONLY, 0o644))


class Program:
    """One contestant: a process group and its output lines."""

    def __init__(self, name, root, proc, lines):
        self.name, self.root, self.proc, self.lines = name, root, proc, lines

    def cpu(self):
        return cpu_seconds(self.proc.pid)

    def wakeups(self):
        return wakeups(self.proc.pid)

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


def start_tavro(name, exe, root, inbounds, hold=None, mail_proc=None, keywords=""):
    """A tavro build on inbounds under root, handing on to hold (root/hold unless
    given) and running mail_proc (a script that empties hold unless given), with more
    keywords (lines) when given."""
    hold = hold or os.path.join(root, "hold")
    make_dirs(root, inbounds)
    os.makedirs(hold, exist_ok=True)
    if mail_proc is None:
        mail_proc = os.path.join(root, "toss.sh")
        with open(mail_proc, "w") as f:
            f.write(TOSS)
        os.chmod(mail_proc, 0o755)
    with open(os.path.join(root, "JOV.CFG"), "w") as f:
        for inbound in inbounds:
            f.write("Inbound %s\n" % os.path.join(root, inbound))
        f.write("Hold %s\nMailProc %s\nInvisible\nNoAlarm\n%s" % (hold, mail_proc, keywords))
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


BARE = r"""#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char** argv) {
  struct stat st;
  for (;;) {
    for (int i = 1; i < argc; i++) stat(argv[i], &st);
    sleep(1);
  }
}
"""


def build_bare(root):
    source, exe = os.path.join(root, "bare.c"), os.path.join(root, "bare")
    with open(source, "w") as f:
        f.write(BARE)
    subprocess.run(["cc", "-O2", "-o", exe, source], check=True)
    return exe


def start_bare(exe, root, inbounds):
    proc = subprocess.Popen([exe] + [os.path.join(root, "durable", n) for n in inbounds],
                            start_new_session=True)
    return Program("bare", None, proc, None)


def rss_mb(pid, field="VmRSS:"):
    """Resident memory now, or with field "VmHWM:" at its peak."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1]) / 1024.0
    return 0.0


def start_all(tavros, root, inbounds, noise=0, empty_nodes=False):
    """Every tavro build (and an empty node of each, when asked), the durable peer and
    the bare loop; each program has a directory of its own under root."""
    for name in [name for name, _ in tavros] + list(PEERS):
        for inbound in inbounds:
            make_dirs(os.path.join(root, name), [inbound])
            fill_noise(os.path.join(root, name, inbound), noise)
    programs = []
    try:
        for name, exe in tavros:
            programs.append(start_tavro(name, exe, os.path.join(root, name), inbounds))
        if empty_nodes:
            for name, exe in tavros:
                programs.append(start_tavro(name + " empty", exe,
                                            os.path.join(root, name + "-empty"), inbounds))
        for kind in PEERS:
            programs.append(start_peer(kind, os.path.join(root, kind), inbounds))
        programs.append(start_bare(build_bare(root), root, inbounds))
    except BaseException:
        for program in programs:
            program.stop()
        raise
    return programs


def over_threads(pgid, name, read):
    """The sum of read(text of the file name) over every live thread in the process
    group."""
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
                with open("/proc/%s/task/%s/%s" % (pid, tid, name)) as f:
                    total += read(f.read())
        except OSError:
            continue
    return total


def cpu_seconds(pgid):
    """Time on the processor of every live thread in the process group."""
    return over_threads(pgid, "schedstat", lambda text: int(text.split()[0])) / 1e9


def wakeups(pgid):
    """How often a thread of the process group went to sleep (and so woke again): its
    voluntary context switches."""
    def voluntary(text):
        for line in text.splitlines():
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
        return 0
    return over_threads(pgid, "status", voluntary)


def cpu_over(programs, seconds):
    """CPU seconds each program used during the next given seconds."""
    before = [p.cpu() for p in programs]
    time.sleep(seconds)
    return [p.cpu() - b for p, b in zip(programs, before)]


def write_bundle(path):
    with open(path, "wb") as f:
        f.write(os.urandom(4096))
    return time.monotonic()  # the writer has closed the file


def parse_size(size):
    """(inbounds, non-mail files in each) for "N" or "INBOUNDSxN"."""
    if "x" in size:
        count, each = size.split("x")
        return ["in%03d" % i for i in range(int(count))], int(each)
    return ["in"], int(size)


def moved(inbound, name):
    """Whether a line is the "Moved" line of a bundle."""
    return lambda line: "Moved " in line and line.endswith("/%s/%s" % (inbound, name))


def warm_up(tavros, inbound):
    """One hand-off through each tavro before anything is measured: its scanner, at
    idle priority, has then read every inbound once. On a busy machine that first
    read of a large directory otherwise falls into the measured seconds."""
    for p in tavros:
        write_bundle(os.path.join(p.root, inbound, "WARMUP00.MO0"))
        idx, _ = p.lines.wait_for(moved(inbound, "WARMUP00.MO0"))
        p.lines.wait_for(lambda l: l.endswith("Waiting for mail"), idx)


def run_size(tavros, root, size, bundles, pass_seconds):
    """CPU at rest of every program, tavro's memory, and the hand-off latencies of the
    tavro builds and durable, bundles arriving in the first inbound."""
    inbounds, noise = parse_size(size)
    programs = start_all(tavros, root, inbounds, noise, empty_nodes=True)
    movers = programs[:len(tavros)] + [p for p in programs if p.name in PEERS]
    try:
        warm_up(programs[:2 * len(tavros)], inbounds[0])
        time.sleep(2)
        cpu = cpu_over(programs, pass_seconds)
        rss = {p.name: rss_mb(p.proc.pid) for p in programs[:len(tavros)]}
        latencies = {p.name: [] for p in movers}
        for i in range(bundles):
            # Arrivals at random phases of the scanner's one-second passes, once
            # its pause after the previous offer is over.
            time.sleep(random.uniform(2.0, 3.0))
            name = "B%07d.MO%d" % (i, i % 10)
            starts = [len(p.lines.lines) for p in movers]
            closed = [write_bundle(os.path.join(p.root, inbounds[0], name)) for p in movers]
            for p, start, t_closed in zip(movers, starts, closed):
                idx, t_moved = p.lines.wait_for(moved(inbounds[0], name), start)
                latencies[p.name].append(t_moved - t_closed)
                # The next bundle comes once the processor has run and the mover waits again.
                if p.name not in PEERS:
                    p.lines.wait_for(lambda l: l.endswith("Waiting for mail"), idx)
    finally:
        for p in programs:
            p.stop()
    return {p.name: c for p, c in zip(programs, cpu)}, rss, latencies


MAP_WAIT = r"""#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
/* Starts argv[1..] in a session of its own and prints its pid and the seconds from
   exec to the first window mapped on the screen, then waits for it to end; ends it
   and fails after 30 s without one. */
static pid_t pid;
static void give_up(int sig) {
  (void)sig;
  kill(-pid, SIGKILL);
  _exit(3);
}
int main(int argc, char** argv) {
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy || argc < 2) return 2;
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  struct timespec t0, t1;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid = fork();
  if (pid == 0) {
    setsid();
    freopen("/dev/null", "w", stdout);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  signal(SIGALRM, give_up);
  alarm(30);
  XEvent e;
  do XNextEvent(dpy, &e); while (e.type != MapNotify);
  clock_gettime(CLOCK_MONOTONIC, &t1);
  alarm(0);
  printf("%d %.6f\n", (int)pid, (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9);
  fflush(stdout);
  /* The program stays this one's child until it ends: reaped here, never a zombie. */
  int status;
  waitpid(pid, &status, 0);
  return 0;
}
"""


def at_that_moment(pid):
    """Shared libraries mapped and minor page faults of a process, now."""
    libraries = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            fields = line.split(None, 5)
            if len(fields) == 6 and ".so" in os.path.basename(fields[5]):
                libraries.add(fields[5].strip())
    with open("/proc/%d/stat" % pid) as f:
        minor_faults = int(f.read().rsplit(")", 1)[1].split()[7])
    return len(libraries), minor_faults


def start_node(root):
    """A node for the start-ups: one inbound, hold, a processor that does nothing."""
    make_dirs(root, ["in", "hold"])
    with open(os.path.join(root, "JOV.CFG"), "w") as f:
        f.write("Inbound %s\nHold %s\nMailProc /bin/true\nInvisible\nNoAlarm\n"
                % (os.path.join(root, "in"), os.path.join(root, "hold")))


def startup_without_display(tavros, root, runs):
    """Exec to "Ready" of each build without a display, and inotifywait's exec to
    "Watches established", interleaved: median seconds, and the libraries mapped and
    minor faults at that moment (medians)."""
    start_node(root)
    commands = [(name, [exe], "Ready") for name, exe in tavros]
    commands.append(("inotifywait", ["inotifywait", "-m", "-e", "close_write",
                                     os.path.join(root, "in")], "Watches established"))
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "NOTIFY_SOCKET", "JOURNAL_STREAM")}
    seen = {name: [] for name, _, _ in commands}
    for _ in range(runs):
        for name, argv, ready in commands:
            start = time.monotonic()
            proc = subprocess.Popen(argv, cwd=root, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, start_new_session=True)
            LineWatch(proc.stdout).wait_for(lambda line: ready in line, timeout=60)
            seen[name].append((time.monotonic() - start,) + at_that_moment(proc.pid))
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait()
    return {name: [statistics.median(column) for column in zip(*rows)]
            for name, rows in seen.items()}


def startup_on_display(tavros, root, runs):
    """Exec to the first window on an Xvfb screen of each build and of xclock,
    interleaved: median seconds, libraries and minor faults as above; None without
    Xvfb or xclock."""
    if shutil.which("Xvfb") is None or shutil.which("xclock") is None:
        return None
    start_node(root)
    source, map_wait = os.path.join(root, "map_wait.c"), os.path.join(root, "map_wait")
    with open(source, "w") as f:
        f.write(MAP_WAIT)
    subprocess.run(["cc", "-O2", "-o", map_wait, source, "-lX11"], check=True)
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp",
                             "-screen", "0", "1280x1024x24"], pass_fds=(write_end,),
                            stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        display = ":" + f.readline().strip()
    env = dict(os.environ, DISPLAY=display)
    for name in ("NOTIFY_SOCKET", "JOURNAL_STREAM"):
        env.pop(name, None)
    commands = [(name, [exe]) for name, exe in tavros] + [("xclock", ["xclock"])]
    seen = {name: [] for name, _ in commands}
    try:
        for _ in range(runs):
            for name, argv in commands:
                waiter = subprocess.Popen([map_wait] + argv, cwd=root, env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                out = waiter.stdout.readline()
                if not out:
                    status = waiter.wait()
                    if status == 2:  # the display is gone: the row says so, the rest goes on
                        return "the display %s ended" % display
                    sys.exit("%s showed no window (its tavro-x11.so beside it?), status %d"
                             % (argv[0], status))
                pid, seconds = out.split()
                pid = int(pid)
                seen[name].append((float(seconds),) + at_that_moment(pid))
                os.killpg(pid, signal.SIGTERM)
                waiter.wait()  # it reaps the program: both have ended
    finally:
        os.killpg(xvfb.pid, signal.SIGTERM)
        xvfb.wait()
    return {name: [statistics.median(column) for column in zip(*rows)]
            for name, rows in seen.items()}


def print_startups(tavros, root, runs):
    """Both start-up rows, each figure beside its peer's."""
    rows = [("without a display, exec to ready", "inotifywait",
             startup_without_display(tavros, os.path.join(root, "headless"), runs)),
            ("on a display (Xvfb), exec to the first window", "xclock",
             startup_on_display(tavros, os.path.join(root, "display"), runs))]
    for title, peer, found in rows:
        if found is None or isinstance(found, str):
            print("start-up %s: not measured (%s)" % (title, found or "needs Xvfb and xclock"))
            continue
        print("start-up %s, median of %d interleaved: ms and the ratio to %s, libraries"
              " mapped and minor faults at that moment" % (title, runs, peer))
        for name, (seconds, libraries, faults) in found.items():
            print("  %-14s %8.1f %6.2f %5d %7d" % (name, seconds * 1e3, seconds / found[peer][0],
                                                    libraries, faults), flush=True)


def p95(values):
    """The 95th percentile, the nearest rank: with 20 values or fewer, the worst."""
    ordered = sorted(values)
    return ordered[max(0, -(-len(ordered) * 95 // 100) - 1)]


def ratio(a, b):
    return "%.1f" % (a / b) if b > 0 else "n/a"


def ratio2(a, b):
    return "%.2f" % (a / b) if b > 0 else "n/a"


def start_inotifywait(root, inbounds):
    """inotifywait alone on the same directories: what waiting for a change costs."""
    make_dirs(root, inbounds)
    proc = subprocess.Popen(["inotifywait", "-m", "-e", "close_write", "-e", "moved_to"]
                            + [os.path.join(root, n) for n in inbounds],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            start_new_session=True)
    LineWatch(proc.stderr).wait_for(lambda line: "Watches established" in line)
    return Program("inotifywait", root, proc, None)


def idle_windows(tavros, root, windows, seconds):
    """CPU and wake-ups of each program at rest with two empty inbounds, beside the bare
    loop and inotifywait on the same two directories, in windows of the given seconds:
    for each window the CPU seconds, the wake-ups a minute of all its threads."""
    inbounds = ["in1", "in2"]
    programs = start_all(tavros, root, inbounds)
    try:
        programs.append(start_inotifywait(os.path.join(root, "inotifywait"), inbounds))
        time.sleep(2)
        runs = []
        for _ in range(windows):
            woken = [p.wakeups() for p in programs]
            cpu = cpu_over(programs, seconds)
            runs.append([(c, (p.wakeups() - w) * 60.0 / seconds)
                         for p, c, w in zip(programs, cpu, woken)])
    finally:
        for p in programs:
            p.stop()
    return {p.name: [run[i] for run in runs] for i, p in enumerate(programs)}


def write_big(path, size):
    """Writes size bytes (random blocks, repeated); returns the moment it closed and its
    inode (taken before the close: a mover may take the file at once)."""
    block = os.urandom(min(size, 8 << 20))
    with open(path, "wb") as f:
        ino = os.fstat(f.fileno()).st_ino
        left = size
        while left > 0:
            left -= f.write(block[:left])
    return time.monotonic(), ino


def big_moves(tavros, root, other_fs, runs, big):
    """Close to "Moved" of a 4 KiB packet and of a bundle of big bytes, medians of runs,
    hold on the inbound's file system and on other_fs; whether the file in hold is the
    inode the writer wrote (no second copy of its bytes); cp + sync of the big file to
    other_fs, the floor of a copy across file systems; and sync of the big file just
    written (never flushed, as a mailer leaves it), the disk's own floor of "Moved"."""
    results = {}
    for placement, hold_base in (("one", root), ("two", other_fs)):
        for name, exe in tavros:
            node = os.path.join(root, placement, name)
            hold = tempfile.mkdtemp(prefix="tavro-bench-hold-", dir=hold_base)
            try:
                p = start_tavro(name, exe, node, ["in"], hold=hold, mail_proc="/bin/true")
                try:
                    for size in (4096, big):
                        times, same_inode = [], True
                        for i in range(runs):
                            time.sleep(random.uniform(2.0, 3.0))
                            start = len(p.lines.lines)
                            path = os.path.join(node, "in", "S%07d.MO0" % i)
                            closed, ino = write_big(path, size)
                            idx, t_moved = p.lines.wait_for(moved("in", "S%07d.MO0" % i), start)
                            p.lines.wait_for(lambda l: l.endswith("Waiting for mail"), idx)
                            times.append(t_moved - closed)
                            in_hold = os.path.join(hold, "S%07d.MO0" % i)
                            same_inode &= os.stat(in_hold).st_ino == ino
                            os.unlink(in_hold)
                        results[(placement, name, size)] = (statistics.median(times), same_inode)
                finally:
                    p.stop()
            finally:
                shutil.rmtree(hold, ignore_errors=True)
    source = os.path.join(root, "cp-source")
    write_big(source, big)
    copies = []
    for i in range(runs):
        target = os.path.join(other_fs, "tavro-bench-cp-%d" % os.getpid())
        start = time.monotonic()
        subprocess.run(["cp", source, target], check=True)
        subprocess.run(["sync", target], check=True)
        copies.append(time.monotonic() - start)
        os.unlink(target)
    os.unlink(source)
    syncs = []
    for i in range(runs):
        start = write_big(source, big)
        subprocess.run(["sync", source], check=True)
        syncs.append(time.monotonic() - start)
        os.unlink(source)
    return results, (statistics.median(copies), statistics.median(syncs))


def print_big_moves(tavros, results, floors, big):
    copy_seconds, sync_seconds = floors
    print("close to \"Moved\", median: a 4 KiB packet and a %d MiB bundle; hold on the"
          " inbound's file system (one) and on another (two)" % (big >> 20))
    for (placement, name, size), (seconds, same_inode) in sorted(results.items()):
        if size == 4096:
            continue
        small = results[(placement, name, 4096)][0]
        line = "  %-3s %-14s 4 KiB %7.3f s  %4d MiB %7.3f s  difference %+.3f s" % (
            placement, name, small, big >> 20, seconds, seconds - small)
        if placement == "one":
            line += "  same inode in hold: %s  x (sync of the file, %.3f s): %s" % (
                "yes" if same_inode else "NO", sync_seconds, ratio2(seconds, sync_seconds))
        else:
            line += "  x (cp + sync, %.3f s): %s" % (
                copy_seconds, ratio2(seconds - small, copy_seconds))
        print(line, flush=True)


TOSS_COUNTING = """#!/bin/sh
cd "$(dirname "$0")"
echo run >> runs.log
find hold -maxdepth 1 -type f -delete
"""

DURABLE_MOVES = r"""#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
/* Moves every file of argv[1] into argv[2] durably, one after the other: fsync of the
   file, rename, fsync of the target directory. The floor of a backlog's hand-off. */
static int visible(const struct dirent* e) { return e->d_name[0] != '.'; }
int main(int argc, char** argv) {
  struct dirent** names;
  if (argc != 3) return 2;
  int from = open(argv[1], O_RDONLY | O_DIRECTORY), to = open(argv[2], O_RDONLY | O_DIRECTORY);
  int n = scandir(argv[1], &names, visible, NULL);
  if (from < 0 || to < 0 || n < 0) return 1;
  for (int i = 0; i < n; i++) {
    int fd = openat(from, names[i]->d_name, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0 || close(fd) != 0) return 1;
    if (renameat(from, names[i]->d_name, to, names[i]->d_name) != 0 || fsync(to) != 0) return 1;
  }
  return 0;
}
"""


def stage_packets(stage, count):
    """count packets of 4 KiB in stage, to be renamed into an inbound at once."""
    os.makedirs(stage)
    block = os.urandom(4096)
    for i in range(count):
        with open(os.path.join(stage, "%08X.PKT" % i), "wb") as f:
            f.write(block)
    return sorted(os.listdir(stage))


def rename_all(stage, names, inbound):
    start = time.monotonic()
    for name in names:
        os.rename(os.path.join(stage, name), os.path.join(inbound, name))
    return start


def wait_moved(lines, count, deadline):
    """Waits until count "Moved" lines came or the deadline passed; how many came, and
    when and at which line the last of them came."""
    seen, last, i, last_index = 0, None, 0, 0
    with lines.cond:
        while seen < count:
            for j in range(i, len(lines.lines)):
                at, line = lines.lines[j]
                if "Moved " in line:
                    seen, last, last_index = seen + 1, at, j
            i = len(lines.lines)
            left = deadline - time.monotonic()
            if seen >= count or left <= 0 or lines.ended:
                break
            lines.cond.wait(left)
    return seen, last, last_index


def accepts(exe, root, keywords):
    """Whether the build takes the keywords (a build before NoPause refuses it)."""
    with open(os.path.join(root, "JOV.CFG"), "a") as f:
        f.write(keywords)
    return subprocess.run([exe, "--check"], cwd=root, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def backlog(tavros, root, count, cap):
    """count packets renamed into an inbound at once: for each build (with NoPause where
    it takes it) the seconds until every one is "Moved" (from the rate over cap seconds
    where they are not all moved by then), its processor runs and its peak resident
    memory; the shell loop's seconds; and the durable-move loop's over the same files
    on the same file system, the floor."""
    results = {}
    for name, exe in tavros:
        node = os.path.join(root, name)
        names = stage_packets(os.path.join(node, "stage"), count)
        toss = os.path.join(node, "toss.sh")
        with open(toss, "w") as f:
            f.write(TOSS_COUNTING)
        os.chmod(toss, 0o755)
        make_dirs(node, ["in", "hold"])
        with open(os.path.join(node, "JOV.CFG"), "w") as f:
            f.write("Inbound %s\nHold %s\nMailProc %s\n" % (os.path.join(node, "in"),
                                                             os.path.join(node, "hold"), toss))
        keywords = "NoPause\n" if accepts(exe, node, "NoPause\n") else ""
        p = start_tavro(name, exe, node, ["in"], mail_proc=toss, keywords=keywords)
        try:
            start = rename_all(os.path.join(node, "stage"), names, os.path.join(node, "in"))
            seen, last, last_index = wait_moved(p.lines, count, start + cap)
            if seen == count:
                # Its processor run is over: every run is counted.
                p.lines.wait_for(lambda l: l.endswith("Waiting for mail"), last_index)
                seconds, how = last - start, "all"
            else:
                seconds = count / (seen / cap) if seen else float("inf")
                how = "%d in %d s" % (seen, cap)
            rss = rss_mb(p.proc.pid, "VmHWM:")
        finally:
            p.stop()
        with open(os.path.join(node, "runs.log")) as f:
            runs = sum(1 for _ in f)
        results[name] = (seconds, how, runs, rss, bool(keywords))
    node = os.path.join(root, "loop")
    names = stage_packets(os.path.join(node, "stage"), count)
    p = start_peer("loop", node, ["in"])
    try:
        start = rename_all(os.path.join(node, "stage"), names, os.path.join(node, "in"))
        seen, last, _ = wait_moved(p.lines, count, start + cap)
        results["loop"] = ((last - start) if seen == count else count / (seen / cap),
                           "all" if seen == count else "%d in %d s" % (seen, cap), None, None,
                           False)
    finally:
        p.stop()
    node = os.path.join(root, "floor")
    names = stage_packets(os.path.join(node, "in"), count)
    make_dirs(node, ["hold"])
    source, exe = os.path.join(root, "durable_moves.c"), os.path.join(root, "durable_moves")
    with open(source, "w") as f:
        f.write(DURABLE_MOVES)
    subprocess.run(["cc", "-O2", "-o", exe, source], check=True)
    start = time.monotonic()
    subprocess.run([exe, os.path.join(node, "in"), os.path.join(node, "hold")], check=True)
    return results, time.monotonic() - start


def print_backlog(count, results, floor):
    print("a backlog of %d packets renamed into an inbound at once: seconds until all are"
          " \"Moved\", x the durable-move loop (fsync, rename, fsync of hold: %.2f s),"
          " processor runs, peak RSS" % (count, floor))
    for name, (seconds, how, runs, rss, no_pause) in results.items():
        line = "  %-14s %8.2f s (%s)  x floor %6s" % (name, seconds, how, ratio2(seconds, floor))
        if runs is not None:
            line += "  runs %5d  peak RSS %5.1f MB%s" % (runs, rss, "  NoPause" if no_pause else "")
        print(line, flush=True)


FULL = dict(bundles=30, pass_seconds=30, idle_seconds=60,
            sizes="0,1000,10000,100000,1000000,100x1000", big_mib=1024, big_runs=5,
            backlogs="2000,10000", backlog_cap=300)
SHORT = dict(bundles=5, pass_seconds=10, idle_seconds=20, sizes="0,100x1000", big_mib=1024,
             big_runs=3, backlogs="2000", backlog_cap=30)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tavro", nargs="+", help="tavro executables, compared side by side")
    parser.add_argument("--bundles", type=int)
    parser.add_argument("--pass-seconds", type=int,
                        help="how long to measure the CPU at rest for each size")
    parser.add_argument("--idle-seconds", type=int,
                        help="each of the three windows of the idle cost")
    parser.add_argument("--sizes")
    parser.add_argument("--big-mib", type=int, help="the big bundle's size")
    parser.add_argument("--big-runs", type=int)
    parser.add_argument("--backlogs", help="packets of each backlog: 2000,10000")
    parser.add_argument("--backlog-cap", type=int,
                        help="seconds a backlog may take before its time is told from its rate")
    parser.add_argument("--other-fs", default="/dev/shm",
                        help="a directory on another file system, for hold across two")
    parser.add_argument("--starts", type=int, default=20,
                        help="interleaved start-ups of each program for the start-up rows")
    parser.add_argument("--startup-only", action="store_true",
                        help="measure the start-ups alone (a few seconds)")
    parser.add_argument("--root", default=None,
                        help="where to create the directories (a local disk: /var/tmp)")
    parser.add_argument("--short", action="store_true",
                        help="a few minutes: fewer bundles, sizes and samples, shorter windows")
    args = parser.parse_args()
    # What is not given comes from the full run's settings or, with --short, the short's.
    settings = SHORT if args.short else FULL
    for name, value in settings.items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    for tool in ("inotifywait", "sync", "cc"):
        if shutil.which(tool) is None:
            sys.exit("%s not found: install inotify-tools, coreutils and gcc" % tool)
    # The session queue names of the bench's tavros are their own, whatever other
    # tavros of the same user run meanwhile.
    runtime = tempfile.mkdtemp(prefix="tavro-bench-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    try:
        run(args)
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def run(args):
    tavros = []
    for exe in args.tavro:
        name = os.path.basename(exe)
        while name in [n for n, _ in tavros] + list(PEERS) + ["bare"]:
            name += "'"
        tavros.append((name, os.path.abspath(exe)))
    if args.startup_only:
        root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
        try:
            print_startups(tavros, root, args.starts)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        return

    print("%d bundles per size; CPU at rest over %d s" % (args.bundles, args.pass_seconds))
    print("%9s  %-14s %8s %8s %6s %7s %7s | %7s %7s | %6s %6s"
          % ("non-mail", "", "CPU ms", "x empty", "x bare", "ms per", "RSS", "latency", "",
             "x dur-", "x loop"))
    print("%9s  %-14s %8s %8s %6s %7s %7s | %7s %7s | %6s %6s"
          % ("files", "program", "per pass", "node", "loop", "10,000", "MB", "median", "p95",
             "able", ""))
    for size in args.sizes.split(","):
        inbounds, noise = parse_size(size)
        total = noise * len(inbounds)
        root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
        try:
            cpu, rss, lat = run_size(tavros, root, size, args.bundles, args.pass_seconds)
        finally:
            shutil.rmtree(root, ignore_errors=True)

        def per_pass(used):
            # One pass a second plus the pass itself, which runs on one thread.
            p = used / args.pass_seconds
            return used / (args.pass_seconds / (1 + p))

        med = {n: statistics.median(l) for n, l in lat.items()}
        worst = {n: p95(l) for n, l in lat.items()}
        for name, _ in tavros:
            mine, empty = per_pass(cpu[name]), per_pass(cpu[name + " empty"])
            per_10k = "%7.3f" % (mine * 1e3 * 10000 / total) if total else "%7s" % "-"
            print("%9s  %-14s %8.3f %8s %6s %s %7.1f | %7.3f %7.3f | %6s %6s"
                  % (size, name, mine * 1e3, ratio(mine, empty),
                     ratio2(cpu[name], cpu["bare"]), per_10k, rss[name],
                     med[name], worst[name], ratio(med[name], med["durable"]),
                     ratio(med[name], med["loop"])), flush=True)
        for peer in PEERS:
            print("%9s  %-14s %8s %8s %6s %7s %7s | %7.3f %7.3f |" % (
                size, peer, "", "", "", "", "", med[peer], worst[peer]), flush=True)

    root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
    try:
        idle = idle_windows(tavros, root, 3, args.idle_seconds)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("idle with two empty inbound directories, three windows of %d s: CPU ms, its ratio"
          " to the bare loop's and to inotifywait's on the same two, and the wake-ups a"
          " minute of all threads (medians)" % args.idle_seconds)
    for name, windows in idle.items():
        cpu = statistics.median(c for c, _ in windows)
        print("  %-14s %8.2f ms  x bare %6s  x inotifywait %6s  wake-ups a minute %6.1f" % (
            name, cpu * 1e3,
            ratio2(cpu, statistics.median(c for c, _ in idle["bare"])),
            ratio2(cpu, statistics.median(c for c, _ in idle["inotifywait"])),
            statistics.median(w for _, w in windows)), flush=True)
    root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
    try:
        print_startups(tavros, root, args.starts)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    for count in args.backlogs.split(","):
        root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
        try:
            results, floor = backlog(tavros, root, int(count), args.backlog_cap)
        finally:
            shutil.rmtree(root, ignore_errors=True)
        print_backlog(int(count), results, floor)

    root = tempfile.mkdtemp(prefix="tavro-bench-", dir=args.root)
    try:
        results, floors = big_moves(tavros, root, args.other_fs, args.big_runs,
                                    args.big_mib << 20)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print_big_moves(tavros, results, floors, args.big_mib << 20)


if __name__ == "__main__":
    main()
