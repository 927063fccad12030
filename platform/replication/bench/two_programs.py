#!/usr/bin/env python3
"""Two real programs (`chat --headless`) replicating over the loopback interface, measured from
outside as a person running them would see them.

  two_programs.py CHAT first-sync [MESSAGES] [--store FILE]
      Copy A holds MESSAGES messages (default 10,000) of its own in its store; copy B starts
      empty. Both list each other; timed from the moment B reports A connected until the two
      have the same heads. Prints the time, the sync payload both ways (the programs' own counts)
      and the bytes that crossed the loopback interface (both ways, every packet). With --store,
      A's store as it was before the sync is copied to FILE (for the reference peers).
  two_programs.py CHAT flood [SECONDS] [RATE]
      A sends RATE messages a second (default 30) for SECONDS (default 600) to B, which lists it.
      Afterwards: every message is on B, and the resident memory of each program beside that of
      the same program started again on its own store (the ratio the flood leaves). Also the
      slowest answer of each program meanwhile: A's to a message sent, B's to a question asked
      between its frames every tenth message.

Each run is alone in a network namespace of its own when the system allows one (`unshare -n`),
so that the loopback counters count its packets only; otherwise the loopback figure is left out.
Prints one JSON line of figures at the end (for scripts/bench.sh).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

CHANNEL = "c_general"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def eventually(condition, what, limit=120.0, step=0.01):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


class Copy:
    def __init__(self, chat, root, name):
        self.chat = chat
        self.name = name
        self.home = os.path.join(root, name)
        self.data = os.path.join(self.home, "data")
        os.makedirs(self.data)
        os.makedirs(os.path.join(self.home, "files"))
        self.err_path = os.path.join(root, name + ".err")
        self.process = None

    def env(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WELM_SYNC_PORT", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(key, None)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "xdg"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), WELM_CHAT_DATA=self.data,
                   WELM_CHAT_ATTACH_DIR=os.path.join(self.home, "files"), USER="user_" + self.name)
        return env

    def ticket(self):
        out = subprocess.run([self.chat, "--sync-ticket"], env=self.env(), capture_output=True, text=True,
                             timeout=30)
        check(out.returncode == 0, "--sync-ticket: " + out.stderr)
        return out.stdout.strip()

    def trust(self, other):
        with open(os.path.join(self.data, "peers"), "w") as peers:
            peers.write(other.ticket() + "\n")

    def start(self):
        err = open(self.err_path, "a")
        self.process = subprocess.Popen([self.chat, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=err, env=self.env(), text=True, bufsize=1)
        self.heads()  # it answers once started
        return self

    def send(self, request):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()

    def answer(self):
        # Blocking: answers to requests sent ahead come several to a read, so the pipe may be
        # empty while lines wait in the reader's buffer.
        line = self.process.stdout.readline()
        check(line, self.name + " ended")
        return json.loads(line)

    def ask(self, request):
        self.send(request)
        return self.answer()

    def heads(self):
        return self.ask({"cmd": "heads"})["heads"]

    def sync(self):
        return self.ask({"cmd": "status"})["sync"]

    def user(self):
        with open(os.path.join(self.data, "peer-id")) as f:
            return f.read().strip()

    def message(self, text, ts):
        return {"cmd": "action", "kind": "chat.action", "payload": {"SendMessage": {
            "channel": CHANNEL, "id": "m_" + uuid.uuid4().hex, "author": self.user_id, "ts": ts, "text": text}}}

    def write(self, count, window=64):
        """`count` messages of its own, a few requests ahead of the answers."""
        self.user_id = self.user()
        sent = answered = 0
        while answered < count:
            while sent < count and sent - answered < window:
                self.send(self.message("message %d of the history, about sixty characters long" % sent,
                                       1_800_000_000 + sent))
                sent += 1
            check(self.answer().get("ok"), self.name + ": a message was refused")
            answered += 1

    def rss_kib(self, key="VmRSS"):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def count(self):
        return len(self.ask({"cmd": "doc"})["doc"].get("messages", {}).get(CHANNEL, []))

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                self.ask({"cmd": "quit"})
                self.process.wait(timeout=60)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.process = None


def loopback_bytes():
    """Bytes the loopback interface received so far (each packet once)."""
    with open("/proc/net/dev") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name.strip() == "lo":
                return int(rest.split()[0])
    return 0


def first_sync(chat, root, messages, store=None):
    a, b = Copy(chat, root, "a"), Copy(chat, root, "b")
    a.start()
    a.write(messages)
    a.stop()
    if store:
        shutil.copyfile(os.path.join(a.data, "document.automerge"), store)
    a.trust(b)
    b.trust(a)
    a.start()
    b.start()
    eventually(lambda: b.sync().get("peers"), "B to connect to A", step=0.005)
    start, wire_start = time.monotonic(), loopback_bytes()
    # Each copy writes its own user's record as it starts: equal heads hold both sides' changes.
    eventually(lambda: b.heads() == a.heads(), "the copies to have the same heads", limit=600, step=0.005)
    seconds, wire = time.monotonic() - start, loopback_bytes() - wire_start
    sa, sb = a.sync(), b.sync()
    figures = {"messages": messages, "ms": round(seconds * 1000, 1),
               "sync_bytes": sa["sync_bytes_sent"] + sb["sync_bytes_sent"],
               "sync_messages": sa["sync_messages_sent"] + sb["sync_messages_sent"],
               "b_rss_mib": round(b.rss_kib() / 1024, 1)}
    if IN_NAMESPACE:
        figures["loopback_bytes"] = wire
    a.stop()
    b.stop()
    return figures


def flood(chat, root, seconds, rate):
    a, b = Copy(chat, root, "a"), Copy(chat, root, "b")
    a.trust(b)
    b.trust(a)
    a.start()
    b.start()
    eventually(lambda: b.sync().get("peers") and a.sync().get("peers"), "the copies to connect")
    a.user_id = a.user()
    start_rss = {"a": a.rss_kib(), "b": b.rss_kib()}
    total = int(seconds * rate)
    began = time.monotonic()
    slowest = slowest_b = 0.0
    for i in range(total):
        due = began + i / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        asked = time.monotonic()
        check(a.ask(a.message("flood message %d" % i, 1_800_000_000 + i)).get("ok"), "A refused a message")
        slowest = max(slowest, time.monotonic() - asked)
        if i % 10 == 0:
            # The receiver answers between its frames: a frame held up by what arrives shows here.
            asked = time.monotonic()
            b.heads()
            slowest_b = max(slowest_b, time.monotonic() - asked)
        if i % (rate * 60) == 0 and i:
            print("  %d s: A %d MiB, B %d MiB" % (i // rate, a.rss_kib() // 1024, b.rss_kib() // 1024),
                  file=sys.stderr)
    eventually(lambda: b.heads() == a.heads(), "B to have every message", limit=300)
    received = b.count()
    after = {"a": a.rss_kib(), "b": b.rss_kib()}
    peak = {"a": a.rss_kib("VmHWM"), "b": b.rss_kib("VmHWM")}
    a.stop()
    b.stop()
    # The same programs started again on what they stored.
    fresh = {}
    for copy in (a, b):
        copy.start()
        check(copy.count() == received, copy.name + " lost messages across its restart")
        time.sleep(1)
        fresh[copy.name] = copy.rss_kib()
        copy.stop()
    return {"messages": total, "received": received, "lost": total - received,
            "slowest_send_ms": round(slowest * 1000, 1),
            "slowest_receiver_answer_ms": round(slowest_b * 1000, 1),
            "start_rss_mib": {k: round(v / 1024, 1) for k, v in start_rss.items()},
            "after_rss_mib": {k: round(v / 1024, 1) for k, v in after.items()},
            "peak_rss_mib": {k: round(v / 1024, 1) for k, v in peak.items()},
            "fresh_rss_mib": {k: round(v / 1024, 1) for k, v in fresh.items()},
            "receiver_per_fresh": round(after["b"] / fresh["b"], 3),
            "sender_per_fresh": round(after["a"] / fresh["a"], 3)}


IN_NAMESPACE = os.environ.get("TWO_PROGRAMS_NETNS") == "1"


def main():
    global IN_NAMESPACE
    if len(sys.argv) < 3 or sys.argv[2] not in ("first-sync", "flood"):
        print(__doc__, file=sys.stderr)
        return 2
    if not IN_NAMESPACE and shutil.which("unshare") and shutil.which("ip"):
        # Alone on a loopback interface of its own, when the system lets it.
        probe = subprocess.run(["unshare", "-n", "true"], capture_output=True)
        if probe.returncode == 0:
            env = dict(os.environ, TWO_PROGRAMS_NETNS="1")
            return subprocess.call(["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh",
                                    sys.executable, *sys.argv], env=env)
    chat = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="two-programs-")
    try:
        if sys.argv[2] == "first-sync":
            args = sys.argv[3:]
            store = None
            if "--store" in args:
                at = args.index("--store")
                store = os.path.abspath(args[at + 1])
                del args[at:at + 2]
            figures = first_sync(chat, root, int(args[0]) if args else 10_000, store)
        else:
            figures = flood(chat, root, float(sys.argv[3]) if len(sys.argv) > 3 else 600.0,
                            int(sys.argv[4]) if len(sys.argv) > 4 else 30)
        print(json.dumps(figures))
        return 0
    except Failure as failure:
        print("FAIL: %s" % failure, file=sys.stderr)
        for name in ("a", "b"):
            path = os.path.join(root, name + ".err")
            if os.path.exists(path):
                with open(path) as f:
                    print("--- %s's standard error (end)\n%s" % (name, f.read()[-4000:]), file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
