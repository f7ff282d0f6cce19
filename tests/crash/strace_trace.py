"""The file-system operations of a real tavro, read from an strace -f -y -xx log.

Only what can change a disk that a crash may lose is kept, and only inside the
directories given as roles (inbound, hold, the node's own directory): creations,
data written, renames, links, removals, and the barriers (fsync, fdatasync, sync).
Lines tavro logs and the processor's starts are kept as events, so that the order of
a hand-off can be checked against them. A file that the processor removes from hold
is a delivery: the processor has taken it, and no crash gives it back.
"""
import hashlib
import re

# What to trace: everything that names a file or a descriptor, the barriers, and the
# processes, so that the processor's children are told from tavro's threads.
TRACE_SET = "%file,%desc,%process,fsync,fdatasync,sync,syncfs,sync_file_range," \
            "copy_file_range,sendfile,ioctl"
STRACE_ARGS = ["strace", "-f", "-y", "-xx", "-s", "1048576", "-e", "trace=" + TRACE_SET]

_LINE = re.compile(r"^(\d+)\s+(.*)$")
_RESULT = re.compile(r"\)\s+= ")
_HEX = re.compile(r"\\x([0-9a-f]{2})")


def _unhex(text):
    return bytes(int(h, 16) for h in _HEX.findall(text)).decode("utf-8", "surrogateescape")


def _split_args(text):
    """Top-level arguments of a call, split at commas outside brackets and strings."""
    args, depth, cur, quoted = [], 0, [], False
    for ch in text:
        if quoted:
            cur.append(ch)
            if ch == '"':
                quoted = False
            continue
        if ch == '"':
            quoted = True
        elif ch in "([{<":
            depth += 1
        elif ch in ")]}>":
            depth -= 1
        elif ch == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            continue
        cur.append(ch)
    if cur or args:
        args.append("".join(cur).strip())
    return args


def string_arg(arg):
    """The bytes of a "\\x.." string argument, as str."""
    m = re.match(r'^"((?:\\x[0-9a-f]{2})*)"', arg)
    return _unhex(m.group(1)) if m else None


def fd_path(arg):
    """The path strace -y shows beside a descriptor, and whether the file is deleted."""
    m = re.match(r"^(?:-?\d+|AT_FDCWD)<((?:\\x[0-9a-f]{2})*)>(\(deleted\))?", arg)
    if not m:
        return None, False
    path = _unhex(m.group(1))
    deleted = bool(m.group(2)) or path.endswith(" (deleted)")
    return path.removesuffix(" (deleted)"), deleted


def _number(arg):
    m = re.match(r"^\[?(-?\d+)\]?", arg)
    return int(m.group(1)) if m else None


def parse_calls(lines):
    """(pid, syscall, args, ret, ret_text) of every finished call, in the log's order."""
    pending = {}
    for raw in lines:
        m = _LINE.match(raw.rstrip("\n"))
        if not m:
            continue
        pid, text = int(m.group(1)), m.group(2)
        if text.endswith(" <unfinished ...>"):
            pending[pid] = text[: -len(" <unfinished ...>")]
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", text)
        if resumed:
            text = pending.pop(pid, "") + resumed.group(1)
        if text.startswith(("---", "+++")):
            continue
        open_paren = text.find("(")
        ends = list(_RESULT.finditer(text))
        if open_paren <= 0 or not ends:
            continue
        close = ends[-1].start()
        name = text[:open_paren]
        ret_text = text[ends[-1].end():]
        ret = _number(ret_text.split(" ")[0]) if ret_text[:1] in "-0123456789" else None
        yield pid, name, _split_args(text[open_paren + 1: close]), ret, ret_text


class Roles:
    """Maps the absolute directories of a node to the roles the model names them by."""

    def __init__(self, dirs, node_names=None):
        self.dirs = {path.rstrip("/"): role for role, path in dirs.items()}
        # In the node's own directory only these names count (its placement file and
        # the temporaries it is written through), not the logs the harness keeps there.
        self.node_names = node_names

    def split(self, path):
        """(role, name) of a path inside one of the directories, else None."""
        if path is None or "/" not in path:
            return None
        parent, name = path.rsplit("/", 1)
        role = self.dirs.get(parent)
        if role is None:
            return None
        if role == "node" and self.node_names and not any(
                name == n or name.startswith(n) for n in self.node_names):
            return None
        return role, name


