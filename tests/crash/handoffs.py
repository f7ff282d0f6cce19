"""Real hand-offs of the real tavro, recorded with strace, and the run of tavro on a
crash state of one of them, with the census of every bundle."""
import concurrent.futures
import hashlib
import os
import tempfile

import crash_model
import node as nodes
import strace_trace

BUNDLES = ["0000002A.TH4", "0000002B.MO0", "0000002C.WE1"]
WAITING = "0000002D.FR2"


def bundle_bytes(name, size=6000):
    """Contents that differ per name and cannot pass for another bundle's."""
    out, block = bytearray(), name.encode()
    while len(out) < size:
        block = hashlib.sha256(block).digest()
        out += block
    return bytes(out[:size])


class Case:
    """A hand-off to record: the tree it starts from, and where hold lies.

    What the disk holds for sure (on_disk) comes first; then the operations that made
    the rest of the tree (prelude), none of them flushed: the mailer's own, and those
    of a run killed before this one. The recorded run starts from the tree they make."""

    def __init__(self, name, on_disk, cross_fs=False, mail=None, claimed=()):
        self.name = name
        self.on_disk = on_disk  # (role, name) -> bytes on disk before anything
        self.cross_fs = cross_fs
        self.gather = False  # the recorded run's first processor run is held up
        self.prelude = []
        self.mailer = {}  # the mailer's temporary name -> the name it renames it to
        ino = len(on_disk)
        for name, data in sorted((mail or {}).items()):
            ino += 1
            self.mailer[nodes.mailer_temporary(name)] = name
            self.prelude += received(name, data, ino)
            if name in claimed:
                self.prelude.append(_op("rename", d="inbound", n=name, d2="inbound",
                                        n2=".tavro-claim.0badc0de." + name))
        self.start_from(crash_model.apply(on_disk, self.prelude,
                                          {i: "whole" for i in range(len(self.prelude))}, 0))

    def start_from(self, state, inodes=None):
        """Sets the tree the recorded run starts from: the files and links of state, and
        the inode each name has (those of the prelude when not given)."""
        self.tree, self.links = state.files, state.links
        self.used = max((op["ino"] for op in state.fs_ops if "ino" in op), default=0)
        self.inodes = inodes if inodes is not None else crash_model.replay(
            self.on_disk, self.prelude, state.applied)[0]

    def bundles(self):
        """Each bundle the case starts with, by the name it is mail under."""
        out = {}
        for (role, name), data in self.tree.items():
            claim = nodes.CLAIM.match(name)
            out[claim.group(1) if claim else name] = data
        return out


def _op(k, **fields):
    """An operation of another process than tavro."""
    return dict(k=k, pid=0, sc="", nth=0, tavro=False, **fields)


def received(name, data, ino):
    """What a mailer does to receive a bundle: its temporary created and written, then
    renamed to the bundle's name; no fsync."""
    temp = nodes.mailer_temporary(name)
    return [_op("create", d="inbound", n=temp, ino=ino),
            _op("write", ino=ino, off=0, data=data),
            _op("rename", d="inbound", n=temp, d2="inbound", n2=name)]


def one_move(cross_fs=False):
    return Case("one move" + (" across file systems" if cross_fs else ""), {}, cross_fs,
                {BUNDLES[0]: bundle_bytes(BUNDLES[0])})


def batch_of_three(cross_fs=False):
    """Three bundles moved in one batch: a fourth waits in hold at the start, and the
    processor's run for it is held up while the scanner offers the three."""
    mail = {n: bundle_bytes(n, 4000 + 1000 * i) for i, n in enumerate(BUNDLES)}
    case = Case("a batch of three" + (" across file systems" if cross_fs else ""),
                {("hold", WAITING): bundle_bytes(WAITING)}, cross_fs, mail)
    case.gather = True
    return case


def left_claim(cross_fs=False):
    """A claim left by a run killed before its data or its claim was flushed (its lock
    gone with it), put back at the start."""
    name = BUNDLES[1]
    return Case("the recovery of a left claim" + (" across file systems" if cross_fs else ""),
                {}, cross_fs, {name: bundle_bytes(name)}, claimed=[name])


def finished_claim(cross_fs=True):
    """A claim left on disk after its copy was published: the move was finished."""
    name = BUNDLES[2]
    return Case("the recovery of a claim already in hold",
                {("inbound", ".tavro-claim.0badc0de." + name): bundle_bytes(name),
                 ("hold", name): bundle_bytes(name)}, cross_fs)


class Recording:
    def __init__(self, case, ops, delivered, lines):
        self.case = case
        self.ops = ops
        self.delivered = delivered
        self.lines = lines


