"""Every state a crash can leave, from the operations of a trace (see HACKING.md).

A crash after the first k operations leaves every operation that a barrier within
those k covers, and of the others any subset that respects what each needs:
- fsync of a file covers the writes to it before; fsync of a directory covers the
  changes of its entries before; sync covers everything;
- a write not covered is lost, cut short (at its half, or where a page of the file
  ends) or whole;
- a change of entries not covered is lost or kept; a rename across directories is
  one operation, in both directories or in neither, and only an fsync of the
  directory it enters covers it (until then the file may stand under either name);
- a change of a name needs the change that made that name (a rename or removal of
  X needs X's creation or the rename that brought X);
- a file the processor took stays taken (it has it), with all that its taking needs.
A bundle is vouched for once its "Moved" line is out: from then on the disk must hold
it whole in hold (or the processor has it).
"""
import hashlib

from strace_trace import FS_KINDS, first_inodes

_DATA_KINDS = {"write", "trunc"}
PAGE = 4096


def _produces(op):
    k = op["k"]
    if k == "create":
        return (op["d"], op["n"])
    if k in ("rename", "link"):
        return (op["d2"], op["n2"])
    return None


def _consumes(op):
    return (op["d"], op["n"]) if op["k"] in ("rename", "link", "unlink", "take") else None


def _entered(op):
    """The directory whose fsync makes a change of entries durable: the one a rename
    or link enters, the one a name is made or removed in."""
    return op["d2"] if op["k"] in ("rename", "link") else op["d"]


