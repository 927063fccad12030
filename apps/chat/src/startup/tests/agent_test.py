#!/usr/bin/env python3
"""An agent's job through chatctl alone, against the real program: with its window (under Xvfb)
or headless (`chat --headless`), on a private session bus.

The agent finds the channel about the release by its name, reads its last 20 messages with their
whole texts, replies in the thread of the question asked there, reacts to it, creates a channel,
records its work on its reply and reads it back, and waits with `chatctl watch` for a message
written on a second copy of the chat (another real program, headless and off the bus, that
replicates with the first over the loopback interface). Every refusal (a channel, a message id or a file the chat will not
take) ends chatctl with a non-zero status and the chat's reason, and changes nothing. With the
program gone, chatctl says the chat is not running.

usage: agent_test.py CHAT CHATCTL window|headless
"""

import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

CHAT = CHATCTL = None


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def eventually(condition, what, limit=30.0, step=0.1):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    raise Failure("timed out waiting for " + what)


class Program:
    def __init__(self, root, mode, on_bus=True):
        self.mode = mode
        self.home = os.path.join(root, "home")
        self.data = os.path.join(root, "data")
        self.attach = os.path.join(root, "files")
        for path in (self.home, self.data, self.attach):
            os.makedirs(path)
        self.err_path = os.path.join(root, "chat.err")
        self.env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "WELM_SYNC_PORT"):
            self.env.pop(key, None)
        if not on_bus:
            self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.on_bus = on_bus
        self.env.update(HOME=self.home, XDG_DATA_HOME=os.path.join(self.home, "xdg"),
                        XDG_CONFIG_HOME=os.path.join(self.home, "config"), WELM_CHAT_DATA=self.data,
                        WELM_CHAT_ATTACH_DIR=self.attach, USER="user_agent" if on_bus else "user_second")
        self.process = None

    def ticket(self):
        out = subprocess.run([CHAT, "--sync-ticket"], env=self.env, capture_output=True, text=True, timeout=30)
        check(out.returncode == 0 and out.stdout.strip(), "--sync-ticket failed: " + out.stderr)
        return out.stdout.strip()

    def trust(self, other):
        """Lists `other` in this copy's peers file: the two replicate once both run."""
        with open(os.path.join(self.data, "peers"), "w") as peers:
            peers.write(other.ticket() + "\n")

    def start(self):
        err = open(self.err_path, "a")
        if self.mode == "window":
            env = dict(self.env, DISPLAY=os.environ["DISPLAY"])
            self.process = subprocess.Popen([CHAT], stdin=subprocess.DEVNULL, stdout=err, stderr=err, env=env)
        else:
            self.process = subprocess.Popen([CHAT, "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=err, env=self.env, text=True, bufsize=1)
        if self.on_bus:
            eventually(lambda: self.ctl_status("resources")[0] == 0, "the automation interface to answer")

    def ask(self, request):
        """A request on the headless program's standard input; its answer."""
        self.process.stdin.write(json.dumps(request) + "\n")
        self.process.stdin.flush()
        ready, _, _ = select.select([self.process.stdout], [], [], 30)
        check(ready, "no answer to %s" % request)
        line = self.process.stdout.readline()
        try:
            return json.loads(line)
        except ValueError:
            raise Failure("the answer to %s is not JSON: %r" % (request, line))

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            if self.process.stdin is not None:
                self.process.stdin.close()
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def ctl_status(self, *args):
        out = subprocess.run([CHATCTL, *args], env=self.env, capture_output=True, text=True, timeout=60)
        return out.returncode, out.stdout, out.stderr

    def ctl(self, *args):
        """chatctl's answer as JSON; a failure when it refuses."""
        status, out, err = self.ctl_status(*args)
        check(status == 0, "chatctl %s failed (%d): %s" % (" ".join(args), status, err))
        return json.loads(out)

    def refused(self, reason, *args):
        """chatctl must end non-zero with `reason` on standard error."""
        status, out, err = self.ctl_status(*args)
        check(status != 0, "chatctl %s was taken: %s" % (" ".join(args), out))
        check(reason in err, "chatctl %s said %r, not %r" % (" ".join(args), err, reason))

    def act(self, action):
        return self.ctl("act", "chat.action", json.dumps(action))

    def local_user(self):
        with open(os.path.join(self.data, "peer-id")) as f:
            return f.read().strip()


def new_id():
    return "m_" + uuid.uuid4().hex


def prepare(program, me):
    """The release channel, as the people of the chat wrote it: 30 messages, the question among
    the last 20, one of them longer than any label or search title shows."""
    program.act({"CreateChannel": {"workspace": "ws_home", "category": "cat_home_text", "id": "c_release",
                                   "name": "release-planning", "kind": "Text"}})
    written = []
    for i in range(30):
        text = "status note %d" % i
        if i == 18:
            text = "When can we ship 2.0, and who signs off?"
        if i == 22:
            text = "A long note: " + "the checklist grows " * 20 + "and it ends here."
        message = {"channel": "c_release", "id": new_id(), "author": me, "ts": 1_800_000_000 + i, "text": text}
        program.act({"SendMessage": message})
        written.append(message)
    return written


def agents_job(program, second):
    me = program.local_user()
    written = prepare(program, me)

    # Finds the channel by its name.
    roots = program.ctl("resources")
    channels = [c for w in roots if w["kind"] == "chat.workspace" for c in w["children"]
                if c["kind"] == "chat.channel" and c["label"].endswith("release-planning")]
    check(len(channels) == 1, "the release channel is not listed once: %s" % channels)
    channel = channels[0]["address"].split(":", 1)[1]

    # Reads its last 20 messages, whole, newest last; the page before holds the 10 others.
    page = program.ctl("messages", "--limit", "20", "--json", channel)
    texts = [m["text"] for m in page["messages"]]
    check(texts == [m["text"] for m in written[10:]], "the last 20 messages read as %s" % texts)
    check(texts[12].endswith("and it ends here."), "the long message was cut: %r" % texts[12])
    check(all(m["author"] == me and m["time"] > 0 for m in page["messages"]), "authors or times are missing")
    older = program.ctl("messages", "--before", page["page"]["older"], "--json", channel)
    check([m["text"] for m in older["messages"]] == [m["text"] for m in written[:10]], "the older page is wrong")
    readable = program.ctl_status("messages", "--limit", "20", channel)
    check(readable[0] == 0 and "and it ends here." in readable[1] and "When can we ship" in readable[1],
          "the readable page lacks the texts: " + readable[1])

    # Replies in the thread of the question, and reacts to it.
    question = [m for m in page["messages"] if m["text"].endswith("?")][0]
    reply = {"channel": channel, "id": new_id(), "author": me, "ts": int(time.time()), "parent": question["id"],
             "text": "Friday, once QA signs off."}
    check(program.act({"SendMessage": reply})["changed"], "the reply changed nothing")
    program.act({"AddReaction": {"channel": channel, "msg": question["id"], "emoji": "👍", "user": me}})
    thread = program.ctl("thread", "--json", question["id"])
    check([m["text"] for m in thread["messages"]] == [reply["text"]], "the thread reads %s" % thread)
    check(thread["messages"][0]["parent"] == question["id"], "the reply does not name its question")
    asked = program.ctl("resource", "chat.message:" + question["id"])["details"]
    check(asked["replies"] == 1 and asked["reactions"] == [{"emoji": "👍", "count": 1, "mine": True}],
          "the question reads %s" % asked)
    again = program.act({"AddReaction": {"channel": channel, "msg": question["id"], "emoji": "👍", "user": me}})
    check(again["changed"] is False, "reacting twice is not an idempotent success: %s" % again)

    # Creates a channel.
    program.act({"CreateChannel": {"workspace": "ws_home", "category": "cat_home_text", "id": "c_agent_notes",
                                   "name": "agent-notes", "kind": "Text"}})
    check(program.ctl("resource", "chat.channel:c_agent_notes")["details"]["name"] == "agent-notes",
          "the new channel is not there")

    # Records its work on the reply and reads it back.
    work = {"state": {"state": "done", "did": "answered the release question"}, "since": int(time.time())}
    program.act({"SetAgentWork": {"channel": channel, "msg": reply["id"], "work": work}})
    stored = program.ctl("resource", "chat.message:" + reply["id"])["details"]["work"]
    check(stored["state"] == work["state"] and stored["since"] == work["since"], "the work reads back as %s" % stored)

    # Waits for a message written on the second copy, once that copy has the channel.
    second.start()
    eventually(lambda: len(second.ask({"cmd": "doc"})["doc"].get("messages", {}).get(channel, [])) >= 30,
               "the second copy to receive the release channel", limit=60)
    watch = subprocess.Popen([CHATCTL, "watch", "--json", channel], env=program.env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, bufsize=1)
    try:
        ready, _, _ = select.select([watch.stderr], [], [], 30)
        check(ready and "watching" in watch.stderr.readline(), "chatctl watch did not start")
        other = second.local_user()
        news = {"channel": channel, "id": new_id(), "author": other, "ts": int(time.time()), "text": "Any news?"}
        elsewhere = {"channel": "c_agent_notes", "id": new_id(), "author": me, "ts": int(time.time()),
                     "text": "not for the watch"}
        program.act({"SendMessage": elsewhere})
        sent = second.ask({"cmd": "action", "kind": "chat.action", "payload": {"SendMessage": news}})
        check(sent.get("ok"), "the second copy did not send: %s" % sent)
        ready, _, _ = select.select([watch.stdout], [], [], 60)
        check(ready, "chatctl watch printed nothing")
        seen = json.loads(watch.stdout.readline())
        check(seen["id"] == news["id"] and seen["text"] == "Any news?" and seen["author"] == other,
              "chatctl watch printed %s" % seen)
    finally:
        watch.send_signal(signal.SIGINT)
        status = watch.wait(timeout=10)
    check(status == 0, "chatctl watch ended with %d" % status)

    # Refusals: a non-zero status with the chat's reason, and nothing changed.
    before = program.ctl("messages", "--json", channel)
    taken = written[0]["id"]
    program.refused("no channel c_nosuch", "act", "--yes", "chat.action", json.dumps(
        {"SendMessage": {"channel": "c_nosuch", "id": new_id(), "author": me, "ts": 1, "text": "x"}}))
    program.refused("message id %s is already taken" % taken, "act", "chat.action", json.dumps(
        {"SendMessage": {"channel": channel, "id": taken, "author": me, "ts": 1, "text": "x"}}))
    program.refused("may hold only letters, digits, - and _", "act", "chat.action", json.dumps(
        {"SendMessage": {"channel": channel, "id": "m with blanks", "author": me, "ts": 1, "text": "x"}}))
    program.refused("no channel c_nosuch", "act", "--yes", "chat.action", json.dumps({"DeleteChannel": {"id": "c_nosuch"}}))
    program.refused("so.welm.Error.Refused", "act", "--yes", "chat.action", json.dumps({"DeleteChannel": {"id": "c_nosuch"}}))
    program.refused("cannot attach /etc/shadow: file is outside the attachment directory", "act",
                    "--operation-type", "1", "chat.operation",
                    json.dumps({"ImportAttachment": {"channel": channel, "path": "/etc/shadow"}}))
    program.refused("no resource at this address", "messages", "c_nosuch")
    check(program.ctl("messages", "--json", channel) == before, "a refusal changed the channel")
    if program.mode == "headless":
        answer = program.ask({"cmd": "action", "kind": "chat.action", "payload": {"DeleteChannel": {"id": "c_nosuch"}}})
        check(answer == {"ok": False, "error": "no channel c_nosuch"}, "headless answered %s" % answer)

    program.stop()
    status, _, err = program.ctl_status("resources")
    check(status == 1 and "the chat is not running" in err, "with the chat gone chatctl said %d %s" % (status, err))


def main():
    global CHAT, CHATCTL
    if len(sys.argv) != 4 or sys.argv[3] not in ("window", "headless"):
        print(__doc__, file=sys.stderr)
        return 2
    CHAT, CHATCTL, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or (mode == "window" and not os.environ.get("DISPLAY")):
        print("FAIL: needs a session bus%s" % (" and a display" if mode == "window" else ""))
        return 1
    root = tempfile.mkdtemp(prefix="chat-agent-")
    program = Program(root, mode)
    second = Program(os.path.join(root, "second"), "headless", on_bus=False)
    try:
        program.trust(second)
        second.trust(program)
        program.start()
        agents_job(program, second)
        print("agent (%s): found, read, replied, reacted, created, recorded, watched and was refused" % mode)
        return 0
    except Failure as failure:
        print("FAIL: %s" % failure)
        for copy, name in ((program, "chat"), (second, "the second copy")):
            if os.path.exists(copy.err_path):
                with open(copy.err_path) as err:
                    print("--- %s's standard error\n%s" % (name, err.read()))
        return 1
    finally:
        second.stop()
        program.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
