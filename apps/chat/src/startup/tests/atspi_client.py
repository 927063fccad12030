"""A real AT-SPI client (pyatspi) against the running chat window: it finds the send button,
reads and sets the composer's text, presses send and sees the message in the tree, hearing the
children-changed event on the way; it follows the one keyboard focus (the composer's at the
start, GrabFocus moving it with its events, typed keys reaching the focused composer), reads the
extents of what is drawn and finds it by point, acts on a message and reads its thread, checks the
names and the structure; then it opens the search with Ctrl+K, finds the search dialog in the tree,
types through it and opens a result."""
import subprocess

import pyatspi

from atspi_support import (by_id, children, do_named_action, extents, fail, find, focused_nodes,
                           has_extents, keys, message_list, message_names, pump, the_focused,
                           type_text, wait_focused, wait_for, walk, chat_application, action_names)

TEXT = "Hello from assistive technology"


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
    # The window starts with the composer focused, and says so.
    if the_focused(app) is None or the_focused(app).get_accessible_id() != "chat.composer":
        fail("the composer is not the focused node at the start: %r" % [n.name for n in focused_nodes(app)])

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
    focus_and_typing(app, composer, send)
    extents_and_points(app)
    message_actions_and_thread(app)
    names_and_structure(app)
    search(app)


focus_events = []


def on_focus(event):
    focus_events.append((event.type, event.source.get_accessible_id() if event.source else "",
                         event.detail1))


def sent(app, text):
    return wait_for("%r in the message list" % text,
                    lambda: any(name.endswith(": " + text) for name in message_names(app) or []))


def focus_and_typing(app, composer, send):
    """Typed keys reach the focused composer; GrabFocus moves the one focus, with its events."""
    # The ring on the composer: Space and Enter type and send.
    if not composer.queryComponent().grabFocus():
        fail("GrabFocus on the composer was refused")
    wait_focused(app, "the composer focused", lambda n: n.get_accessible_id() == "chat.composer")
    type_text("hi there")
    wait_for("the typed text", lambda: composer.queryText().getText(0, -1) == "hi there")
    keys("Return")
    sent(app, "hi there")
    wait_for("the composer cleared", lambda: composer.queryText().getText(0, -1) == "")

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused", "focus:")
    pump(0.5)
    # The ring elsewhere, then GrabFocus on the composer brings it and the caret back.
    if not send.queryComponent().grabFocus():
        fail("GrabFocus on the send button was refused")
    wait_focused(app, "the send button focused", lambda n: n.get_accessible_id() == "chat.send")
    wait_for("the send button's focus events",
             lambda: ("object:state-changed:focused", "chat.send", 1) in focus_events and
             any(t.startswith("focus") and who == "chat.send" for t, who, _ in focus_events))
    del focus_events[:]
    if not composer.queryComponent().grabFocus():
        fail("GrabFocus on the composer was refused")
    wait_focused(app, "the composer focused again", lambda n: n.get_accessible_id() == "chat.composer")
    wait_for("the composer's focus events",
             lambda: ("object:state-changed:focused", "chat.composer", 1) in focus_events and
             ("object:state-changed:focused", "chat.send", 0) in focus_events and
             any(t.startswith("focus") and who == "chat.composer" for t, who, _ in focus_events))
    pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused", "focus:")
    type_text("hi again")
    keys("Return")
    sent(app, "hi again")
    print("atspi: the focused composer took 'hi there' + Enter; GrabFocus moved the focus with its events")


def extents_and_points(app):
    """What is drawn reports where, and is found there."""
    messages = message_list(app)
    if not has_extents(messages):
        fail("the message list has no extents: %r" % (extents(messages),))
    last = children(messages)[-1]
    if not has_extents(last):
        fail("the newest message has no extents")
    e = extents(last)
    window = app.getChildAtIndex(0)
    hit = window.queryComponent().getAccessibleAtPoint(e.x + e.width // 2, e.y + e.height // 2,
                                                       pyatspi.DESKTOP_COORDS)
    while hit is not None and hit.getRole() != pyatspi.ROLE_LIST_ITEM:
        hit = hit.parent
    if hit is None or hit.name != last.name:
        fail("the point inside the newest message finds %r" % (hit.name if hit else None))
    w = extents(last, pyatspi.WINDOW_COORDS)
    if (e.x - w.x, e.y - w.y) != (extents(window).x, extents(window).y):
        fail("screen and window coordinates disagree: %r %r" % (e, w))
    print("atspi: the list and its messages report their extents and are found by point")


