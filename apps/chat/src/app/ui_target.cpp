/*
 * Turns the frame's recorded clickable regions into kind names, debug text, command ids and
 * accessible labels, and answers which region lies under a point. Drawing code appends HitTarget
 * entries through push_hit_target in paint order. hit_test and any_target_at scan that list from
 * the back, so the region pushed last wins. collect_hit_targets walks the same list from the
 * front, asks target_label for a label, role and active flag read from ChatState's view model, and
 * keeps only the first region for each ui_target_action_id. kKindNames is indexed by the variant's
 * alternative index, so its order is tied to UiTarget::Kind.
 */
#include "app/ui_target.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "app/chat_state.h"
#include "app/view_model.h"
#include "utf8/utf8.h"

namespace chat {

namespace {

using T = UiTargets;

// One name per alternative of UiTarget::Kind, in the variant's order; ui_target_kind_name indexes
// this array by value.index(), so adding, removing or reordering an alternative means editing this
// list in step.
constexpr std::string_view kKindNames[] = {
    "Inbox",        "CurrentContext", "Channel",       "VoiceChannel",  "CategoryToggle",
    "AddChannel",   "AddCategory",    "FocusRename",   "Reaction",      "AddReaction",
    "OpenThread",   "EditHistory",    "MessageMenu",   "EditSave",      "EditCancel",
    "FocusEdit",    "EmojiChoice",    "FocusMain",     "FocusThread",   "Send",
    "JumpToLatest", "ComposerEmoji",  "Attach",        "AttachPick",    "StartCall",
    "CloseThread",  "CallDragHandle", "CallParticipantsToggle", "CallMute", "CallDeafen",
    "CallAudioOnly", "CallShareScreen", "CallExpand",  "CallLeave",     "ToggleLeftFlap",
    "ToggleRightFlap", "Dismiss", "DeleteAnswer"};
// Catches a count mismatch at compile time, which also keeps the index in ui_target_kind_name in
// range; it cannot catch two names swapped.
static_assert(std::size(kKindNames) == std::variant_size_v<UiTarget::Kind>);

// A quoted text with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // An unsigned copy keeps the range test below correct for bytes of 0x80 and up; those
        // bytes, such as UTF-8 sequences, fall through to the plain append unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string channel_label(const ChatState& app, const Channel& channel) {
    // Voice channels get a speaker prefix, others '#'; e.g. a text channel "general" with 3
    // unread, outside inbox mode, reads "# general, 3 unread".
    std::string label = (channel.kind == ChannelKind::Voice ? "🔊" : "#") + std::string(" ") + channel.name;
    // Inbox mode lists channels from several workspaces together, so the workspace name is added;
    // a workspace id missing from the view model falls back to a fixed name.
    if (app.selection.inbox_mode) {
        const auto ws = std::find_if(app.view.workspaces.begin(), app.view.workspaces.end(),
                                     [&](const Workspace& w) { return w.id == channel.workspace; });
        label += ", from " + (ws != app.view.workspaces.end() ? ws->name : std::string("Welm workspace"));
    }
    // A count of zero adds nothing rather than ", 0 unread".
    if (channel.unread != 0) label += ", " + std::to_string(channel.unread) + " unread";
    return label;
}

std::string attach_label(std::string_view path) {
    // Only the file name is spoken, e.g. "docs/plan.md" gives "Attach plan.md"; the full path is
    // used when there is no file name (a path ending in a separator) or the name is not valid
    // UTF-8.
    const std::filesystem::path p{std::string(path)};
    const std::string name = p.filename().string();
    if (name.empty() || !welm::utf8::is_valid(name)) return "Attach " + std::string(path);
    return "Attach " + name;
}

// The visitor's result before the hit's rect and target are attached in target_label.
struct Accessible {
    std::string label;
    std::uint8_t role = 0;
    bool active = false;
};

// Role codes stored in AccessibleTarget::role; each labelled kind below picks one of them.
constexpr std::uint8_t kNavigation = 6;
constexpr std::uint8_t kConversation = 9;
constexpr std::uint8_t kButton = 17;
constexpr std::uint8_t kToggle = 18;
constexpr std::uint8_t kRenameField = 25;
constexpr std::uint8_t kTextInput = 26;

}  // namespace

std::string_view ui_target_kind_name(const UiTarget& target) { return kKindNames[target.value.index()]; }

// Only MessageMenu carries its payload in the debug form; every other kind prints its bare name,
// so two Channel targets with different ids give the same text.
std::string ui_target_debug(const UiTarget& target) {
    if (const auto* menu = std::get_if<T::MessageMenu>(&target.value)) {
        return "MessageMenu { msg: " + debug_quoted(menu->msg) + " }";
    }
    return std::string(ui_target_kind_name(target));
}

