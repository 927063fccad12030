#include "app/view_model.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "actions/constructors.h"
#include "doc/readers.h"
#include "model/text.h"

namespace chat {

namespace {

// The input takes the text; when it changed, the caret goes to its end and the selection is
// dropped.
void set_input_text(welm_ui::TextInput& input, std::string_view text) {
    if (input.text() == text) return;
    input.set_text(text);
    input.set_cursor(input.text().size());
}

// Losing focus drops the selection and keeps the caret.
void set_input_focus(welm_ui::TextInput& input, bool focused) {
    if (input.focused() == focused) return;
    input.set_focus(focused);
}

// The first `count` code points of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t n = 0; n < count && end < text.size(); ++n) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

void refresh_view_model(ChatApp& app, const automerge_doc::Document& doc) {
    app.workspaces = read_workspaces(doc);
    app.channels = read_channels(doc);
    app.categories = read_categories(doc);

    if (!names_workspace(app, app.context_workspace)) {
        if (names_workspace(app, app.selected_workspace)) {
            app.context_workspace = app.selected_workspace;
        } else if (!app.workspaces.empty()) {
            app.context_workspace = app.workspaces.front().id;
        }
    }

    const bool channel_in_workspace =
        std::any_of(app.channels.begin(), app.channels.end(), [&](const Channel& c) {
            return c.id == app.selected_channel && c.workspace == app.selected_workspace;
        });
    if (!channel_in_workspace) {
        for (const Channel* channel : sorted_channel_refs(app)) {
            if (channel->kind == ChannelKind::Text) {
                app.selected_channel = channel->id;
                break;
            }
        }
    }

    for (Channel& channel : app.channels) {
        if (channel.id == app.selected_channel) {
            channel.unread = 0;
        } else {
            const std::uint64_t unread = unread_count(doc, channel.id, app.local_user.id);
            channel.unread = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(unread, std::numeric_limits<std::uint32_t>::max()));
        }
    }

    app.messages = read_messages(doc, app.selected_channel);
    app.all_messages.clear();
    for (const Channel& channel : app.channels) {
        std::vector<Message> list = read_messages(doc, channel.id);
        app.all_messages.insert(app.all_messages.end(), std::make_move_iterator(list.begin()),
                                std::make_move_iterator(list.end()));
    }
    app.users = read_users(doc);

    app.voice_members.clear();
    for (const Channel& channel : app.channels) {
        if (channel.workspace != app.selected_workspace || channel.kind != ChannelKind::Voice) continue;
        std::vector<CallParticipant> participants = read_call_participants(doc, channel.id);
        if (!participants.empty()) app.voice_members[channel.id] = std::move(participants);
    }

    // The people of the selected workspace.
    std::unordered_set<std::string> ids;
    ids.insert(app.local_user.id);
    ids.insert(app.own_ids.begin(), app.own_ids.end());
    std::unordered_set<std::string> workspace_channels;
    for (const Channel& channel : app.channels) {
        if (channel.workspace == app.selected_workspace) workspace_channels.insert(channel.id);
    }
    for (const Message& message : app.all_messages) {
        if (!workspace_channels.contains(message.channel)) continue;
        ids.insert(message.author);
        for (const Mention& mention : message.mentions) ids.insert(mention.user);
        for (const Reaction& reaction : message.reactions) ids.insert(reaction.users.begin(), reaction.users.end());
    }
    for (const auto& [channel, participants] : app.voice_members) {
        for (const CallParticipant& participant : participants) ids.insert(participant.user);
    }
    std::vector<Person> people;
    for (const Person& person : app.users) {
        if (ids.contains(person.id)) people.push_back(person);
    }
    if (std::none_of(people.begin(), people.end(), [&](const Person& p) { return is_self_id(app, p.id); })) {
        Person self;
        self.id = app.local_user.id;
        self.name = app.local_user.name;
        self.initials = app.local_user.initials;
        self.color_idx = static_cast<std::int64_t>(app.local_user.color_idx);
        self.status = Presence::Online;
        self.agent = false;
        people.push_back(std::move(self));
    }
    std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
        if (a.name != b.name) return a.name < b.name;
        return a.id < b.id;
    });
    app.people = std::move(people);

    app.draft_text = read_draft(doc, app.selected_channel);
    set_input_text(app.composer, app.draft_text);
    const Channel* selected = lookup_channel(app, app.selected_channel);
    app.composer.set_placeholder("Message #" + (selected != nullptr ? selected->name : std::string()));
    app.composer.set_local_author(app.local_user.id);

    const std::optional<std::string> thread_key = thread_draft_key(app);
    app.thread_draft_text = thread_key ? read_draft(doc, *thread_key) : std::string();
    set_input_text(app.thread_composer, app.thread_draft_text);
    app.thread_composer.set_placeholder("Reply…");
    app.thread_composer.set_local_author(app.local_user.id);

    if (app.pending_composer_text) {
        app.composer.set_text(*app.pending_composer_text);
        app.composer.set_cursor(app.composer.text().size());
        app.draft_text = *app.pending_composer_text;
    }

    sync_input_focus(app);
}

std::vector<const Channel*> sorted_channel_refs(const ChatApp& app) {
    std::vector<const Channel*> refs;
    for (const Channel& channel : app.channels) {
        if (channel.workspace == app.selected_workspace && !channel.archived) refs.push_back(&channel);
    }
    std::stable_sort(refs.begin(), refs.end(), [](const Channel* a, const Channel* b) { return a->order < b->order; });
    return refs;
}

