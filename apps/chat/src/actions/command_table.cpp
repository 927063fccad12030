/*
 * Holds one constant entry per Command, in enumeration order, and answers lookups against it. A
 * command is found by a direct index, a resource tree action id by a scan of one subject's
 * entries, and a target is turned into the chat action or chat operation an entry's function
 * makes. Four compile-time checks keep the table consistent with the enumeration, the menu flags,
 * the one-effect rule and name uniqueness, so an edit that breaks one fails to build.
 */
#include "actions/command_table.h"

#include "actions/constructors.h"

namespace chat {

namespace {

using S = CommandSubject;
using C = Command;
using T = CommandTarget;
using M = MenuShown;

// The empty resource name, used where the resource tree does not list a command or a command has
// no second state.
constexpr ResourceName kNone{};

// Entries follow CommandSpec's field order. A toggling entry's function flips `t.on`, so it makes
// the action for the state the user moves to: ArchiveChannel on a channel with on = true
// (archived) yields new_archive_channel(id, false).
constexpr std::array<CommandSpec, kCommandCount> kCommands{{
    // ---- a channel's menu ----
    {C::RenameChannel, S::Channel, M::Always, "Rename", "edit", false, false, {"rename", "Rename channel"}, kNone,
     nullptr, nullptr},
    {C::MoveChannelUp, S::Channel, M::Always, "Move up", "up", false, true, kNone, kNone,
     [](const T& t) { return new_reorder_channel(t.id, true); }, nullptr},
    {C::MoveChannelDown, S::Channel, M::Always, "Move down", "down", false, true, kNone, kNone,
     [](const T& t) { return new_reorder_channel(t.id, false); }, nullptr},
    {C::ArchiveChannel, S::Channel, M::Always, "Archive / unarchive", "archive", false, true,
     {"archive", "Archive channel"}, {"unarchive", "Unarchive channel"},
     [](const T& t) { return new_archive_channel(t.id, !t.on); }, nullptr},
    {C::DeleteChannel, S::Channel, M::Always, "Delete", "delete", true, true, {"delete", "Delete channel"}, kNone,
     [](const T& t) { return new_delete_channel(t.id); }, nullptr},
    // ---- a category's menu ----
    {C::NewTextChannel, S::Category, M::Always, "New text channel", "add", false, true, kNone, kNone, nullptr,
     nullptr},
    {C::NewVoiceChannel, S::Category, M::Always, "New voice channel", "add", false, true, kNone, kNone, nullptr,
     nullptr},
    {C::RenameCategory, S::Category, M::Always, "Rename", "edit", false, false, {"rename", "Rename category"},
     kNone, nullptr, nullptr},
    {C::CollapseCategory, S::Category, M::Always, "Collapse / expand", "down", false, true,
     {"collapse", "Collapse category"}, {"expand", "Expand category"},
     [](const T& t) { return new_set_category_collapsed(t.id, !t.on); }, nullptr},
    {C::DeleteCategory, S::Category, M::Always, "Delete", "delete", true, true, {"delete", "Delete category"},
     kNone, [](const T& t) { return new_delete_category(t.id); }, nullptr},
    // ---- a workspace's menu ----
    {C::NewCategory, S::Workspace, M::Always, "New category", "add", false, true, {"new-category", "New category"},
     kNone, nullptr, nullptr},
    // ---- a message's menu ----
    {C::EditMessage, S::Message, M::OwnMessage, "Edit message", "edit", false, false, {"edit", "Edit message"},
     kNone, nullptr, nullptr},
    {C::PinMessage, S::Message, M::OwnMessage, "Pin / unpin", "pin", false, true, {"pin", "Pin message"},
     {"unpin", "Unpin message"}, [](const T& t) { return new_pin_message(t.channel, t.id, !t.on); }, nullptr},
    {C::DeleteMessage, S::Message, M::OwnMessage, "Delete message", "delete", true, true,
     {"delete", "Delete message"}, kNone, [](const T& t) { return new_delete_message(t.channel, t.id); }, nullptr},
    {C::AddReaction, S::Message, M::WhileWriting, "Add reaction", "reaction", false, false,
     {"react", "Add reaction"}, kNone, nullptr, nullptr},
    {C::ReplyInThread, S::Message, M::WhileWriting, "Reply in thread", "reply", false, false, kNone, kNone,
     nullptr, nullptr},
    // ---- a call's controls ----
    {C::ShareScreen, S::Call, M::Never, "", "", false, true, {"share-screen", "Share screen"},
     {"stop-sharing", "Stop sharing"}, nullptr,
     [](const T& t) { return ChatOperation{ChatOperation::ShareScreen{std::string(t.id), !t.on}}; }},
}};

// Each entry sits at its command's position, so a lookup by command is an index.
constexpr bool entries_in_order() {
    // The check is against the position, not just presence, which is what lets command_spec index
    // the array directly.
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (static_cast<std::size_t>(kCommands[i].id) != i) return false;
    }
    return true;
}
static_assert(entries_in_order(), "the command table lists every command once, in enumeration order");

constexpr bool menu_labels_match() {
    for (const CommandSpec& spec : kCommands) {
        // Both a Never entry with a label and a shown entry with an empty label fail. ShareScreen
        // is the one Never entry and it has the empty label.
        if ((spec.shown == MenuShown::Never) != spec.menu_label.empty()) return false;
    }
    return true;
}
static_assert(menu_labels_match(), "a command has a menu label exactly when a menu shows it");

constexpr bool at_most_one_effect() {
    for (const CommandSpec& spec : kCommands) {
        // Both may be null, as for RenameChannel; only having both set fails.
        if (spec.action != nullptr && spec.operation != nullptr) return false;
    }
    return true;
}
static_assert(at_most_one_effect(), "a command makes a chat action or an operation, not both");

// Two commands of one subject never share a resource name: the resource tree could not tell
// which one it runs.
constexpr bool resource_names_unique() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        for (std::size_t j = 0; j < kCommands.size(); ++j) {
            // Names clash only within one subject, so the channel's and the category's "delete"
            // may coexist.
            if (kCommands[i].subject != kCommands[j].subject) continue;
            for (const ResourceName a : {kCommands[i].resource, kCommands[i].resource_on}) {
                for (const ResourceName b : {kCommands[j].resource, kCommands[j].resource_on}) {
                    // Empty names are skipped, and for i == j a name meeting itself is skipped by
                    // its label. A toggle's two names are still compared, so they need different
                    // ids.
                    if (a.empty() || b.empty() || (i == j && a.label == b.label)) continue;
                    if (a.id == b.id) return false;
                }
            }
        }
    }
    return true;
}
static_assert(resource_names_unique(), "a resource action name belongs to one command of its subject");

}  // namespace

