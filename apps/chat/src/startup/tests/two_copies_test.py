#!/usr/bin/env python3
"""Copies of the real program replicating with each other on this machine.

Each copy has its own home, data directory and blob store, runs headless (`chat --headless`) and is
driven through its requests on standard input, as assistive technology and outside parties drive
it: text typed into the composer, buttons pressed, chat actions run by the framework. What a copy
shows is read from its access tree; what it holds from its document.

One scenario runs a copy with its window instead (under Xvfb and a session bus), driven through
chatctl, the program's automation interface.

usage: two_copies_test.py CHAT SCENARIO [CHATCTL]    (scenarios: see SCENARIOS at the end)
"""

import hashlib
import json
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import zlib

CHAT = None
CHATCTL = None
SCENARIO_LIMIT_SECONDS = 150


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def eventually(condition, what, limit=15.0, step=0.05):
    """Waits until `condition()` is true; the time it took."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        if condition():
            return time.monotonic() - start
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


def png(width, height, rgb):
    """A small PNG of one colour."""
    row = b"\x00" + bytes(rgb) * width
    raw = row * height

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


def flatten(node, out=None):
    out = [] if out is None else out
    out.append(node)
    for child in node["children"]:
        flatten(child, out)
    return out


class Copy:
    """One copy of the program: its directories, and the process while it runs."""

    def __init__(self, root, name, extra_env=None):
        self.name = name
        self.home = os.path.join(root, name)
        self.data = os.path.join(self.home, "data")
        self.attach = os.path.join(self.home, "files")
        self.blobs = os.path.join(self.home, "xdg", "welm", "blobs")
        os.makedirs(self.data)
        os.makedirs(self.attach)
        self.extra_env = extra_env or {}
        self.process = None
        self.err_path = os.path.join(root, name + ".err")
        self.runs = 0

    def env(self):
        env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WELM_SYNC_PORT"):
            env.pop(key, None)
        env.update(
            HOME=self.home,
            XDG_DATA_HOME=os.path.join(self.home, "xdg"),
            XDG_CONFIG_HOME=os.path.join(self.home, "config"),
            WELM_CHAT_DATA=self.data,
            WELM_CHAT_ATTACH_DIR=self.attach,
            USER="user_" + self.name,
        )
        env.update(self.extra_env)
        return env

    def ticket(self):
        out = subprocess.run([CHAT, "--sync-ticket"], env=self.env(), capture_output=True, text=True, timeout=30)
        check(out.returncode == 0, self.name + ": --sync-ticket failed: " + out.stderr)
        ticket = out.stdout.strip()
        check(json.loads(ticket)["id"], self.name + ": a ticket without id")
        return ticket

    def trust(self, *tickets):
        with open(os.path.join(self.data, "peers"), "w") as peers:
            peers.write("# the copies this one replicates with\n")
            for ticket in tickets:
                peers.write(ticket + "\n")

    def start_window(self):
        """Runs the copy with its window, on this display and session bus."""
        env = self.env()
        env["DISPLAY"] = os.environ["DISPLAY"]
        err = open(self.err_path, "a")
        self.process = subprocess.Popen([CHAT], stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env)
        return self

    def ctl(self, *args):
        """chatctl against the copy's window; its answer as JSON, None while it cannot answer."""
        out = subprocess.run([CHATCTL, *args], env=self.env(), capture_output=True, text=True, timeout=30)
        return json.loads(out.stdout) if out.returncode == 0 else None

    def start(self):
        self.runs += 1
        err = open(self.err_path, "a")
        err.write("---- run %d\n" % self.runs)
        err.flush()
        self.process = subprocess.Popen(
            [CHAT, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, env=self.env(),
            text=True, bufsize=1)
        return self

    def ask(self, request, limit=30.0):
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], limit)
        check(ready, "%s: no answer to %s" % (self.name, request))
        line = self.process.stdout.readline()
        check(line, "%s ended while asked %s" % (self.name, request))
        answer = json.loads(line)
        check("error" not in answer or answer.get("ok") is False, "%s: %s" % (self.name, answer))
        return answer

    def stop(self):
        if self.process and self.process.poll() is None and self.process.stdin is None:
            self.process.terminate()
            self.process.wait(timeout=20)
        elif self.process and self.process.poll() is None:
            try:
                self.ask({"cmd": "quit"}, limit=10)
                self.process.wait(timeout=20)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.process = None

    def kill(self):
        self.process.kill()
        self.process.wait()
        self.process = None

    # ---- what the copy shows and holds ----

    def nodes(self):
        return flatten(self.ask({"cmd": "a11y"})["tree"])

    def shows(self, label):
        return any(node["label"] == label for node in self.nodes())

    def has_target(self, semantic_id):
        return any(node["semantic_id"] == semantic_id for node in self.nodes())

    def doc(self):
        return self.ask({"cmd": "doc"})["doc"]

    def heads(self):
        return self.ask({"cmd": "heads"})["heads"]

    def peers(self):
        return self.ask({"cmd": "status"})["sync"].get("peers", [])

    def messages(self, channel="c_general"):
        return self.doc().get("messages", {}).get(channel, [])

    def message(self, text, channel="c_general"):
        for m in self.messages(channel):
            if m.get("text") == text:
                return m
        return None

    # ---- what a user does ----

    def semantic(self, semantic_id, tag="click", text=None):
        request = {"cmd": "semantic", "id": semantic_id, "tag": tag}
        if text is not None:
            request["text"] = text
        check(self.ask(request)["ok"], "%s: %s %s refused" % (self.name, tag, semantic_id))

    def type_and_send(self, text):
        self.semantic("chat.composer", "set_text", text)
        self.semantic("chat.send")

    def drafts(self):
        """The text of the copy's drafts file; "" while there is none."""
        try:
            with open(os.path.join(self.data, "drafts")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def action(self, payload):
        answer = self.ask({"cmd": "action", "kind": "chat.action", "payload": payload})
        check(answer["ok"], "%s: action %s failed: %s" % (self.name, payload, answer))

    def log(self):
        with open(self.err_path) as f:
            return f.read()


def label(copy, text, viewer=None):
    """The access name of `copy`'s message as `viewer` shows it (its own as "You")."""
    return "%s: %s" % ("You" if viewer is copy else "User " + copy.name.upper(), text)


def connected(*copies):
    return lambda: all(copy.peers() for copy in copies)


def converged(*copies):
    return lambda: all(copy.heads() == copies[0].heads() for copy in copies)


def pair(root):
    a, b = Copy(root, "a"), Copy(root, "b")
    ta, tb = a.ticket(), b.ticket()
    a.trust(tb)
    b.trust(ta)
    return a, b


# ---- scenarios -----------------------------------------------------------------------------------


def scenario_chat(root, copies):
    """Messages, an edit, a reaction, a new channel and a pin travel both ways."""
    a, b = pair(root)
    copies += [a, b]
    a.start()
    b.start()
    eventually(connected(a, b), "the copies to connect")

    # Nothing typed leaves the copy before it is sent: A's draft is kept in A's data directory only.
    a.semantic("chat.composer", "set_text", "not sent yet")
    eventually(lambda: "not sent yet" in a.drafts(), "A to keep its draft on disk", limit=5)
    eventually(converged(a, b), "the copies to converge")
    for copy in (a, b):
        check("not sent yet" not in json.dumps(copy.doc()), "%s's document holds A's draft" % copy.name)
    composer = [n for n in b.nodes() if n["semantic_id"] == "chat.composer"]
    check(composer and composer[0]["value"] == "", "B's composer shows %r" % (composer and composer[0]["value"]))
    a.semantic("chat.composer", "clear")

    a.type_and_send("Hello from A")
    took = eventually(lambda: b.shows(label(a, "Hello from A")), "B to show A's message", limit=5, step=0.02)
    check(took < 1.0, "A's message took %.2f s to show in B" % took)
    b.type_and_send("Hello from B")
    eventually(lambda: a.shows(label(b, "Hello from B")), "A to show B's message", limit=5)

    first = a.message("Hello from A")
    check(first is not None, "A's message is not in A's document")
    now = int(time.time())
    a.action({"EditMessage": {"channel": "c_general", "id": first["id"], "text": "Hello from A, edited", "ts": now}})
    eventually(lambda: b.shows(label(a, "Hello from A, edited")), "B to show the edit")
    # Each copy acts as its own user only.
    users = {u.get("name"): k for k, u in b.doc()["users"].items()}
    as_a = b.ask({"cmd": "action", "kind": "chat.action", "payload": {
        "AddReaction": {"channel": "c_general", "msg": first["id"], "emoji": "\U0001F44E", "user": users["User A"]}}})
    check(as_a.get("ok") is False and "actions can only be taken as the local user" in as_a.get("error", ""),
          "B reacted as A: %r" % as_a)
    b.action({"AddReaction": {"channel": "c_general", "msg": first["id"], "emoji": "\U0001F44D",
                              "user": users["User B"]}})
    eventually(lambda: [r.get("emoji") for r in (a.message("Hello from A, edited") or {}).get("reactions", [])]
               == ["\U0001F44D"], "A to see B's reaction")
    a.action({"CreateChannel": {"workspace": "ws_home", "category": "cat_home_text", "id": "c_plans",
                                "name": "plans", "kind": "Text"}})
    eventually(lambda: b.has_target("chat.channel:c_plans"), "B to list the new channel")
    # An operation request reaches the application: B opens the channel it was just told of.
    opened = b.ask({"cmd": "operation", "kind": "chat.operation", "type": 2,
                    "payload": {"OpenChannel": {"workspace": "ws_home", "channel": "c_plans"}}})
    check(opened.get("ok") is True, "B's operation answered %r" % opened)
    refused = b.ask({"cmd": "operation", "kind": "chat.operation", "type": 2, "payload": {"NoSuchOperation": {}}})
    check(refused.get("ok") is False and refused.get("answer"), "a bad operation answered %r" % refused)
    b.action({"PinMessage": {"channel": "c_general", "msg": first["id"], "pinned": True}})
    eventually(lambda: (a.message("Hello from A, edited") or {}).get("pinned") is True, "A to see the pin")
    eventually(converged(a, b), "identical heads")


def scenario_restart(root, copies):
    """A is killed and started again while B writes; nothing is lost on either side."""
    a, b = pair(root)
    copies += [a, b]
    a.start()
    b.start()
    eventually(connected(a, b), "the copies to connect")
    a.type_and_send("A before the kill")
    eventually(lambda: b.shows(label(a, "A before the kill")), "B to show A's message")
    a.kill()
    for i in range(3):
        b.type_and_send("B while A is away %d" % i)
    a.start()
    b.type_and_send("B while A starts")
    a.type_and_send("A after the restart")
    expected = ["A before the kill", "B while A is away 0", "B while A is away 1", "B while A is away 2",
                "B while A starts", "A after the restart"]
    for copy in (a, b):
        eventually(lambda: sorted(m["text"] for m in copy.messages()) == sorted(expected),
                   copy.name + " to hold every message")
    eventually(converged(a, b), "identical heads")
    check(len(a.messages()) == len(expected), "a message was doubled")


def scenario_blob(root, copies):
    """An image attached in A reaches B through the blob fetch."""
    a, b = pair(root)
    copies += [a, b]
    image = png(48, 32, (200, 40, 90))
    with open(os.path.join(a.attach, "sunset.png"), "wb") as f:
        f.write(image)
    blob = hashlib.sha256(image).hexdigest()
    a.start()
    b.start()
    eventually(connected(a, b), "the copies to connect")
    a.semantic("chat.attach")
    pick = "chat.attach-pick:" + os.path.join(a.attach, "sunset.png")
    eventually(lambda: a.has_target(pick), "the picker to list the image")
    a.semantic(pick)
    eventually(lambda: any((m.get("attachment") or {}).get("blob") == blob for m in b.messages()),
               "B to hold the message with the image")
    stored = os.path.join(b.blobs, blob[:2], blob[2:])
    eventually(lambda: os.path.exists(stored), "B's blob store to hold the image")
    with open(stored, "rb") as f:
        check(f.read() == image, "B's copy of the image differs")


def scenario_call(root, copies):
    """A and B join the same voice channel; call media flows both ways."""
    # No microphone here: GStreamer's test source stands in for it.
    env = {"GST_DEBUG": "appsrc:5", "GST_DEBUG_NO_COLOR": "1", "WELM_CHAT_TEST_SOURCES": "1"}
    a, b = Copy(root, "a", env), Copy(root, "b", env)
    ta, tb = a.ticket(), b.ticket()
    a.trust(tb)
    b.trust(ta)
    copies += [a, b]
    check(os.environ.get("DBUS_SESSION_BUS_ADDRESS"), "the call scenario needs a session bus")
    a.start()
    b.start()
    eventually(connected(a, b), "the copies to connect")
    a.semantic("chat.voice-channel:c_lounge")
    b.semantic("chat.voice-channel:c_lounge")

    def participants(copy):
        return copy.doc().get("voice", {}).get("c_lounge", {})

    for copy in (a, b):
        eventually(lambda: len(participants(copy)) == 2 and all(p.get("ticket") for p in participants(copy).values()),
                   copy.name + " to see both participants with their tickets")
    # What each copy plays is what the other sent: every accepted microphone frame is pushed into
    # its playback pipeline.
    for copy in (a, b):
        eventually(lambda: copy.log().count("gst_app_src_push_internal") >= 20, copy.name + " to play the other's audio",
                   limit=30, step=0.2)


def scenario_window(root, copies):
    """A runs with its window: what it posts reaches B, and B's message reaches A's window."""
    check(CHATCTL and os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"),
          "the window scenario needs chatctl, a display and a session bus")
    a, b = pair(root)
    copies += [a, b]
    a.start_window()
    # B runs headless on the same session bus: A's window takes the interface's name first.
    eventually(lambda: a.ctl("resources") is not None, "A's window to answer", limit=30)
    b.start()
    eventually(connected(b), "the copies to connect")
    # A's window posts as A's own user, whom B learns from the document.
    eventually(lambda: any(u.get("name") == "User A" for u in b.doc().get("users", {}).values()),
               "B to know A's user")
    author = [k for k, u in b.doc()["users"].items() if u.get("name") == "User A"][0]
    posted = a.ctl("act", "chat.action", json.dumps(
        {"SendMessage": {"channel": "c_general", "id": "m_from_window", "author": author, "ts": int(time.time()),
                         "text": "Hello from A's window"}}))
    check(posted and posted["changed"], "A's window did not take the message: %s" % posted)
    took = eventually(lambda: b.shows(label(a, "Hello from A's window")), "B to show A's message", limit=5,
                      step=0.02)
    check(took < 1.0, "A's message took %.2f s to show in B" % took)
    b.type_and_send("Hello from B")
    sent = b.message("Hello from B")
    check(sent is not None, "B's message is not in B's document")
    eventually(lambda: (a.ctl("resource", "chat.message:" + sent["id"]) or {}).get("label")
               == label(b, "Hello from B"), "A's window to hold B's message")


def scenario_apart(root, copies):
    """Two fresh copies each write while apart; once they list each other nothing is hidden."""
    a, b = Copy(root, "a"), Copy(root, "b")
    copies += [a, b]
    for copy in (a, b):
        copy.start()
        for i in range(3):
            copy.type_and_send("%s alone %d" % (copy.name.upper(), i))
        copy.action({"CreateChannel": {"workspace": "ws_home", "category": "cat_home_text",
                                       "id": "c_" + copy.name, "name": copy.name, "kind": "Text"}})
        copy.stop()
    ta, tb = a.ticket(), b.ticket()
    a.trust(tb)
    b.trust(ta)
    a.start()
    b.start()
    eventually(converged(a, b), "identical heads", limit=30)
    texts = sorted("%s alone %d" % (n, i) for n in "AB" for i in range(3))
    for copy in (a, b):
        eventually(lambda: sorted(m["text"] for m in copy.messages()) == texts, copy.name + " to hold every message")
        shown = [n["label"] for n in copy.nodes()]
        for other in (a, b):
            for i in range(3):
                check(label(other, "%s alone %d" % (other.name.upper(), i), copy) in shown,
                      "%s does not show %s's message %d" % (copy.name, other.name, i))
        users = copy.doc()["users"]
        check(len(users) == 2, "%s: users %s" % (copy.name, sorted(users)))
        for channel in ("c_general", "c_lounge", "c_a", "c_b"):
            check(copy.has_target("chat.channel:" + channel) or copy.has_target("chat.voice-channel:" + channel),
                  "%s does not list %s" % (copy.name, channel))


def scenario_unlisted(root, copies):
    """A copy that A does not list is refused and learns nothing."""
    a, b = pair(root)
    stranger = Copy(root, "stranger")
    copies += [a, b, stranger]
    stranger.trust(a.ticket())
    a.start()
    b.start()
    stranger.start()
    a.type_and_send("only for B")
    eventually(lambda: b.shows(label(a, "only for B")), "B to show A's message")
    eventually(lambda: "which the peers file does not list" in a.log(), "A to refuse the stranger")
    time.sleep(1.0)
    check(stranger.message("only for B") is None, "the stranger learned A's message")
    check(stranger.peers() == [], "the stranger is connected")
    check(all(peer != json.loads(stranger.ticket())["id"] for peer in a.peers()), "A lists the stranger")


def scenario_long(root, copies):
    """The longest messages the send limit allows, one pattern repeated (a store of a few kilobytes
    that stands for over a million ops), with reactions and an edit: both copies keep every one
    across restarts. Each copy takes seconds over them, so it is given longer to answer."""
    a, b = pair(root)
    copies += [a, b]
    a.start()
    b.start()
    eventually(connected(a, b), "the copies to connect")
    longest = "= " * 32768
    # One typed into the composer and sent, the others sent as the chat's own action (typing
    # 64 KB into the composer takes seconds each).
    a.type_and_send(longest)
    author = [k for k, u in a.doc()["users"].items() if u.get("name") == "User A"][0]
    for i in range(16):
        a.action({"SendMessage": {"channel": "c_general", "id": "m_long_%d" % i, "author": author,
                                  "ts": int(time.time()), "text": longest}})
    sent = a.messages()
    check(len(sent) == 17 and all(m["text"] == longest for m in sent), "A holds %d of its messages" % len(sent))
    a.type_and_send("short, then edited")
    short = a.message("short, then edited")
    a.action({"EditMessage": {"channel": "c_general", "id": short["id"], "text": "edited", "ts": int(time.time())}})

    def heads(copy):
        return copy.ask({"cmd": "heads"}, limit=120)["heads"]

    eventually(lambda: len(b.messages()) == 18, "B to receive the messages", limit=90, step=1.0)
    b_user = [k for k, u in b.doc()["users"].items() if u.get("name") == "User B"][0]
    for m in sent[1:4]:
        b.action({"AddReaction": {"channel": "c_general", "msg": m["id"], "emoji": "\U0001F44D", "user": b_user}})
    eventually(lambda: heads(a) == heads(b), "identical heads", limit=120, step=1.0)

    def whole(copy):
        messages = copy.messages()
        return (len(messages) == 18 and sorted(m["text"] for m in messages) == sorted(["edited"] + [longest] * 17)
                and sum(len(m.get("reactions", [])) for m in messages) == 3)

    for copy in (a, b):
        check(whole(copy), copy.name + " does not hold every message before the restart")
    expected = heads(a)
    for copy in (a, b):
        # The last save folds a million ops into the store: it takes a while.
        copy.ask({"cmd": "quit"}, limit=60)
        copy.process.wait(timeout=120)
        copy.process = None
    for copy in (a, b):
        copy.start()
        check(whole(copy), copy.name + " lost messages in the restart")
        check(heads(copy) == expected, copy.name + " came back with other heads")
        check(copy.ask({"cmd": "status"}).get("notices") == [], copy.name + " has something to tell the user")
        check("cannot read" not in copy.log(), copy.name + " could not read its store")


def scenario_peers(root, copies):
    """The peers file is followed while the copies run: a line added connects, a line removed disconnects."""
    a, b = Copy(root, "a"), Copy(root, "b")
    copies += [a, b]
    ta, tb = a.ticket(), b.ticket()
    a.trust()
    b.trust(ta)
    a.start()
    b.start()
    b_id = json.loads(tb)["id"]
    check(a.ask({"cmd": "status"})["sync"].get("listed") == [], "A lists a peer before its file does")

    a.trust(tb)
    took = eventually(connected(a, b), "the copies to connect once A lists B", limit=5, step=0.05)
    listed = a.ask({"cmd": "status"})["sync"]["listed"]
    check([(p["id"], p["state"]) for p in listed] == [(b_id, "connected")], "A's status: %r" % listed)

    a.trust()
    gone = eventually(lambda: not a.peers() and not b.peers(), "the copies to disconnect once A no longer lists B",
                      limit=1, step=0.02)
    check(a.ask({"cmd": "status"})["sync"]["listed"] == [], "A still lists B")
    away = b.ask({"cmd": "status"})["sync"]["listed"]
    check(len(away) == 1 and away[0]["state"] == "away" and away[0]["last_seen"] > 0, "B's status: %r" % away)
    a.type_and_send("after B was removed")
    time.sleep(1.0)
    check(b.message("after B was removed") is None, "B received a message after A removed it")
    print("peers: connected %.2f s after the line was added, disconnected %.2f s after it was removed" % (took, gone))


SCENARIOS = {
    "chat": scenario_chat,
    "peers": scenario_peers,
    "restart": scenario_restart,
    "blob": scenario_blob,
    "call": scenario_call,
    "window": scenario_window,
    "apart": scenario_apart,
    "unlisted": scenario_unlisted,
    "long": scenario_long,
}


def main():
    global CHAT, CHATCTL
    if len(sys.argv) not in (3, 4) or sys.argv[2] not in SCENARIOS:
        print(__doc__)
        return 2
    CHAT = os.path.abspath(sys.argv[1])
    CHATCTL = os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None
    signal.signal(signal.SIGALRM, lambda *_: (_ for _ in ()).throw(Failure("the scenario ran too long")))
    signal.alarm(SCENARIO_LIMIT_SECONDS * (2 if sys.argv[2] == "long" else 1))
    root = tempfile.mkdtemp(prefix="two-copies-")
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
        signal.alarm(0)
        for copy in copies:
            if copy.process:
                copy.stop()
        shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
