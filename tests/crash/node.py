"""A mail node for one run of the real tavro: JOV.CFG, inbound, hold (on a second
file system when asked), and a processor that notes every file it gets (name and
sha256) and removes it from hold. Then the census of what became of each bundle."""
import functools
import hashlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

from strace_trace import Roles

# A second file system for hold, as a node whose hold lies on another disk.
OTHER_FS = "/dev/shm"
MAIL_ROLES = ("inbound", "hold")
CLAIM = re.compile(r"^\.tavro-claim\.[0-9a-f]{8}\.(.+)$")
# What a mailer receives into (binkd's "*.hr"); tavro leaves it alone.
MAILER_TEMPORARY = re.compile(r"^[0-9a-f]{8}\.hr$")


def mailer_temporary(name):
    """The name the mailer receives the bundle name under."""
    return "%08x.hr" % zlib.crc32(name.encode())

PROCESSOR = """#!/bin/sh
# A first run held up while a recorded batch gathers.
if [ -e "{hold_up}" ]; then rm -f "{hold_up}"; sleep 4; fi
for f in "{hold}"/*; do
  [ -f "$f" ] || continue
  printf '%s %s\\n' "${{f##*/}}" "$(sha256sum < "$f" | cut -c1-64)" >> "{got}"
  rm -f -- "$f"
done
"""


def sha(data):
    return hashlib.sha256(data).hexdigest()