// Kinds with a payload append it after colons, e.g. a Reaction on "m_1" with 👍 gives
// "chat.reaction:m_1:👍". The anchor points of AddReaction, EditHistory and ComposerEmoji are left
// out, so the same message with another anchor yields the same id, which collect_hit_targets then
// treats as a duplicate.
std::string ui_target_action_id(const UiTarget& target) {
    return std::visit(
        [&](const auto& t) -> std::string {
            using K = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<K, T::Inbox>) return "chat.inbox";
            else if constexpr (std::is_same_v<K, T::CurrentContext>) return "chat.current-context";
            else if constexpr (std::is_same_v<K, T::Channel>) return "chat.channel:" + t.id;
            else if constexpr (std::is_same_v<K, T::VoiceChannel>) return "chat.voice-channel:" + t.id;
            else if constexpr (std::is_same_v<K, T::CategoryToggle>) return "chat.category-toggle:" + t.id;
            else if constexpr (std::is_same_v<K, T::AddChannel>) return "chat.add-channel:" + t.workspace + ":" + t.category;
            else if constexpr (std::is_same_v<K, T::AddCategory>) return "chat.add-category:" + t.workspace;
            else if constexpr (std::is_same_v<K, T::FocusRename>) return "chat.rename";
            else if constexpr (std::is_same_v<K, T::Reaction>) return "chat.reaction:" + t.msg + ":" + t.emoji;
            else if constexpr (std::is_same_v<K, T::AddReaction>) return "chat.add-reaction:" + t.msg;
            else if constexpr (std::is_same_v<K, T::OpenThread>) return "chat.open-thread:" + t.msg;
            else if constexpr (std::is_same_v<K, T::EditHistory>) return "chat.edit-history:" + t.msg;
            else if constexpr (std::is_same_v<K, T::EditSave>) return "chat.edit-save";
            else if constexpr (std::is_same_v<K, T::EditCancel>) return "chat.edit-cancel";
            else if constexpr (std::is_same_v<K, T::FocusEdit>) return "chat.message-edit";
            else if constexpr (std::is_same_v<K, T::EmojiChoice>) return "chat.emoji-choice:" + t.emoji;
            else if constexpr (std::is_same_v<K, T::FocusMain>) return "chat.composer";
            else if constexpr (std::is_same_v<K, T::FocusThread>) return "chat.thread-composer";
            else if constexpr (std::is_same_v<K, T::Send>) return "chat.send";
            else if constexpr (std::is_same_v<K, T::JumpToLatest>) return "chat.jump-to-latest";
            else if constexpr (std::is_same_v<K, T::ComposerEmoji>) return "chat.composer-emoji";
            else if constexpr (std::is_same_v<K, T::Attach>) return "chat.attach";
            else if constexpr (std::is_same_v<K, T::AttachPick>) return "chat.attach-pick:" + t.path;
            else if constexpr (std::is_same_v<K, T::StartCall>) return "chat.start-call";
            else if constexpr (std::is_same_v<K, T::CloseThread>) return "chat.close-thread";
            else if constexpr (std::is_same_v<K, T::CallParticipantsToggle>) return "chat.call-participants";
            else if constexpr (std::is_same_v<K, T::CallMute>) return "chat.call-mute";
            else if constexpr (std::is_same_v<K, T::CallDeafen>) return "chat.call-deafen";
            else if constexpr (std::is_same_v<K, T::CallAudioOnly>) return "chat.call-audio-only";
            else if constexpr (std::is_same_v<K, T::CallShareScreen>) return "chat.call-share-screen";
            else if constexpr (std::is_same_v<K, T::CallExpand>) return "chat.call-expand";
            else if constexpr (std::is_same_v<K, T::CallLeave>) return "chat.call-leave";
            else if constexpr (std::is_same_v<K, T::ToggleLeftFlap>) return "chat.toggle-navigation";
            else if constexpr (std::is_same_v<K, T::ToggleRightFlap>) return "chat.toggle-details";
            else if constexpr (std::is_same_v<K, T::DeleteAnswer>) return t.confirm ? "chat.delete-confirm" : "chat.delete-keep";
            else return "chat.control:" + ui_target_debug(target);  // MessageMenu, CallDragHandle, Dismiss
        },
        target.value);
}