def _resolve(dir_arg, name_arg):
    name = string_arg(name_arg)
    if name is None:
        return None
    if name.startswith("/"):
        return name
    base, _ = fd_path(dir_arg)
    return None if base is None else base + "/" + name


def first_inodes(tree):
    """The inode of each file of a tree before any operation: 1, 2, ... by name."""
    return {where: i + 1 for i, where in enumerate(sorted(tree))}


class _Live:
    """The tree as the traced run changed it, to name the inode behind each path."""

    def __init__(self, tree, inodes=None, used=0):
        self.names = dict(inodes or first_inodes(tree))  # (role, name) -> inode
        self.data = {self.names[where]: bytearray(content) for where, content in tree.items()}
        self.next = max([used, *self.names.values()])

    def new(self, content=b""):
        self.next += 1
        self.data[self.next] = bytearray(content)
        return self.next


def read_trace(lines, roles, tree, inodes=None, used=0):
    """The operations of a trace: a list of dicts, in order.

    tree maps (role, name) to the bytes each file held when the run started, inodes
    (when given) to the inode the operations before the run gave it; new inodes are
    numbered above those and above used. Every
    operation carries 'pid', 'sc' (the call) and 'nth' (how many calls of that name the
    thread had made, this one included), so that a stop can be aimed at it."""
    calls = list(parse_calls(lines))
    if not calls:
        return []
    root = calls[0][0]
    parent, execs = {}, set()
    for pid, name, args, ret, _ in calls:
        if name in ("clone", "clone3", "fork", "vfork") and ret and ret > 0:
            parent[ret] = pid
        if name == "execve" and ret == 0 and pid != root:
            execs.add(pid)

    def is_tavro(pid):
        while pid != root:
            if pid in execs or pid not in parent:
                return False
            pid = parent[pid]
        return True

    live = _Live(tree, inodes, used)
    offsets = {}
    counts = {}
    ops = []

    def emit(op, pid, sc):
        op.update(pid=pid, sc=sc, nth=counts[(pid, sc)], tavro=is_tavro(pid))
        ops.append(op)

    def inode_of(arg):
        path, deleted = fd_path(arg)
        where = roles.split(path)
        if where is None or deleted:
            return None
        return live.names.get(where)

    def write(ino, off, data):
        buf = live.data[ino]
        if len(buf) < off:
            buf.extend(b"\0" * (off - len(buf)))
        buf[off: off + len(data)] = data
        return {"k": "write", "ino": ino, "off": off, "data": bytes(data)}

    for pid, sc, args, ret, ret_text in calls:
        # strace counts every call of a name, failed or not, for an injection's when=.
        counts[(pid, sc)] = counts.get((pid, sc), 0) + 1
        op = None
        if ret is None or ret < 0:
            if sc not in ("execve",):
                continue
        if sc in ("openat", "open", "creat"):
            flags = args[2] if sc == "openat" else (args[1] if sc == "open" else "O_CREAT")
            path, _ = fd_path(ret_text)
            where = roles.split(path)
            if where is None:
                continue
            offsets[(pid, ret)] = 0
            if "O_CREAT" in flags and where not in live.names:
                live.names[where] = live.new()
                op = {"k": "create", "d": where[0], "n": where[1], "ino": live.names[where]}
            elif "O_TRUNC" in flags and where in live.names:
                live.data[live.names[where]][:] = b""
                op = {"k": "trunc", "ino": live.names[where], "len": 0}
        elif sc in ("write", "pwrite64"):
            ino = inode_of(args[0])
            if ino is None:
                if sc == "write" and args[0].startswith("1<") and is_tavro(pid):
                    emit({"k": "log", "text": string_arg(args[1]) or ""}, pid, sc)
                continue
            fd = _number(args[0])
            off = _number(args[3]) if sc == "pwrite64" else offsets.get((pid, fd), 0)
            data = (string_arg(args[1]) or "").encode("utf-8", "surrogateescape")[:ret]
            if sc == "write":
                offsets[(pid, fd)] = off + ret
            op = write(ino, off, data)
        elif sc in ("copy_file_range", "sendfile"):
            src_arg, dst_arg, off_arg = (args[0], args[2], args[1]) if sc == "copy_file_range" \
                else (args[1], args[0], args[2])
            src, dst = inode_of(src_arg), inode_of(dst_arg)
            if dst is None or src is None:
                continue
            src_off = _number(off_arg) or 0
            dst_off = _number(args[3]) if sc == "copy_file_range" else src_off
            op = write(dst, dst_off, bytes(live.data[src][src_off: src_off + ret]))
        elif sc == "ioctl" and "FICLONE" in args[1] and ret == 0:
            # ext4 and tmpfs share no blocks; a reflink's source is named by number only.
            raise ValueError("a reflink copy is not modelled: trace on ext4 or tmpfs")
        elif sc == "ftruncate":
            ino = inode_of(args[0])
            if ino is None:
                continue
            del live.data[ino][_number(args[1]):]
            op = {"k": "trunc", "ino": ino, "len": _number(args[1])}
        elif sc in ("fsync", "fdatasync"):
            path, deleted = fd_path(args[0])
            if path in roles.dirs:
                op = {"k": "fsyncdir", "d": roles.dirs[path]}
            else:
                ino = inode_of(args[0])
                if ino is None:
                    continue
                op = {"k": "fsync", "ino": ino}
        elif sc in ("sync", "syncfs"):
            op = {"k": "sync"}
        elif sc in ("rename", "renameat", "renameat2"):
            old = string_arg(args[0]) if sc == "rename" else _resolve(args[0], args[1])
            new = string_arg(args[1]) if sc == "rename" else _resolve(args[2], args[3])
            src, dst = roles.split(old), roles.split(new)
            if src is None and dst is None:
                continue
            ino = live.names.pop(src) if src in live.names else live.new()
            if dst is not None:
                live.names[dst] = ino
            if src is None:
                op = {"k": "create", "d": dst[0], "n": dst[1], "ino": ino}
            elif dst is None:
                op = {"k": "unlink", "d": src[0], "n": src[1]}
            else:
                op = {"k": "rename", "d": src[0], "n": src[1], "d2": dst[0], "n2": dst[1]}
        elif sc in ("link", "linkat"):
            old = string_arg(args[0]) if sc == "link" else _resolve(args[0], args[1])
            new = string_arg(args[1]) if sc == "link" else _resolve(args[2], args[3])
            src, dst = roles.split(old), roles.split(new)
            if dst is None or src not in live.names:
                continue
            live.names[dst] = live.names[src]
            op = {"k": "link", "d": src[0], "n": src[1], "d2": dst[0], "n2": dst[1]}
        elif sc in ("unlink", "unlinkat"):
            path = string_arg(args[0]) if sc == "unlink" else _resolve(args[0], args[1])
            where = roles.split(path)
            if where is None or where not in live.names:
                continue
            ino = live.names.pop(where)
            op = {"k": "unlink", "d": where[0], "n": where[1]}
            if not is_tavro(pid) and where[0] == "hold":
                op = {"k": "take", "d": "hold", "n": where[1],
                      "sha": hashlib.sha256(live.data[ino]).hexdigest()}
        elif sc == "fcntl" and len(args) > 2 and args[1] == "F_SETLEASE" and args[2] != "F_UNLCK":
            emit({"k": "lease", "path": fd_path(args[0])[0], "how": args[2]}, pid, sc)
            continue
        elif sc == "execve" and pid != root and ret == 0:
            emit({"k": "exec", "argv": args[1]}, pid, sc)
            continue
        if op is not None:
            emit(op, pid, sc)
    return ops


# Operations that change what a crash can leave; the rest are events.
FS_KINDS = {"create", "write", "trunc", "rename", "link", "unlink", "take", "fsync",
            "fsyncdir", "sync"}


def describe(op):
    """One short line for an operation, for reports."""
    k = op["k"]
    if k == "write":
        return "write(%d, %d bytes at %d)" % (op["ino"], len(op["data"]), op["off"])
    if k in ("rename", "link"):
        return "%s(%s/%s -> %s/%s)" % (k, op["d"], op["n"], op["d2"], op["n2"])
    if k in ("create", "unlink", "take"):
        return "%s(%s/%s)" % (k, op["d"], op["n"])
    if k == "fsync":
        return "fsync(file %d)" % op["ino"]
    if k == "fsyncdir":
        return "fsync(%s)" % op["d"]
    if k == "trunc":
        return "truncate(%d, %d)" % (op["ino"], op["len"])
    return k