def cuts(op):
    """Where a write not covered may end short, in bytes of its data: at its half, and
    at the first and last end of a page of the file inside it."""
    size, off = len(op["data"]), op["off"]
    first = (off // PAGE + 1) * PAGE - off
    last = (off + size - 1) // PAGE * PAGE - off
    return sorted({n for n in (size // 2, first, last) if 0 < n < size})


def dependencies(ops):
    """For each operation, the earlier ones it needs."""
    maker, needs = {}, []
    for i, op in enumerate(ops):
        need = set()
        used = _consumes(op)
        if used in maker:
            need.add(maker[used])
        needs.append(need)
        made = _produces(op)
        if made is not None:
            maker[made] = i
    return needs


def covered(ops, k):
    """Indices below k whose effect a barrier within the first k operations covers."""
    done = set()
    synced_files, synced_dirs, all_synced = {}, {}, -1
    for j in range(k):
        op = ops[j]
        if op["k"] == "fsync":
            synced_files[op["ino"]] = j
        elif op["k"] == "fsyncdir":
            synced_dirs[op["d"]] = j
        elif op["k"] == "sync":
            all_synced = j
    for i in range(k):
        op = ops[i]
        k_ = op["k"]
        if k_ not in FS_KINDS or k_ in ("fsync", "fsyncdir", "sync", "take"):
            done.add(i)
        elif i < all_synced:
            done.add(i)
        elif k_ in _DATA_KINDS and synced_files.get(op["ino"], -1) > i:
            done.add(i)
        elif k_ not in _DATA_KINDS and synced_dirs.get(_entered(op), -1) > i:
            done.add(i)
    return done


def choices(ops, k):
    """Every choice of what reached the disk after a crash after the first k operations:
    dicts index -> 'whole' | bytes kept of a write cut short; an index left out is
    lost."""
    needs = dependencies(ops)
    forced = covered(ops, k)
    stack = list(forced)
    while stack:
        for j in needs[stack.pop()]:
            if j not in forced:
                forced.add(j)
                stack.append(j)
    free = [i for i in range(k) if i not in forced]

    def options(i):
        op = ops[i]
        if op["k"] == "write":
            return (None, *cuts(op), "whole")
        return (None, "whole")

    base = {i: "whole" for i in forced}

    def walk(pos, chosen):
        if pos == len(free):
            yield dict(chosen)
            return
        i = free[pos]
        for opt in options(i):
            if opt is not None and any(j not in chosen for j in needs[i]):
                continue
            if opt is not None:
                chosen[i] = opt
            yield from walk(pos + 1, chosen)
            chosen.pop(i, None)

    yield from walk(0, base)


class State:
    """What a crash leaves: the files of each directory, and what the processor had."""

    def __init__(self, files, links, delivered, crash_after, applied, fs_ops, vouched):
        self.files = files  # (role, name) -> bytes
        self.links = links  # (role, name) -> (role, name) of an earlier name of its inode
        self.delivered = delivered  # [(name, sha256)] the processor got before the crash
        self.crash_after = crash_after  # operations issued
        self.applied = applied  # {index: 'whole' | bytes kept} of those that reached the disk
        self.fs_ops = fs_ops  # the operations of the trace it comes from
        self.vouched = vouched  # names whose "Moved" line was out before the crash

    def tree_key(self):
        return tuple(sorted((role, name, hashlib.sha256(data).hexdigest(), self.links.get(
            (role, name))) for (role, name), data in self.files.items()))

    def key(self):
        return self.tree_key(), tuple(sorted(self.delivered)), tuple(sorted(self.vouched))


def replay(tree, ops, applied, inodes=None):
    """The chosen operations (index -> how) applied in their order on tree: names
    (where -> inode), data (inode -> bytearray) and what the processor took."""
    names = dict(inodes or first_inodes(tree))
    data = {names[where]: bytearray(content) for where, content in tree.items()}
    delivered = []
    for i in sorted(applied):
        op, how = ops[i], applied[i]
        k = op["k"]
        if k == "create":
            data.setdefault(op["ino"], bytearray())
            names[(op["d"], op["n"])] = op["ino"]
        elif k == "write":
            buf = data.setdefault(op["ino"], bytearray())
            chunk = op["data"] if how == "whole" else op["data"][:how]
            if len(buf) < op["off"]:
                buf.extend(b"\0" * (op["off"] - len(buf)))
            buf[op["off"]: op["off"] + len(chunk)] = chunk
        elif k == "trunc":
            del data.setdefault(op["ino"], bytearray())[op["len"]:]
        elif k == "rename":
            ino = names.pop((op["d"], op["n"]), None)
            if ino is not None:
                names[(op["d2"], op["n2"])] = ino
        elif k == "link":
            if (op["d"], op["n"]) in names:
                names[(op["d2"], op["n2"])] = names[(op["d"], op["n"])]
        elif k == "unlink":
            names.pop((op["d"], op["n"]), None)
        elif k == "take" and names.pop((op["d"], op["n"]), None) is not None:
            delivered.append((op["n"], op["sha"]))
    return names, data, delivered


def apply(tree, ops, applied, crash_after, inodes=None, vouched=()):
    """The state after the chosen operations, applied in their order, on tree."""
    names, data, delivered = replay(tree, ops, applied, inodes)
    files, first, links = {}, {}, {}
    for where in sorted(names):
        ino = names[where]
        files[where] = bytes(data.get(ino, b""))
        if ino in first:
            links[where] = first[ino]
        else:
            first[ino] = where
    return State(files, links, delivered, crash_after, applied, ops, frozenset(vouched))


def moved_points(ops):
    """For each name tavro said "Moved" of, how many file-system operations of ops came
    before that line."""
    points, count = {}, 0
    for op in ops:
        if op["k"] in FS_KINDS:
            count += 1
        elif op["k"] == "log" and " Moved " in op["text"]:
            points.setdefault(op["text"].rstrip("\n").rsplit("/", 1)[-1], count)
    return points


def crash_states(tree, ops, inodes=None):
    """Every distinct crash state of a trace (its file-system operations only)."""
    fs_ops = [op for op in ops if op["k"] in FS_KINDS]
    moved = moved_points(ops)
    seen = {}
    for k in range(len(fs_ops) + 1):
        vouched = [name for name, at in moved.items() if at <= k]
        for applied in choices(fs_ops, k):
            state = apply(tree, fs_ops, applied, k, inodes, vouched)
            seen.setdefault(state.key(), state)
    return fs_ops, list(seen.values())


def unmoved(state, bundles):
    """The bundles (name -> bytes) that the state's "Moved" lines vouch for but the
    disk does not hold whole in hold, nor the processor: name -> what hold has."""
    taken = {name for name, _ in state.delivered}
    out = {}
    for name in sorted(state.vouched - taken):
        data = state.files.get(("hold", name))
        if data == bundles.get(name):
            continue
        if data is None:
            out[name] = "not in hold"
        elif not data:
            out[name] = "empty in hold"
        else:
            out[name] = "%d bytes in hold" % len(data)
    return out


def taken_after(tree, ops, names):
    """What a processor that this tavro did not start takes after ops: every one of
    names that stands in hold, as the live tree has it. [take operations]"""
    fs_ops = [op for op in ops if op["k"] in FS_KINDS]
    live, data, _ = replay(tree, fs_ops, {i: "whole" for i in range(len(fs_ops))})
    return [{"k": "take", "d": "hold", "n": n, "pid": 0, "sc": "", "nth": 0, "tavro": False,
             "sha": hashlib.sha256(data[live[("hold", n)]]).hexdigest()}
            for n in sorted(names) if ("hold", n) in live]


def taken_at_each_point(tree, ops, names):
    """The trace once for each point at which some of names stand in hold, with such a
    processor taking them there: [ops]."""
    out = []
    for pos in range(len(ops) + 1):
        if pos == 0 or ops[pos - 1]["k"] in FS_KINDS:
            takes = taken_after(tree, ops[:pos], names)
            if takes:
                out.append(ops[:pos] + takes + ops[pos:])
    return out


def count_choices(ops):
    """How many crash states the enumeration walks before duplicates are merged."""
    fs_ops = [op for op in ops if op["k"] in FS_KINDS]
    return sum(1 for k in range(len(fs_ops) + 1) for _ in choices(fs_ops, k))


def sample(states, bound):
    """At most bound states, spread evenly over the crash points; all when fewer."""
    if len(states) <= bound:
        return list(states)
    ordered = sorted(states, key=lambda s: (s.crash_after, sorted(
        (i, str(how)) for i, how in s.applied.items())))
    step = len(ordered) / bound
    return [ordered[int(i * step)] for i in range(bound)]