std::optional<AccessibleTarget> target_label(const ChatState& app, const HitTarget& hit) {
    // The visitor returns none for kinds with no accessible form; otherwise the hit's target and
    // rect are copied into the result unchanged.
    const std::optional<Accessible> accessible = std::visit(
        [&](const auto& t) -> std::optional<Accessible> {
            using K = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<K, T::Inbox>) {
                // Sums unread over every channel in the view model, not only the visible ones,
                // into a 64-bit total; e.g. counts 2 and 3 give "Inbox, 5 unread", active while
                // inbox mode is on.
                std::uint64_t unread = 0;
                for (const Channel& c : app.view.channels) unread += c.unread;
                std::string label = "Inbox";
                if (unread != 0) label += ", " + std::to_string(unread) + " unread";
                return Accessible{label, kNavigation, app.selection.inbox_mode};
            } else if constexpr (std::is_same_v<K, T::CurrentContext>) {
                // Looks up the workspace the selection is in; active is the inverse of inbox mode,
                // so exactly one of Inbox and CurrentContext reports active.
                const auto ws = std::find_if(app.view.workspaces.begin(), app.view.workspaces.end(),
                                             [&](const Workspace& w) { return w.id == app.selection.context_workspace; });
                const std::string name = ws != app.view.workspaces.end() ? ws->name : std::string("Current workspace");
                return Accessible{name + " channels, current workspace", kNavigation, !app.selection.inbox_mode};
            } else if constexpr (std::is_same_v<K, T::Channel> || std::is_same_v<K, T::VoiceChannel>) {
                const Channel* channel = lookup_channel(app.view, t.id);
                // A channel gone from the view model yields none, so collect_hit_targets drops its
                // stale region.
                if (channel == nullptr) return std::nullopt;
                return Accessible{channel_label(app, *channel), kConversation, app.selection.selected_channel == t.id};
            } else if constexpr (std::is_same_v<K, T::CategoryToggle>) {
                const Category* category = lookup_category(app.view, t.id);
                // A category missing from the view model counts as expanded and is named
                // "category".
                const bool collapsed = category != nullptr && category->collapsed;
                const std::string name = category != nullptr ? category->name : std::string("category");
                // Named for the category alone; `active` says it is expanded.
                return Accessible{name, kToggle, !collapsed};
            } else if constexpr (std::is_same_v<K, T::AddChannel>) {
                const Category* category = lookup_category(app.view, t.category);
                // Only the category id is consulted; a missing or unnamed category gives the plain
                // "Add channel".
                if (category == nullptr || category->name.empty()) return Accessible{"Add channel", kButton, false};
                return Accessible{"Add channel to " + category->name, kButton, false};
            } else if constexpr (std::is_same_v<K, T::AddCategory>) {
                return Accessible{"Add category", kButton, false};
            } else if constexpr (std::is_same_v<K, T::FocusRename>) {
                return Accessible{"Rename field", kRenameField, false};
            } else if constexpr (std::is_same_v<K, T::Reaction>) {
                // Reads the first reaction entry whose emoji matches; a missing message or emoji
                // leaves count 0 and mine false, giving "React with 👍 (0)", unpressed.
                bool mine = false;
                std::size_t count = 0;
                if (const Message* message = lookup_message(app, t.msg)) {
                    for (const Reaction& reaction : message->reactions) {
                        if (reaction.emoji != t.emoji) continue;
                        mine = std::any_of(reaction.users.begin(), reaction.users.end(),
                                           [&](const std::string& u) { return is_self_id(app.identity, u); });
                        count = reaction.users.size();
                        break;
                    }
                }
                // "React with 👍 (3, including you)"; pressed while one's own reaction is among them.
                return Accessible{"React with " + t.emoji + " (" + std::to_string(count) +
                                      (mine ? ", including you)" : ")"),
                                  kToggle, mine};
            } else if constexpr (std::is_same_v<K, T::AddReaction>) {
                return Accessible{"Add reaction", kButton, false};
            } else if constexpr (std::is_same_v<K, T::OpenThread>) {
                return Accessible{"Open message thread", kButton, false};
            } else if constexpr (std::is_same_v<K, T::EditHistory>) {
                return Accessible{"Show edit history", kButton, false};
            } else if constexpr (std::is_same_v<K, T::EditSave>) {
                return Accessible{"Save message edit", kButton, false};
            } else if constexpr (std::is_same_v<K, T::EditCancel>) {
                return Accessible{"Cancel message edit", kButton, false};
            } else if constexpr (std::is_same_v<K, T::FocusEdit>) {
                return Accessible{"Edit message", kTextInput, false};
            } else if constexpr (std::is_same_v<K, T::EmojiChoice>) {
                return Accessible{"Choose " + t.emoji, kButton, false};
            } else if constexpr (std::is_same_v<K, T::FocusMain>) {
                return Accessible{"Message composer", kTextInput, false};
            } else if constexpr (std::is_same_v<K, T::FocusThread>) {
                return Accessible{"Thread reply composer", kTextInput, false};
            } else if constexpr (std::is_same_v<K, T::Send>) {
                return Accessible{"Send message", kButton, false};
            } else if constexpr (std::is_same_v<K, T::JumpToLatest>) {
                return Accessible{"Jump to latest message", kButton, false};
            } else if constexpr (std::is_same_v<K, T::ComposerEmoji>) {
                return Accessible{"Insert emoji", kButton, false};
            } else if constexpr (std::is_same_v<K, T::Attach>) {
                return Accessible{"Attach a workspace file", kButton, false};
            } else if constexpr (std::is_same_v<K, T::AttachPick>) {
                return Accessible{attach_label(t.path), kButton, false};
            } else if constexpr (std::is_same_v<K, T::StartCall>) {
                return Accessible{"Start or open call", kButton, false};
            } else if constexpr (std::is_same_v<K, T::CloseThread>) {
                return Accessible{"Close thread", kButton, false};
            } else if constexpr (std::is_same_v<K, T::CallParticipantsToggle>) {
                return Accessible{"Show call participants", kToggle, app.call.call_view.participants_shown};
            } else if constexpr (std::is_same_v<K, T::CallMute>) {
                return Accessible{"Mute microphone", kToggle, app.call.call_view.muted};
            } else if constexpr (std::is_same_v<K, T::CallDeafen>) {
                return Accessible{"Deafen call audio", kToggle, app.call.call_view.deafened};
            } else if constexpr (std::is_same_v<K, T::CallAudioOnly>) {
                return Accessible{"Turn camera off", kToggle, app.call.call_view.camera_off};
            } else if constexpr (std::is_same_v<K, T::CallShareScreen>) {
                return Accessible{"Share screen", kToggle, app.call.call_view.sharing_screen};
            } else if constexpr (std::is_same_v<K, T::CallExpand>) {
                return Accessible{"Expand or restore call", kButton, app.call.call_view.expanded};
            } else if constexpr (std::is_same_v<K, T::CallLeave>) {
                return Accessible{"Leave call", kButton, false};
            } else if constexpr (std::is_same_v<K, T::ToggleLeftFlap>) {
                return Accessible{"Show conversation navigation", kButton, false};
            } else if constexpr (std::is_same_v<K, T::ToggleRightFlap>) {
                return Accessible{"Show people or thread", kButton, false};
            } else if constexpr (std::is_same_v<K, T::DeleteAnswer>) {
                // Without an open delete confirmation the answer buttons have no label; with
                // channel "general", confirm reads "Delete #general" and the other button "Keep
                // #general".
                if (!app.popups.delete_confirmation) return std::nullopt;
                const std::string name = "#" + app.popups.delete_confirmation->name;
                return Accessible{(t.confirm ? "Delete " : "Keep ") + name, kButton, false};
            } else {
                // These kinds never appear in collect_hit_targets' output.
                return std::nullopt;  // MessageMenu, CallDragHandle, Dismiss
            }
        },
        hit.target.value);
    if (!accessible) return std::nullopt;
    return AccessibleTarget{hit.target, hit.rect, accessible->label, accessible->role, accessible->active};
}