bool names_workspace(const ChatApp& app, std::string_view id) {
    return std::any_of(app.workspaces.begin(), app.workspaces.end(),
                       [&](const Workspace& w) { return w.id == id; });
}

const Channel* lookup_channel(const ChatApp& app, std::string_view id) {
    const auto it = std::find_if(app.channels.begin(), app.channels.end(), [&](const Channel& c) { return c.id == id; });
    return it == app.channels.end() ? nullptr : &*it;
}

const Message* lookup_message(const ChatApp& app, std::string_view id) {
    const auto it = std::find_if(app.messages.begin(), app.messages.end(), [&](const Message& m) { return m.id == id; });
    return it == app.messages.end() ? nullptr : &*it;
}

const Category* lookup_category(const ChatApp& app, std::string_view id) {
    const auto it =
        std::find_if(app.categories.begin(), app.categories.end(), [&](const Category& c) { return c.id == id; });
    return it == app.categories.end() ? nullptr : &*it;
}

const Person* lookup_person(const ChatApp& app, std::string_view id) {
    const auto it = std::find_if(app.people.begin(), app.people.end(), [&](const Person& p) { return p.id == id; });
    return it == app.people.end() ? nullptr : &*it;
}

const std::vector<CallParticipant>& voice_participants(const ChatApp& app, std::string_view channel) {
    static const std::vector<CallParticipant> kNone;
    const auto it = app.voice_members.find(std::string(channel));
    return it == app.voice_members.end() ? kNone : it->second;
}

bool is_self_id(const ChatApp& app, std::string_view id) {
    return id == app.local_user.id || std::find(app.own_ids.begin(), app.own_ids.end(), id) != app.own_ids.end();
}

bool has_other_people(const ChatApp& app) {
    return std::any_of(app.people.begin(), app.people.end(), [&](const Person& p) { return !is_self_id(app, p.id); });
}

std::string display_name_lookup(const ChatApp& app, std::string_view id) {
    const auto kept = app.display_names.find(std::string(id));
    if (kept != app.display_names.end() && !is_blank(kept->second)) return kept->second;
    if (const Person* person = lookup_person(app, id); person != nullptr && !is_blank(person->name)) {
        return person->name;
    }
    if (is_self_id(app, id) && !is_blank(app.local_user.name)) return app.local_user.name;
    return std::string(id);
}

std::string person_display_name(const ChatApp& app, std::string_view id) {
    if (is_self_id(app, id)) return "You";
    const std::string name = display_name_lookup(app, id);
    if (name != id && !is_blank(name)) return name;
    std::string_view head = id.substr(0, std::min(id.find(':'), id.size()));
    if (head.empty()) head = id;
    return "Someone (" + first_chars(head, 4) + ")";
}

std::optional<std::string> thread_draft_key(const ChatApp& app) {
    if (!app.open_thread) return std::nullopt;
    return app.selected_channel + "::t::" + *app.open_thread;
}

ChatAction reaction_toggle_action(const ChatApp& app, std::string_view message_id, std::string_view emoji) {
    bool mine = false;
    if (const Message* message = lookup_message(app, message_id)) {
        for (const Reaction& reaction : message->reactions) {
            if (reaction.emoji == emoji &&
                std::find(reaction.users.begin(), reaction.users.end(), app.local_user.id) != reaction.users.end()) {
                mine = true;
                break;
            }
        }
    }
    return mine ? new_remove_reaction(app.selected_channel, message_id, emoji, app.local_user.id)
                : new_add_reaction(app.selected_channel, message_id, emoji, app.local_user.id);
}

welm_ui::Rect surface_host_rect(const ChatApp& app) {
    const welm_ui::Rect& host = app.host_surface_rect;
    if (host.width() * host.height() > 0.0) return host;
    return app.window_rect;
}

void sync_input_focus(ChatApp& app) {
    const bool renaming = app.rename_target.has_value();
    const bool editing = app.editing_message.has_value();
    set_input_focus(app.rename_input, renaming);
    set_input_focus(app.edit_input, editing);
    set_input_focus(app.thread_composer,
                    app.thread_composer_focused && !renaming && !editing && app.open_thread.has_value());
    set_input_focus(app.composer, !app.thread_composer_focused && !renaming && !editing);
}

std::vector<MentionCandidate> mention_candidates(const ChatApp& app) {
    std::vector<MentionCandidate> candidates;
    std::unordered_set<std::string> seen;
    for (const Person& person : app.people) {
        candidates.push_back({person.id, display_name_lookup(app, person.id), person.agent});
        seen.insert(person.id);
    }
    std::vector<const std::pair<const std::string, std::string>*> kept;
    for (const auto& entry : app.display_names) kept.push_back(&entry);
    // The map has no order of its own; its ids are taken in byte order.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : kept) {
        if (seen.insert(entry->first).second) candidates.push_back({entry->first, display_name_lookup(app, entry->first), false});
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const MentionCandidate& a, const MentionCandidate& b) { return a.name < b.name; });
    return candidates;
}

ResourceContext resource_context(const ChatApp& app) {
    return ResourceContext{app.local_user.id, app.selected_workspace, mention_candidates(app)};
}

}  // namespace chat
