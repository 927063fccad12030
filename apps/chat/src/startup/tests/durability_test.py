#!/usr/bin/env python3
"""The real program killed (SIGKILL) over and over while messages pour in, and started again.

The program runs headless (`chat --headless`) on a data directory of its own and is sent messages
without pause through its request lines, several requests in flight. Each answer acknowledges a
message; the program saves what changed at most once per save interval (1 s), so a kill may lose
what was acknowledged during the last interval and never anything older. Kills come at random
moments, and, every other time, while the store's compaction runs (seen as the compaction's thread,
"store-compact", being busy), a random while into it. After each start the test checks that every
message acknowledged more than one save interval before a kill (and the longest the program took
to answer, for the frame that hands it over, and a small allowance for the write that follows) is
in the document, as is every message an earlier start
found, and that the temporary files a kill left beside the store are gone. A kill in the middle of
an append may leave it cut short: the store set aside for that is counted, not failed on.

usage: durability_test.py CHAT [--kills N] [--text N] [--fresh-every N] [--store FILE]
                               [--channel ID] [--seed N] [--workers N] [--every-kill-in-compaction]
                               [--ids TOOL] [--delay S] [--keep-going]
  --kills N        how many kills (default 100)
  --text N         characters per message (default 2000)
  --fresh-every N  start again from the first store after every N kills (default: never)
  --store FILE     the store to start from (copied; default: none, a new data directory)
  --channel ID     the channel to post in (default c_general)
  --workers N      programs killed side by side, each on its own data directory (default 1)
  --delay S        a kill in a compaction comes up to S seconds into it (default 0.3)
  --ids TOOL       read the messages from the store the program opened, with `TOOL ids STORE
                   CHANNEL` (chat_history_store), not from the program (slow for a large store)
  --every-kill-in-compaction  every kill while a compaction runs (default: every other one)
  --keep-going     count missing messages (and report them at the end) instead of stopping
"""

