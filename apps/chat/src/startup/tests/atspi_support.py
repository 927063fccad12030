"""Helpers of the AT-SPI clients (pyatspi) that drive the chat window: finding nodes, waiting for
what the window shows, pressing keys with xdotool and hearing events."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def pump(seconds=0.0):
    """Lets events in for a while."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.02)


def walk(accessible):
    stack = [accessible]
    while stack:
        node = stack.pop()
        yield node
        for i in range(node.childCount - 1, -1, -1):
            child = node.getChildAtIndex(i)
            if child is not None:
                stack.append(child)


def wait_for(what, find, seconds=15.0):
    end = time.monotonic() + seconds
    error = None
    while time.monotonic() < end:
        try:
            found = find()
        except (GLib.Error, AttributeError) as e:
            # The tree changed under the walk (a node gone between two calls): look again.
            error, found = e, None
        if found:
            return found
        pump(0.1)
    fail("timed out waiting for " + what + ("" if error is None else " (last error: %s)" % error))


def chat_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Chat" and app.childCount > 0:
            return app
    return None


def by_id(app, wanted):
    for node in walk(app):
        if node.get_accessible_id() == wanted:
            return node
    return None


def find(app, test):
    for node in walk(app):
        if test(node):
            return node
    return None


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def message_list(app):
    return find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST and n.name == "Messages")


def message_names(app):
    node = message_list(app)
    return None if node is None else [child.name for child in children(node)]


def focused_nodes(app):
    return [n for n in walk(app) if n.getState().contains(pyatspi.STATE_FOCUSED)]


def the_focused(app):
    """The one focused node; fails when there are several."""
    nodes = focused_nodes(app)
    if len(nodes) > 1:
        fail("%d focused nodes: %r" % (len(nodes), [n.name for n in nodes]))
    return nodes[0] if nodes else None


def wait_focused(app, what, test, seconds=10.0):
    return wait_for(what, lambda: (lambda n: n if n is not None and test(n) else None)(the_focused(app)),
                    seconds)


def window_id():
    out = subprocess.run(["xdotool", "search", "--name", "^Chat$"], check=True, capture_output=True, text=True)
    return out.stdout.split()[0]


def keys(*names):
    """Presses keys in the chat window (the window takes the keyboard; the pointer is not used)."""
    w = window_id()
    subprocess.run(["xdotool", "windowfocus", "--sync", w], check=False, capture_output=True)
    subprocess.run(["xdotool", "key", "--delay", "60"] + list(names), check=True)
    pump(0.15)


def type_text(text):
    w = window_id()
    subprocess.run(["xdotool", "windowfocus", "--sync", w], check=False, capture_output=True)
    subprocess.run(["xdotool", "type", "--delay", "40", text], check=True)
    pump(0.15)


def action_names(node):
    action = node.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


def do_named_action(node, name):
    names = action_names(node)
    if name not in names:
        fail("%r offers no %r: %r" % (node.name, name, names))
    if not node.queryAction().doAction(names.index(name)):
        fail("%r refused %r" % (node.name, name))


def extents(node, coords=pyatspi.DESKTOP_COORDS):
    return node.queryComponent().getExtents(coords)


def has_extents(node):
    e = extents(node)
    return e.width > 0 and e.height > 0