class Node:
    def __init__(self, base, cross_fs=False):
        self.root = tempfile.mkdtemp(prefix="node.", dir=base)
        self.other = tempfile.mkdtemp(prefix="hold.", dir=OTHER_FS) if cross_fs else None
        self.dirs = {"inbound": os.path.join(self.root, "inbound"),
                     "hold": os.path.join(self.other or self.root, "hold"),
                     "node": self.root}
        for role in MAIL_ROLES:
            os.mkdir(self.dirs[role])
        self.got = os.path.join(self.root, "got.log")
        # While this file exists, the processor's first run waits a while.
        self.hold_up = os.path.join(self.root, "hold-up")
        self.processor = os.path.join(self.root, "toss.sh")
        with open(self.processor, "w") as f:
            f.write(PROCESSOR.format(hold=self.dirs["hold"], got=self.got, hold_up=self.hold_up))
        os.chmod(self.processor, 0o755)
        with open(os.path.join(self.root, "JOV.CFG"), "w") as f:
            f.write("Inbound %s\nHold %s\nMailProc %s\nInvisible\nNoAlarm\n" % (
                self.dirs["inbound"], self.dirs["hold"], self.processor))
        self.xdg = os.path.join(self.root, "xdg")
        os.mkdir(self.xdg, 0o700)
        self.log = os.path.join(self.root, "stdout.log")

    def roles(self, with_node=False):
        dirs = dict(self.dirs) if with_node else {r: self.dirs[r] for r in MAIL_ROLES}
        return Roles(dirs, node_names=["TAVRO.SWP", ".tavro-copy."])

    def write_tree(self, files, links=None):
        links = links or {}
        for (role, name), data in sorted(files.items()):
            path = os.path.join(self.dirs[role], name)
            if (role, name) in links:
                first = links[(role, name)]
                os.link(os.path.join(self.dirs[first[0]], first[1]), path)
                continue
            with open(path, "wb") as f:
                f.write(data)
        os.sync()

    def read_tree(self, roles=MAIL_ROLES):
        files = {}
        for role in roles:
            for name in os.listdir(self.dirs[role]):
                path = os.path.join(self.dirs[role], name)
                if role == "node" and not (name == "TAVRO.SWP" or name.startswith(".tavro-copy.")):
                    continue
                with open(path, "rb") as f:
                    files[(role, name)] = f.read()
        return files

    def start(self, tavro, wrapper=()):
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        env["XDG_RUNTIME_DIR"] = self.xdg
        with open(self.log, "ab") as out, open(os.path.join(self.root, "stderr.log"), "ab") as err:
            return subprocess.Popen(list(wrapper) + [os.path.abspath(tavro)], cwd=self.root, env=env,
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def lines(self):
        try:
            with open(self.log, errors="replace") as f:
                return [line[16:].rstrip("\n") for line in f if line.endswith("\n")]
        except FileNotFoundError:
            return []

    def settled(self):
        """Ready, nothing left to move or hand on, and waiting for mail."""
        lines = self.lines()
        if "Ready" not in lines or not lines or lines[-1] != "Waiting for mail":
            return False
        return not [n for n in os.listdir(self.dirs["inbound"]) if not MAILER_TEMPORARY.match(n)] \
            and not os.listdir(self.dirs["hold"])

    def settle(self, proc, seconds):
        """Waits until settled twice in a row, the process ends, or the deadline."""
        end, calm = time.monotonic() + seconds, 0
        while time.monotonic() < end and proc.poll() is None:
            calm = calm + 1 if self.settled() else 0
            if calm >= 3:
                return True
            time.sleep(0.1)
        return False

    def delivered(self):
        try:
            with open(self.got) as f:
                return [tuple(line.split()) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)
        if self.other:
            shutil.rmtree(self.other, ignore_errors=True)


def tavro_pid(proc, tavro):
    """The tavro that proc runs: itself, or the child of a wrapper such as strace."""
    exe = os.path.realpath(tavro)
    for _ in range(250):
        try:
            with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                children = f.read().split()
        except FileNotFoundError:
            return proc.pid
        for child in children:
            try:
                if os.readlink("/proc/%s/exe" % child) == exe:
                    return int(child)
            except OSError:
                pass
        time.sleep(0.02)
    return proc.pid


def stop(proc, pid=None):
    """Ends tavro as a service manager would (SIGTERM), and kills it when it hangs."""
    if proc.poll() is None:
        try:
            os.kill(pid or proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        return proc.wait(60)
    except subprocess.TimeoutExpired:
        os.kill(pid or proc.pid, signal.SIGKILL)
        return proc.wait()


@functools.lru_cache(maxsize=None)
def _prefix_digests(data):
    """The sha256 of every prefix of data, the empty one and data itself included."""
    return frozenset(sha(data[:n]) for n in range(len(data) + 1))


def _is_form(bundles, own, data, vouched):
    """Whether data is what bundle own may be found as: whole, or (when not vouched
    for) a prefix of its bytes."""
    return data == bundles[own] or (own not in vouched and bundles[own].startswith(data))


def _owner(bundles, role, name, data, vouched, mailer):
    """The bundle a file is a form of, or None: under its name or as a claim in an
    inbound, under its name in hold, or under the mailer's temporary name."""
    claim = CLAIM.match(name)
    if role == "inbound":
        own = claim.group(1) if claim else mailer.get(name, name)
    else:
        own = name
    return own if own in bundles and _is_form(bundles, own, data, vouched) else None


def held(bundles, state, mailer):
    """The bundles a crash state holds in some form under any name that carries theirs
    (its own, a claim, a mark, a hidden copy, the mailer's temporary), or that the
    processor had before it."""
    out = {n for n, _ in state.delivered}
    for (_, name), data in state.files.items():
        own = mailer.get(name) or next(
            (b for b in bundles if name == b or name.endswith("." + b)), None)
        if own and _is_form(bundles, own, data, state.vouched):
            out.add(own)
    return out


def census(bundles, delivered, files, vouched=None, there=None, mailer=None):
    """What became of each bundle (name -> bytes): taken by the processor (delivered,
    name and sha256) or waiting in an inbound (under its name or as a claim) or in hold.
    Each must be found exactly once, whole; nothing else may be there. Where vouched is
    given, only those bundles must be whole: the others (whose move no "Moved" line
    promised) may also be found as the mailer left them on disk (a prefix of their
    bytes, or under its temporary name in mailer) or, when not there in the crash state
    at all, be missing."""
    vouched = set(bundles) if vouched is None else set(vouched)
    there = set(bundles) if there is None else set(there)
    mailer = mailer or {}
    found = {name: 0 for name in bundles}
    broken, stray = [], []
    for name, digest in delivered:
        if name in bundles and (digest == sha(bundles[name]) or (
                name not in vouched and digest in _prefix_digests(bundles[name]))):
            found[name] += 1
        else:
            broken.append("%s (%s)" % (name, digest[:12]))
    for (role, name), data in sorted(files.items()):
        own = _owner(bundles, role, name, data, vouched, mailer)
        if own:
            found[own] += 1
        else:
            stray.append("%s/%s (%d bytes)" % (role, name, len(data)))
    return {"lost": sorted(n for n, c in found.items() if c == 0 and (n in vouched or n in there)),
            "doubled": sorted(n for n, c in found.items() if c > 1),
            "broken": broken, "stray": stray}


def failed(result):
    return any(result[k] for k in ("lost", "doubled", "broken", "stray"))
