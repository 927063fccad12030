"""A real AT-SPI client (pyatspi) against the running chat window: it finds the send button,
reads and sets the composer's text, presses send and sees the message in the tree, hearing the
children-changed event on the way; then it opens the search with Ctrl+K, finds the search dialog
in the tree, types through it and opens a result."""
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

TEXT = "Hello from assistive technology"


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
    while time.monotonic() < end:
        found = find()
        if found:
            return found
        pump(0.1)
    fail("timed out waiting for " + what)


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


def message_names(app):
    for node in walk(app):
        if node.getRole() == pyatspi.ROLE_LIST and node.name == "Messages":
            return [node.getChildAtIndex(i).name for i in range(node.childCount)]
    return None


events = []


def on_event(event):
    if event.type.startswith("object:children-changed:add"):
        child = event.any_data
        events.append((event.source.name if event.source else "", child.name if child else ""))


def main():
    app = wait_for("the chat application", chat_application)
    if app.getRole() != pyatspi.ROLE_APPLICATION:
        fail("the application object has role " + app.getRoleName())
    window = app.getChildAtIndex(0)
    if window.getRole() != pyatspi.ROLE_FRAME or window.name != "Chat":
        fail("no Chat frame: %s %r" % (window.getRoleName(), window.name))
    if window.getIndexInParent() != 0 or window.parent.name != "Chat":
        fail("the frame does not know its place")

    send = wait_for("chat.send", lambda: by_id(app, "chat.send"))
    if send.getRole() != pyatspi.ROLE_PUSH_BUTTON or send.name != "Send message":
        fail("chat.send is %s %r" % (send.getRoleName(), send.name))
    if send.queryAction().getName(0) != "click":
        fail("chat.send has no click action")
    extents = send.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if extents.width <= 0 or extents.height <= 0:
        fail("chat.send has no extents: %r" % (extents,))

    composer = by_id(app, "chat.composer")
    if composer is None or composer.getRole() != pyatspi.ROLE_ENTRY:
        fail("no composer entry")
    if not composer.getState().contains(pyatspi.STATE_EDITABLE):
        fail("the composer is not editable")
    text = composer.queryText()
    if text.getText(0, -1) != "":
        fail("the composer starts with %r" % text.getText(0, -1))

    pyatspi.Registry.registerEventListener(on_event, "object:children-changed")
    pump(0.5)

    if not composer.queryEditableText().setTextContents(TEXT):
        fail("setTextContents was refused")
    wait_for("the composer's new text", lambda: composer.queryText().getText(0, -1) == TEXT)
    if composer.queryText().characterCount != len(TEXT):
        fail("characterCount is %d" % composer.queryText().characterCount)
    word = composer.queryText().getTextAtOffset(6, pyatspi.TEXT_BOUNDARY_WORD_START)
    if word[0] != "from ":
        fail("the word at offset 6 is %r" % (word,))
    editable = composer.queryEditableText()
    if not editable.insertText(0, "\u00bb ", 3) or composer.queryText().getText(0, -1) != "\u00bb " + TEXT:
        fail("insertText gave %r" % composer.queryText().getText(0, -1))
    if not editable.deleteText(0, 2) or composer.queryText().getText(0, -1) != TEXT:
        fail("deleteText gave %r" % composer.queryText().getText(0, -1))

    before = message_names(app)
    if before is None:
        fail("no message list")
    if not send.queryAction().doAction(0):
        fail("doAction on chat.send was refused")

    def posted():
        names = message_names(app)
        return names if names and any(name.endswith(": " + TEXT) for name in names) else None

    names = wait_for("the sent message in the tree", posted)
    if len(names) != len(before) + 1:
        fail("messages went from %d to %d" % (len(before), len(names)))
    wait_for("the composer cleared after sending", lambda: composer.queryText().getText(0, -1) == "")
    wait_for("the children-changed event",
             lambda: any(source == "Messages" and child.endswith(": " + TEXT) for source, child in events))
    pyatspi.Registry.deregisterEventListener(on_event, "object:children-changed")
    print("atspi: found chat.send, set the composer, sent %r, saw it in the tree and heard it added" % TEXT)
    search(app)


def search(app):
    """The search overlay is part of the published tree while it is open."""
    subprocess.run(["bash", "-c", "W=$(xdotool search --name '^Chat$' | head -n 1) && "
                    "xdotool mousemove --window \"$W\" 600 300 key ctrl+k"], check=True)
    query = wait_for("the search field", lambda: by_id(app, "search-overlay:query"))
    dialog = query.parent
    if dialog.getRole() != pyatspi.ROLE_DIALOG or dialog.name != "Search":
        fail("the search field sits in %s %r" % (dialog.getRoleName(), dialog.name))
    if query.getRole() != pyatspi.ROLE_ENTRY:
        fail("the search field is %s" % query.getRoleName())
    if not query.queryEditableText().setTextContents("general"):
        fail("the search field refused its text")
    first = wait_for("a search result", lambda: by_id(app, "search-overlay:result:0"))
    if first.getRole() != pyatspi.ROLE_LIST_ITEM or first.name != "#general":
        fail("the first result is %s %r" % (first.getRoleName(), first.name))
    opened = first.name
    if not first.queryAction().doAction(0):
        fail("opening the result was refused")
    wait_for("the search to close", lambda: by_id(app, "search-overlay:query") is None)
    print("atspi: the search dialog was in the tree, took its text and opened %r" % opened)


main()