def record(tavro, case, base, wrapper_args=(), seconds=60, with_node=False):
    """Runs tavro under strace on the case's tree until it has handed everything on,
    ends it with SIGTERM, and reads the trace: of the mail directories, and with
    with_node of the placement file in the node's own directory too."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(case.tree, case.links)
        if case.gather:
            open(node.hold_up, "w").close()
        trace = os.path.join(node.root, "strace.log")
        proc = node.start(tavro, strace_trace.STRACE_ARGS + list(wrapper_args) + ["-o", trace])
        pid = nodes.tavro_pid(proc, tavro)
        node.settle(proc, seconds)
        nodes.stop(proc, pid)
        with open(trace, errors="replace") as f:
            lines = f.readlines()
        ops = strace_trace.read_trace(lines, node.roles(with_node), case.tree, case.inodes,
                                      case.used)
        rec = Recording(case, ops, node.delivered(), node.lines())
        rec.trace = lines
        rec.dirs = dict(node.dirs)
        return rec
    finally:
        node.cleanup()


def killed_at_each_point(tavro, case, recording, base, jobs=4):
    """The recorded run killed after each of its own operations before its processor
    starts, nothing of it flushed, and another tavro's run on what it left, recorded;
    where a bundle's name stands in hold, also with that other tavro's processor having
    taken it first. [trace], each from case.on_disk on."""
    full = case.prelude + recording.ops
    started = next((i for i, op in enumerate(full) if op["k"] in ("exec", "take")), len(full))
    points = [i + 1 for i in range(len(case.prelude), started)
              if full[i]["k"] in strace_trace.FS_KINDS and full[i]["k"] not in (
                  "fsync", "fsyncdir", "sync")]
    starts = []
    for point in points:
        done = full[:point]
        starts.append(done)
        takes = crash_model.taken_after(case.on_disk, done, case.bundles())
        if takes:
            starts.append(done + takes)

    def rerun(ops):
        fs_ops = [op for op in ops if op["k"] in strace_trace.FS_KINDS]
        every = {i: "whole" for i in range(len(fs_ops))}
        other = Case("", case.on_disk, case.cross_fs)
        other.start_from(crash_model.apply(case.on_disk, fs_ops, every, len(fs_ops)),
                         crash_model.replay(case.on_disk, fs_ops, every)[0])
        return ops + record(tavro, other, base).ops

    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(rerun, starts))


def run_state(tavro, case, state, base, seconds=30):
    """Starts tavro on the state, lets it settle, ends it: what the processor got and
    what is left."""
    node = nodes.Node(base, case.cross_fs)
    try:
        node.write_tree(state.files, state.links)
        proc = node.start(tavro)
        node.settle(proc, seconds)
        nodes.stop(proc)
        return {"delivered": node.delivered(), "files": node.read_tree(), "log": node.lines()}
    finally:
        node.cleanup()


def check_states(tavro, case, states, jobs=4, base=None):
    """Runs tavro on every state, jobs at once; [(state, census)]."""
    base = base or tempfile.gettempdir()
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        futures = [pool.submit(run_state, tavro, case, s, base) for s in states]
        return [(s, f.result()) for s, f in zip(states, futures)]


def explain(state):
    """The operations a crash state kept, in order, for a report."""
    fs_ops = state.fs_ops
    kept = ", ".join(
        strace_trace.describe(fs_ops[i]) + ("" if how == "whole" else " (cut to %d)" % how)
        for i, how in sorted(state.applied.items())
        if fs_ops[i]["k"] not in ("fsync", "fsyncdir", "sync"))
    lost = ", ".join(strace_trace.describe(fs_ops[i]) for i in range(state.crash_after)
                     if i not in state.applied)
    return "crash after %d of %d operations; on disk: %s; lost: %s" % (
        state.crash_after, len(fs_ops), kept or "nothing", lost or "nothing")


class Outcome:
    """The enumeration of a case's traces: how many states, how many run, which failed."""

    def __init__(self, walked, states, runs, checked, unmoved, failures):
        self.walked = walked  # choices walked, duplicates included
        self.states = states  # distinct crash states
        self.runs = runs  # runs of tavro, one per tree
        self.checked = checked  # states whose census was taken
        self.unmoved = unmoved  # [(explanation, {name: what hold has})] after "Moved"
        self.failures = failures  # [(explanation, census)]

    def summary(self, name):
        return "%s: %d crash states (%d choices walked), %d not in hold whole after " \
               "\"Moved\"; %d checked in %d runs of tavro, %d failed" % (
                   name, self.states, self.walked, len(self.unmoved), self.checked, self.runs,
                   len(self.failures))


def walk(case, traces):
    """Every distinct crash state of the traces, each from case.on_disk on, and the
    choices walked to find them."""
    seen, walked = {}, 0
    for ops in traces:
        for state in crash_model.crash_states(case.on_disk, ops)[1]:
            seen.setdefault(state.key(), state)
        walked += crash_model.count_choices(ops)
    return list(seen.values()), walked


def check_trace(tavro, case, traces, bound=None, jobs=4, base=None):
    """Every crash state of the traces, each from case.on_disk on: whether hold has
    whole what a "Moved" line vouched for; and on every tree they leave (a sample of
    bound of them, spread over the crash points, when there are more) a run of tavro,
    and the census of each state that leaves it."""
    states, walked = walk(case, traces)
    bundles = case.bundles()
    unmoved = [(explain(s), u) for s in states for u in [crash_model.unmoved(s, bundles)] if u]
    # States that leave the same tree need one run of tavro; what the processor had
    # before the crash only changes their census. The bound is on runs.
    trees = {}
    for state in states:
        trees.setdefault(state.tree_key(), state)
    runs = crash_model.sample(list(trees.values()), bound) if bound else list(trees.values())
    results = {s.tree_key(): r for s, r in check_states(tavro, case, runs, jobs, base)}
    chosen = [s for s in states if s.tree_key() in results]
    failures = []
    for state in chosen:
        after = results[state.tree_key()]
        census = nodes.census(bundles, state.delivered + after["delivered"], after["files"],
                              state.vouched, nodes.held(bundles, state, case.mailer),
                              case.mailer)
        census["log"] = after["log"]
        if nodes.failed(census):
            failures.append((explain(state), census))
    return Outcome(walked, len(states), len(runs), len(chosen), unmoved, failures)
