#!/usr/bin/env python3
"""The real program at the edges of its data directory.

One program per data directory: a second start on a directory in use opens nothing there; with a
window and a session bus it shows the running window and ends, otherwise it ends saying which
directory is taken. Kept files that are no regular files (a directory, a FIFO, a link to /dev/zero)
are refused at once and the program runs on; a sync key that others may read is refused with the
command that fixes it.

usage: data_dir_test.py CHAT SCENARIO    (scenarios: see SCENARIOS at the end)
"""

import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import two_copies_test as copies_test  # noqa: E402  (the copies and their requests)
from two_copies_test import Copy, Failure, check, eventually  # noqa: E402

SCENARIO_LIMIT_SECONDS = 150
# How soon a start answers, whatever stands in place of its files: a second.
START_LIMIT = 1.0
# The sanitizers slow every start and every frame this many times over (set in main).
SLOWER = 1


def second_start(copy, *args, env=None):
    """Starts the program once more on `copy`'s data directory: (exit status, standard error)."""
    out = subprocess.run([copies_test.CHAT, *args], env=env or copy.env(), stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=30)
    return out.returncode, out.stderr


def local_user(copy):
    """The id the copy acts as: kept in peer-id, or else the one user of its fresh document, or the
    user named after its login (USER=user_<name>)."""
    try:
        with open(os.path.join(copy.data, "peer-id")) as kept:
            return kept.read().strip()
    except FileNotFoundError:
        pass
    users = copy.doc().get("users", {})
    if len(users) == 1:
        return next(iter(users))
    named = [k for k, u in users.items() if u.get("name", "").lower() == "user " + copy.name.lower()]
    check(len(named) == 1, copy.name + ": cannot tell the local user among %r" % list(users))
    return named[0]


def send(copy, first, count):
    author = local_user(copy)
    for i in range(first, first + count):
        copy.action({"SendMessage": {"channel": "c_general", "id": "m_%04d" % i, "author": author,
                                     "ts": 1700000000 + i, "text": "message %d" % i}})


def texts(copy):
    return sorted(m["text"] for m in copy.messages() if m.get("id", "").startswith("m_"))


def expected(count):
    return sorted("message %d" % i for i in range(count))


def scenario_one_program(root, copies):
    """A second start leaves the first the only one writing; a killed holder frees the directory."""
    a = Copy(root, "a")
    copies.append(a)
    a.start()
    send(a, 0, 300)
    taken = "another program is already running on %s (process %d)" % (a.data, a.process.pid)
    # Headless, and with a window but no session bus to reach the first one through: refused,
    # naming the directory, before anything in it is opened.
    no_bus = a.env()
    no_bus.pop("DBUS_SESSION_BUS_ADDRESS", None)
    for args in (["--headless"], []):
        started = time.monotonic()
        status, err = second_start(a, *args, env=no_bus)
        check(time.monotonic() - started < 5 * SLOWER, "the second start %s took %.1f s" % (args, time.monotonic() - started))
        check(status == 1, "the second start %s ended with %d: %s" % (args, status, err))
        check(taken in err, "the second start %s said: %s" % (args, err))
    check("no session bus" in err, "the windowed second start did not say why it cannot show the window: " + err)
    send(a, 300, 300)
    a.stop()
    a.start()
    check(texts(a) == expected(600), "after a restart %d of 600 messages" % len(texts(a)))
    eventually(lambda: second_start(a, "--headless")[0] == 1, "the restarted program to hold the directory",
               limit=15 * SLOWER)
    a.kill()
    a.start()
    check(texts(a) == expected(600), "after a kill -9 and a start %d of 600 messages" % len(texts(a)))
    a.stop()


def make_directory(path):
    os.mkdir(path)


def make_fifo(path):
    os.mkfifo(path, 0o600)


def make_zero_link(path):
    os.symlink("/dev/zero", path)


KINDS = [("a directory", make_directory, "it is a directory, not a regular file"),
         ("a FIFO", make_fifo, "it is a FIFO, not a regular file"),
         ("a link to /dev/zero", make_zero_link, "it is a character device, not a regular file")]


