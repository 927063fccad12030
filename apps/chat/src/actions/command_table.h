// The user's commands, each defined once: what it is about, how menus show it, what it needs,
// what the resource tree calls it and the chat action it makes. The window's context menus,
// its menu handler and the resource tree (and so the automation interface) all read this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "actions/chat_action.h"
#include "actions/chat_operation.h"

namespace chat {

// What a command is about.
enum class CommandSubject : std::uint8_t { Channel, Category, Message, Workspace, Call };

// Every user command, one per subject: a channel's Delete and a category's Delete are two. A
// subject's context menu lists its commands in this order.
enum class Command : std::uint8_t {
    RenameChannel,
    MoveChannelUp,
    MoveChannelDown,
    ArchiveChannel,
    DeleteChannel,
    NewTextChannel,
    NewVoiceChannel,
    RenameCategory,
    CollapseCategory,
    DeleteCategory,
    NewCategory,
    EditMessage,
    PinMessage,
    DeleteMessage,
    AddReaction,
    ReplyInThread,
    ShareScreen,
};

// When a context menu about the subject lists the command.
enum class MenuShown : std::uint8_t {
    Never,
    Always,
    OwnMessage,    // on the local user's own messages
    WhileWriting,  // while the write permission holds
};
inline constexpr std::size_t kCommandCount = static_cast<std::size_t>(Command::ShareScreen) + 1;

// The command's subject as the table's actions see it: ids, and for a toggling command whether
// its state is on now (message pinned, channel archived, category collapsed, screen shared).
struct CommandTarget {
    std::string_view id;       // the subject's id (for a message, the message's)
    std::string_view channel;  // a message's channel; empty for the other subjects
    bool on = false;
};

// A name of the command in the resource tree: the action id and its label.
struct ResourceName {
    std::string_view id;
    std::string_view label;

    constexpr bool empty() const { return id.empty(); }
};

struct CommandSpec {
    Command id;
    CommandSubject subject;
    MenuShown shown;
    std::string_view menu_label;  // empty exactly when the menu never shows it
    std::string_view icon;        // an icon name of the framework's icon set; empty for none
    bool destructive;             // removes data the user cannot get back
    // Refused without the write permission. Commands that only open something in the window (a
    // field, a picker, a thread) need none: what they lead to is checked when it is committed.
    bool needs_write;
    // What the resource tree lists: `resource` in the off state (or always), `resource_on` in
    // the on state of a toggling command. Empty: the resource tree does not list it.
    ResourceName resource;
    ResourceName resource_on;
    // The chat action the command makes for its target, or null for a command that opens
    // something in the window first (a field, a picker, a thread) or acts outside the document.
    ChatAction (*action)(const CommandTarget&);
    // The chat operation (an effect outside the document) the command makes, or null.
    ChatOperation (*operation)(const CommandTarget&);

    constexpr bool toggles() const { return !resource_on.empty(); }
    // The resource tree's name in the target's state.
    constexpr ResourceName resource_name(bool on) const { return on && toggles() ? resource_on : resource; }
};

// The entry of a command.
const CommandSpec& command_spec(Command command);
// The whole table, in the order of the enumeration.
std::span<const CommandSpec> command_table();

// The command of a resource tree action id for a subject, in either state; none when no command
// of that subject has that name.
std::optional<Command> command_for_resource(CommandSubject subject, std::string_view action_id);

// The command's chat action for `target`, or none when the command makes none.
std::optional<ChatAction> command_action(Command command, const CommandTarget& target);
// The command's chat operation for `target`, or none when the command makes none.
std::optional<ChatOperation> command_operation(Command command, const CommandTarget& target);

}  // namespace chat