// `command` must be one of the enumerators: there is no range check, and entries_in_order puts
// each enumerator's entry at its value.
const CommandSpec& command_spec(Command command) { return kCommands[static_cast<std::size_t>(command)]; }

std::span<const CommandSpec> command_table() { return kCommands; }

std::optional<Command> command_for_resource(CommandSubject subject, std::string_view action_id) {
    // Without this, an empty id would match every entry whose names are kNone.
    if (action_id.empty()) return std::nullopt;
    for (const CommandSpec& spec : kCommands) {
        if (spec.subject != subject) continue;
        // Either state's name finds the command: (Channel, "unarchive") gives ArchiveChannel.
        // resource_names_unique leaves at most one possible match per subject.
        if (spec.resource.id == action_id || spec.resource_on.id == action_id) return spec.id;
    }
    return std::nullopt;
}

std::optional<ChatAction> command_action(Command command, const CommandTarget& target) {
    const CommandSpec& spec = command_spec(command);
    // Commands with a null action function give none here, ShareScreen included.
    if (spec.action == nullptr) return std::nullopt;
    return spec.action(target);
}

std::optional<ChatOperation> command_operation(Command command, const CommandTarget& target) {
    const CommandSpec& spec = command_spec(command);
    // ShareScreen is the one entry with an operation function; it uses t.id as the channel and the
    // flipped state.
    if (spec.operation == nullptr) return std::nullopt;
    return spec.operation(target);
}

}  // namespace chat