def scenario_kept_files(root, copies):
    """The store, the sync key and the sync port as no regular file: refused at once, the program runs."""
    peer = Copy(root, "peer")
    ticket = peer.ticket()
    # The copies share one home, warmed by a first start: what a fresh home costs every start (the
    # media library's registry) is not what is measured.
    home = {"HOME": os.path.join(root, "home")}
    plain = Copy(root, "plain", home)
    copies.append(plain)
    plain.trust(ticket)
    plain.start().heads()
    plain.stop()
    started = time.monotonic()
    plain.start().heads()
    baseline = time.monotonic() - started
    plain.stop()
    # A loaded machine slows every start alike.
    limit = max(START_LIMIT * SLOWER, 3 * baseline)
    print("a plain start answers in %.2f s" % baseline)
    for name, says in (("document.automerge", "cannot read {path}: {kind}"),
                       ("sync-key", "sync: cannot start: identity key file cannot be read: {kind}"),
                       ("sync-port", "sync: cannot start: cannot read {path}: {kind}")):
        for kind, make, reason in KINDS:
            copy = Copy(root, "%s-%d" % (name, len(copies)), home)
            copies.append(copy)
            copy.trust(ticket)
            path = os.path.join(copy.data, name)
            make(path)
            started = time.monotonic()
            copy.start()
            copy.heads()
            took = time.monotonic() - started
            print("%s as %s: %.2f s" % (name, kind, took))
            check(took < limit, "%s as %s: the first answer took %.2f s" % (name, kind, took))
            said = says.format(path=path, kind=reason)
            eventually(lambda: said in copy.log(), "%s as %s to be reported as %r" % (name, kind, said),
                       limit=5 * SLOWER)
            # The program runs: it takes and keeps a message.
            send(copy, 0, 1)
            check(texts(copy) == expected(1), "%s as %s: the message is missing" % (name, kind))
            copy.stop()


def scenario_key_mode(root, copies):
    """A sync key others may read is refused, unchanged, with the command that fixes it."""
    peer = Copy(root, "peer")
    a = Copy(root, "a")
    copies.append(a)
    a.trust(peer.ticket())
    a.ticket()  # makes the key
    key = os.path.join(a.data, "sync-key")
    check(stat.S_IMODE(os.stat(key).st_mode) == 0o600, "a new key has mode %o" % os.stat(key).st_mode)
    for mode in (0o644, 0o664, 0o640):
        os.chmod(key, mode)
        a.start()
        fix = "chmod 600 " + key
        eventually(lambda: fix in a.log(), "the key of mode %o to be refused with %r" % (mode, fix),
                   limit=5 * SLOWER)
        check(a.ask({"cmd": "status"})["sync"] == {}, "the copy replicates with a key of mode %o" % mode)
        a.stop()
        check(stat.S_IMODE(os.stat(key).st_mode) == mode, "the key's mode was changed")
    os.chmod(key, 0o600)
    a.start()
    eventually(lambda: a.ask({"cmd": "status"})["sync"].get("id"), "the copy to replicate with its key fixed",
               limit=15 * SLOWER)
    a.stop()


def visible_windows():
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Chat$"], capture_output=True, text=True)
    return out.stdout.split()


def scenario_present(root, copies):
    """A second start with a window shows the running window and ends; the first runs on."""
    check(os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
          "this scenario needs a display and a session bus")
    a = Copy(root, "a")
    copies.append(a)
    a.start_window()
    eventually(lambda: len(visible_windows()) == 1, "the window", limit=30 * SLOWER)
    window = visible_windows()[0]
    subprocess.run(["xdotool", "windowunmap", "--sync", window], check=True)
    check(visible_windows() == [], "the window is still shown")
    env = a.env()
    env["DISPLAY"] = os.environ["DISPLAY"]
    # The name on the bus may be taken a moment after the window shows.
    status, err = 1, ""
    deadline = time.monotonic() + 15 * SLOWER
    while status != 0 and time.monotonic() < deadline:
        status, err = second_start(a, env=env)
        time.sleep(0.2)
    check(status == 0, "the second start ended with %d: %s" % (status, err))
    check("its window is shown" in err, "the second start said: " + err)
    eventually(lambda: visible_windows() == [window], "the running window to show again", limit=5 * SLOWER)
    check(a.process.poll() is None, "the first program ended")
    status, err = second_start(a, "--headless", env=env)
    check(status == 1 and "already running on " + a.data in err, "a headless second start: %d %s" % (status, err))
    a.process.send_signal(signal.SIGKILL)
    a.process.wait()
    a.start()
    check(a.heads() is not None, "the directory stays locked after a kill -9")
    a.stop()


SCENARIOS = {
    "one_program": scenario_one_program,
    "kept_files": scenario_kept_files,
    "key_mode": scenario_key_mode,
    "present": scenario_present,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SCENARIOS:
        print(__doc__)
        return 2
    global SLOWER
    copies_test.CHAT = os.path.abspath(sys.argv[1])
    with open(os.path.join(os.path.dirname(copies_test.CHAT), "libexec", "chat"), "rb") as program:
        if b"__asan_init" in program.read():
            SLOWER = 5
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("the scenario ran too long")))
    signal.alarm(SCENARIO_LIMIT_SECONDS * min(SLOWER, 2))
    root = tempfile.mkdtemp(prefix="data-dir-")
    copies = []
    status = 0
    try:
        SCENARIOS[sys.argv[2]](root, copies)
        print("ok")
    except Failure as failure:
        status = 1
        print("FAILED: %s" % failure)
        for copy in copies:
            print("---- %s's log" % copy.name)
            sys.stdout.write(copy.log()[-6000:])
    finally:
        for copy in copies:
            if copy.process and copy.process.poll() is None:
                copy.process.kill()
                copy.process.wait()
        subprocess.run(["rm", "-rf", root])
    return status


if __name__ == "__main__":
    sys.exit(main())
