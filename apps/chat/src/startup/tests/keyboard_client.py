"""A keyboard-only walk through the chat window: every step is a key pressed with xdotool, and
pyatspi only watches. It opens a channel, writes a message, moves to it, opens its menu with
Shift+F10 (and the Menu key), reacts, replies in its thread, edits it and deletes it."""
import time

import pyatspi

from atspi_support import (chat_application, fail, find, has_extents, keys, message_list, the_focused,
                           pump, type_text, wait_focused, wait_for, walk)


def focused_id(app):
    node = the_focused(app)
    return node.get_accessible_id() if node is not None else None


def tab_to(app, what, test, key="Tab", most=80):
    for _ in range(most):
        node = the_focused(app)
        if node is not None and test(node):
            return node
        keys(key)
    fail("%s never took the focus" % what)


def menu_choose(app, opener, label):
    """Opens the focused message's menu and chooses `label` with the arrows and Enter."""
    keys(*opener)
    item = wait_focused(app, "a menu item", lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM)
    if not (has_extents(item) and has_extents(item.parent)):
        fail("the menu or its item reports no extents")
    shown = None
    for _ in range(10):
        # Each Down is seen to move the focus before the next is pressed.
        shown = wait_focused(app, "the next menu item", lambda n: n.getRole() == pyatspi.ROLE_MENU_ITEM
                             and n.name != shown).name
        if shown == label:
            keys("Return")
            return
        keys("Down")
    fail("the menu has no %r" % label)


def ours(app, text):
    return find(message_list(app), lambda n: n.getRole() == pyatspi.ROLE_LIST_ITEM and n.name.endswith(": " + text))


def main():
    app = wait_for("the chat application", chat_application)
    wait_focused(app, "the composer focused at the start", lambda n: n.get_accessible_id() == "chat.composer")

    # Open a channel: Tab to it, Enter.
    channel = tab_to(app, "a channel", lambda n: (n.get_accessible_id() or "").startswith("chat.channel:"))
    name = channel.name
    keys("Return")
    wait_for("the channel to open", lambda: find(app, lambda n: n.get_accessible_id() == channel.get_accessible_id()
                                                and n.getState().contains(pyatspi.STATE_SELECTED)))
    # Escape gives the focus back to the composer; a message is written there.
    keys("Escape")
    wait_focused(app, "the composer", lambda n: n.get_accessible_id() == "chat.composer")
    type_text("walk message")
    keys("Return")
    wait_for("the message", lambda: ours(app, "walk message"))

    # Shift+Tab from the composer: the newest message of the list.
    keys("shift+Tab")
    wait_focused(app, "the message", lambda n: n.name.endswith(": walk message"))

    # React from its menu; the picker holds the focus, and gives it back to the message.
    menu_choose(app, ["shift+F10"], "Add reaction")
    cell = wait_focused(app, "a cell of the picker", lambda n: n.parent.getRole() == pyatspi.ROLE_POPUP_MENU
                        and n.parent.name == "Choose a reaction")
    emoji = cell.name.replace("Choose ", "")
    keys("Return")
    wait_for("the picker to close", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_POPUP_MENU) is None)
    reaction = "React with %s (1, including you)" % emoji
    end = time.monotonic() + 15
    while find(ours(app, "walk message"), lambda n: n.name == reaction) is None:
        if time.monotonic() > end:
            fail("no %r under the message: %r" % (reaction, [n.name for n in walk(ours(app, "walk message"))]))
        pump(0.1)
    wait_focused(app, "the message again", lambda n: n.name.endswith(": walk message"))

    # Reply in its thread, with the Menu key.
    menu_choose(app, ["Menu"], "Reply in thread")
    wait_focused(app, "the thread's composer", lambda n: n.get_accessible_id() == "chat.thread-composer")
    type_text("walk reply")
    keys("Return")
    wait_for("the reply in the thread", lambda: find(app, lambda n: n.getRole() == pyatspi.ROLE_LIST
                                                     and n.name == "Thread replies" and n.childCount == 2))
    keys("Escape")
    wait_focused(app, "the composer after the thread", lambda n: n.get_accessible_id() == "chat.composer")

    # Edit it.
    keys("shift+Tab")
    wait_focused(app, "the message", lambda n: n.name.endswith(": walk message"))
    menu_choose(app, ["shift+F10"], "Edit message")
    wait_focused(app, "the edit field", lambda n: n.get_accessible_id() == "chat.message-edit")
    keys("End")
    type_text(" edited")
    keys("Return")
    edited = wait_for("the edited message", lambda: ours(app, "walk message edited"))
    if "edited" not in edited.description or "1 reply" not in edited.description:
        fail("the edited message's description is %r" % edited.description)

    # Delete it (a confirmation, if one is asked, is given with Enter).
    wait_focused(app, "the edited message", lambda n: n.name.endswith(": walk message edited"))
    menu_choose(app, ["shift+F10"], "Delete message")
    for _ in range(20):
        if ours(app, "walk message edited") is None:
            break
        if the_focused(app) is not None and the_focused(app).getRole() in (pyatspi.ROLE_PUSH_BUTTON,
                                                                             pyatspi.ROLE_DIALOG):
            keys("Return")
        wait_for("a moment", lambda: True)
    wait_for("the message to go", lambda: ours(app, "walk message edited") is None)
    print("keyboard: opened %r, reacted, replied, edited and deleted a message without the pointer" % name)


main()