import argparse
import json
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SAVE_INTERVAL = 1.0
# The program hands what changed over to the store's writer after a frame, once the save interval
# has passed: a message answered just after one hand-over goes with the first one after the
# interval, at the end of the frame then under way. The longest the program took to answer (a frame
# and a batch of requests) is added to the interval, and this for the write and flush of the append.
WRITE_ALLOWANCE = 0.3
IN_FLIGHT = 8
STORE = "document.automerge"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Program:
    """The program on one data directory."""

    def __init__(self, chat, root):
        self.chat = chat
        self.home = os.path.join(root, "home")
        self.data = os.path.join(self.home, "data")
        os.makedirs(self.data, exist_ok=True)
        os.makedirs(os.path.join(self.home, "files"), exist_ok=True)
        self.err_path = os.path.join(root, "chat.err")
        self.process = None
        self.starts = 0

    def env(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WELM_SYNC_PORT", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(key, None)
        env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "xdg"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"), WELM_CHAT_DATA=self.data,
                   WELM_CHAT_ATTACH_DIR=os.path.join(self.home, "files"), USER="durability")
        return env

    def start(self):
        self.starts += 1
        with open(self.err_path, "a") as err:
            err.write("---- start %d\n" % self.starts)
        err = open(self.err_path, "a")
        self.process = subprocess.Popen([self.chat, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=err, env=self.env(), bufsize=0)
        err.close()
        self.pending = b""
        self.compactor = None  # the id of the compaction's thread, once found

    def local_user(self):
        """The id the program acts as (kept in peer-id once it has started)."""
        with open(os.path.join(self.data, "peer-id")) as kept:
            return kept.read().strip()

    def send(self, request):
        self.process.stdin.write((json.dumps(request) + "\n").encode())

    def answer(self, limit=60.0):
        """The next answer line, as JSON."""
        deadline = time.monotonic() + limit
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            check(ready, "no answer from the program within %.0f s" % limit)
            chunk = os.read(self.process.stdout.fileno(), 1 << 20)
            check(chunk, "the program ended (see %s)" % self.err_path)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return json.loads(line)

    def ask(self, request, limit=60.0):
        self.send(request)
        return self.answer(limit)

    def messages(self, channel, ids_tool=None):
        """The ids of the channel's messages: from the program's document, or, with `ids_tool`,
        from the store the program has just opened (cheaper for a large one)."""
        if ids_tool:
            self.ask({"cmd": "heads"}, limit=600)
            out = subprocess.run([ids_tool, "ids", os.path.join(self.data, STORE), channel], capture_output=True,
                                 text=True, timeout=600)
            check(out.returncode == 0, "cannot read the store: " + out.stderr)
            return set(out.stdout.split())
        doc = self.ask({"cmd": "doc"}, limit=600)["doc"]
        return {m.get("id") for m in doc.get("messages", {}).get(channel, []) if isinstance(m, dict)}

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process.stdin.close()
        self.process.stdout.close()
        self.process = None

    def quit(self):
        if self.process:
            try:
                self.ask({"cmd": "quit"}, limit=30)
                self.process.wait(timeout=60)
            except Exception:
                self.process.kill()
                self.process.wait()
            self.process = None

    def compactor_busy(self):
        """Whether the store's compaction thread is running (not waiting for work)."""
        task_dir = "/proc/%d/task" % self.process.pid
        try:
            if self.compactor is None:
                for tid in os.listdir(task_dir):
                    with open(os.path.join(task_dir, tid, "comm")) as f:
                        if f.read().strip() == "store-compact":
                            self.compactor = tid
                            break
                else:
                    return False
            with open(os.path.join(task_dir, self.compactor, "stat")) as f:
                stat = f.read()
            return stat[stat.rindex(")") + 2] != "S"
        except (OSError, ValueError):
            return False

    def leftovers(self):
        names = os.listdir(self.data)
        return ([n for n in names if n.startswith("." + STORE + ".tmp-")],
                [n for n in names if n.startswith(STORE + ".bad-")])


def series(args, worker, kills, stats, lock):
    """One program on a data directory of its own, killed `kills` times."""
    rng = random.Random(args.seed * 1000 + worker)
    root = tempfile.mkdtemp(prefix="durability-")
    program = Program(args.chat, root)
    if args.store:
        shutil.copyfile(args.store, os.path.join(program.data, STORE))
    # Words of random letters, which compress about as well as real text; each message is a
    # piece of them.
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
             for _ in range(4096)]
    prose = " ".join(rng.choice(words) for _ in range(max(args.text, 1 << 16)))
    acked = {}          # message id -> when its answer came (since the current store began)
    required = set()    # ids that must be present from now on
    killed_at = None    # when the last kill came
    mine = dict.fromkeys(STATS, 0)

    def note(**counts):
        for key, value in counts.items():
            mine[key] = max(mine[key], value) if key.endswith("_s") else mine[key] + value

    try:
        for kill in range(kills + 1):
            # What the kill left: the start removes it (the running program makes its own later).
            left_by_kill, _ = program.leftovers()
            program.start()
            present = program.messages(args.channel, args.ids)
            if killed_at is not None:
                lost = [ident for ident in acked if ident not in present]
                note(lost=len(lost), worst_loss_s=max([0.0] + [killed_at - acked[i] for i in lost]))
                for ident in lost:
                    del acked[ident]
            missing = required - present
            note(missing=len(missing))
            check(args.keep_going or not missing, "worker %d, after %d kills: %d messages are missing, e.g. %s"
                  % (worker, kill, len(missing), sorted(missing)[:3]))
            required -= missing
            note(checked=len(required))
            temporaries, aside = program.leftovers()
            note(temporaries_removed=len(left_by_kill))
            left = sorted(set(left_by_kill) & set(temporaries))
            check(not left, "worker %d, after %d kills: temporary files left: %s" % (worker, kill, left))
            # A kill in the middle of an append can leave it cut short; what the start does with the
            # cut end is not this test's matter, only that nothing acknowledged went with it.
            note(set_aside=len(aside))
            for name in aside:
                os.remove(os.path.join(program.data, name))
            if kill == kills:
                program.quit()
                break
            if args.fresh_every and kill and kill % args.fresh_every == 0:
                # A new series from the first store: the store stays small enough to compact often.
                program.quit()
                shutil.rmtree(program.data)
                os.makedirs(program.data)
                if args.store:
                    shutil.copyfile(args.store, os.path.join(program.data, STORE))
                acked.clear()
                required.clear()
                note(fresh_stores=1)
                program.start()
                present = program.messages(args.channel, args.ids)
            # What a start found stays, whatever comes after.
            required |= present

            in_compaction = args.every_kill_in_compaction or kill % 2 == 1
            budget = rng.uniform(0.2, 1.8)  # seconds of sending before a random kill
            delay = rng.uniform(0.0, args.delay)  # seconds into a compaction before that kill
            started = time.monotonic()
            longest_wait = 0.0  # between answers: what a frame and a batch of requests took
            last_answer = started
            compaction_seen = None
            next_look = started
            outstanding = []
            n = 0
            while True:
                now = time.monotonic()
                if in_compaction:
                    if compaction_seen is None and now >= next_look:
                        next_look = now + 0.02  # /proc is looked at 50 times a second at most
                        if program.compactor_busy():
                            compaction_seen = now
                    if compaction_seen is not None and now - compaction_seen >= delay:
                        break
                    check(now - started < 600, "worker %d: no compaction within 600 s of sending" % worker)
                elif now - started >= budget:
                    break
                while len(outstanding) < IN_FLIGHT:
                    ident = "m_dur_%d_%d" % (program.starts, n)
                    n += 1
                    at = rng.randrange(len(prose) - args.text)
                    program.send({"cmd": "action", "kind": "chat.action", "payload": {"SendMessage": {
                        "channel": args.channel, "id": ident, "author": program.local_user(), "ts": int(time.time()),
                        "text": prose[at:at + args.text]}}})
                    outstanding.append(ident)
                answer = program.answer()
                check(answer.get("ok") is True, "worker %d: a message was refused: %s" % (worker, answer))
                answered = time.monotonic()
                acked[outstanding.pop(0)] = answered
                longest_wait = max(longest_wait, answered - last_answer)
                last_answer = answered
                note(sent=1)
            busy = program.compactor_busy()
            killed_at = time.monotonic()
            program.kill()
            note(kills=1, in_compaction=int(busy), longest_wait_s=longest_wait)
            for ident, at in acked.items():
                if at < killed_at - SAVE_INTERVAL - longest_wait - WRITE_ALLOWANCE:
                    required.add(ident)
    finally:
        if program.process:
            program.kill()
        shutil.rmtree(root, ignore_errors=True)
        with lock:
            for key, value in mine.items():
                stats[key] = max(stats[key], value) if key.endswith("_s") else stats[key] + value