def message_actions_and_thread(app):
    """A message offers its commands; its reactions are its children; its thread is readable."""
    mine = wait_for("the message 'hi again'",
                    lambda: find(message_list(app), lambda n: n.name.endswith(": hi again")))
    names = action_names(mine)
    for wanted in ("Edit message", "Pin / unpin", "Delete message", "Add reaction", "Reply in thread"):
        if wanted not in names:
            fail("the message offers %r, not %r" % (names, wanted))
    do_named_action(mine, "Add reaction")
    picker = wait_for("the emoji picker", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_POPUP_MENU
                                                       and n.name == "Choose a reaction"))
    focused = the_focused(app)
    if focused is None or focused.parent.name != picker.name:
        fail("the focus is not in the picker: %r" % (focused.name if focused else None))
    emoji = focused.name.replace("Choose ", "")
    keys("Return")
    reaction = wait_for("the reaction under its message",
                        lambda: find(message_list(app), lambda n: n.name.startswith("React with " + emoji)))
    if reaction.name != "React with %s (1, including you)" % emoji or not reaction.parent.name.endswith(": hi again"):
        fail("the reaction is %r under %r" % (reaction.name, reaction.parent.name))

    mine = find(message_list(app), lambda n: n.name.endswith(": hi again"))
    do_named_action(mine, "Reply in thread")
    panel = wait_for("the thread panel", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_PANEL))
    wait_focused(app, "the thread's composer focused", lambda n: n.get_accessible_id() == "chat.thread-composer")
    type_text("a reply")
    keys("Return")
    replies = wait_for("the reply in the thread",
                       lambda: (lambda l: l if l is not None and l.childCount == 2 else None)(
                           find(panel, lambda n: n.getRole() == pyatspi.ROLE_LIST)))
    root, reply = children(replies)
    if not root.name.endswith(": hi again") or not reply.name.endswith(": a reply"):
        fail("the thread reads %r, %r" % (root.name, reply.name))
    if reply.getRole() != pyatspi.ROLE_LIST_ITEM or not reply.description or not has_extents(reply):
        fail("the reply has no time or no extents: %r" % (reply.description,))
    mine = find(message_list(app), lambda n: n.name.endswith(": hi again"))
    if "1 reply" not in mine.description:
        fail("the message's description is %r" % mine.description)
    keys("Escape")
    wait_for("the thread to close", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_PANEL) is None)
    print("atspi: the message reacted and replied through its actions; the thread's replies were read")


def names_and_structure(app):
    """Buttons are told apart; channels sit in lists; toggles keep a neutral name."""
    # Read once the tree has settled: a walk during a change may meet a node on its way out.
    seen = {}

    def distinct():
        buttons = [n.name for n in walk(app) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        seen["repeated"] = sorted({name for name in buttons if buttons.count(name) > 1})
        return not seen["repeated"]

    try:
        wait_for("the buttons to have names of their own", distinct, seconds=5.0)
    except SystemExit:
        fail("buttons share names: %r" % seen.get("repeated"))
    channel = find(app, lambda n: (n.get_accessible_id() or "").startswith("chat.channel:"))
    if channel is None or channel.parent.getRole() != pyatspi.ROLE_LIST:
        fail("the channels are not in a list")
    for node in walk(app):
        if node.getState().contains(pyatspi.STATE_EXPANDABLE) and node.name.split(" ")[0] in ("Collapse", "Expand"):
            fail("a toggle is named for its action: %r" % node.name)
    print("atspi: the names are unique and the channels are listed")


def search(app):
    """The search overlay is part of the published tree while it is open."""
    subprocess.run(["bash", "-c", "W=$(xdotool search --name '^Chat$' | head -n 1) && "
                    "xdotool mousemove --window \"$W\" 600 300 key ctrl+k"], check=True)
    query = wait_for("the search field", lambda: by_id(app, "search-overlay:query"))
    focused = wait_focused(app, "the search field focused", lambda n: n.get_accessible_id() == "search-overlay:query")
    dialog = query.parent
    if "Action" in dialog.get_interfaces():
        fail("the search dialog offers actions that do nothing")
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
