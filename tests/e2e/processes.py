"""Finding processes through /proc: the host processes a browser started, and
anything the test started that is still running."""
import os


def _pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def _state(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # The command name in parentheses may hold spaces; fields follow it.
            return stat.read().rsplit(")", 1)[1].split()
    except OSError:
        return None


def is_running(pid):
    """True while the process exists and has not exited (a zombie has)."""
    fields = _state(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def running_executable(path):
    """Pids of the live processes whose program is the file at `path`."""
    found = []
    for pid in _pids():
        try:
            if os.readlink(f"/proc/{pid}/exe") == path and is_running(pid):
                found.append(pid)
        except OSError:
            pass
    return found


def session_members(sid):
    """Live processes of the session `sid` (a browser started in a session of
    its own keeps every helper process in it)."""
    return [pid for pid in _pids()
            if pid != os.getpid() and (fields := _state(pid)) and int(fields[3]) == sid
            and fields[0] not in ("Z", "X")]


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return cmdline.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"