// The label is checked before the id is recorded, so a region without a label never claims an id;
// of later regions with the same id, e.g. a channel drawn twice, only the first in push order is
// kept.
std::vector<AccessibleTarget> collect_hit_targets(const ChatState& app) {
    std::vector<AccessibleTarget> out;
    std::unordered_set<std::string> seen;
    for (const HitTarget& hit : app.popups.hit_targets) {
        std::optional<AccessibleTarget> accessible = target_label(app, hit);
        if (!accessible) continue;
        if (!seen.insert(ui_target_action_id(hit.target)).second) continue;
        out.push_back(std::move(*accessible));
    }
    return out;
}

// Returns exactly what collect_hit_targets returns.
std::vector<AccessibleTarget> map_hit_targets(const ChatState& app) { return collect_hit_targets(app); }

// Scans newest first because regions pushed later are painted on top, e.g. a popup pushed after
// the list beneath it wins; an empty list gives none.
std::optional<UiTarget> hit_test(const Popups& popups, welm_ui::Point point) {
    for (auto it = popups.hit_targets.rbegin(); it != popups.hit_targets.rend(); ++it) {
        if (it->rect.contains(point)) return it->target;
    }
    return std::nullopt;
}

// Dismiss regions are skipped, so a region of that kind alone under the point answers false.
bool any_target_at(const std::vector<HitTarget>& targets, welm_ui::Point point) {
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        if (!std::holds_alternative<T::Dismiss>(it->target.value) && it->rect.contains(point)) return true;
    }
    return false;
}

// Forwards to the vector overload on the frame's list in popups.
void push_hit_target(Popups& popups, welm_ui::Rect rect, UiTarget target) {
    push_hit_target(popups.hit_targets, rect, std::move(target));
}

// Appends in push order; hit_test relies on that order for stacking and collect_hit_targets
// reports in it.
void push_hit_target(std::vector<HitTarget>& targets, welm_ui::Rect rect, UiTarget target) {
    targets.push_back(HitTarget{rect, std::move(target)});
}

}  // namespace chat