STATS = ("kills", "in_compaction", "temporaries_removed", "sent", "checked", "missing", "lost",
         "worst_loss_s", "longest_wait_s", "set_aside", "fresh_stores")


def run(args):
    """The kills shared among the workers, each with a program of its own; the first failure."""
    stats = dict.fromkeys(STATS, 0)
    lock = threading.Lock()
    failures = []

    def worker(index):
        try:
            series(args, index, args.kills // args.workers + (index < args.kills % args.workers), stats, lock)
        except Exception as failure:  # noqa: BLE001 (reported below, whatever it was)
            failures.append(failure)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(args.workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for key in ("worst_loss_s", "longest_wait_s"):
        stats[key] = round(stats[key], 3)
    print(json.dumps(stats))
    if failures:
        raise Failure(str(failures[0]))
    check(not stats["missing"], "%d messages were missing after kills" % stats["missing"])


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("chat")
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--text", type=int, default=2000)
    parser.add_argument("--fresh-every", type=int, default=0)
    parser.add_argument("--store")
    parser.add_argument("--channel", default="c_general")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--ids")
    parser.add_argument("--delay", type=float, default=0.3)
    parser.add_argument("--keep-going", action="store_true")
    parser.add_argument("--every-kill-in-compaction", action="store_true")
    args = parser.parse_args()
    args.chat = os.path.abspath(args.chat)
    try:
        run(args)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
