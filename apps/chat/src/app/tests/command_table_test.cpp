// The command table against its three readers: the context menu, the menu handler and the
// resource tree. A command chosen from the menu and the same command run as a resource action
// must leave the document alike, in both states of a toggle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/command_table.h"
#include "actions/context.h"
#include "actions/registry.h"
#include "actions/resources.h"
#include "app/chat_app.h"
#include "app/commands.h"
#include "app/input.h"
#include "welm_ui/context_menu.h"
#include "app/tests/app_test_support.h"
#include "doc/readers.h"
#include "welm_ui/action_host/action_host.h"

namespace chat {
namespace {

using namespace chat::testing;
using Doc = automerge_doc::Document;

struct World {
    Doc doc = make_doc();
    ChatApp app = initial_app_state();

    World() {
        app.media.gstreamer_ready = false;
        app.sync(doc);
        doc.commit();
    }
    // A world on a copy of `saved`, so that two worlds start from the same messages.
    explicit World(const automerge_doc::Bytes& saved) : doc(Doc::load(saved).value()) {
        app.media.gstreamer_ready = false;
        app.sync(doc);
        doc.commit();
    }
};

// A subject of the demo document for each kind, reached by the window's menu and by address.
struct Subject {
    MenuSubject menu;
    std::string address;
};

std::optional<Subject> demo_subject(CommandSubject subject) {
    switch (subject) {
        case CommandSubject::Channel:
            return Subject{{MenuSubject::Kind::Channel, "c_random"}, "chat.channel:c_random"};
        case CommandSubject::Category:
            return Subject{{MenuSubject::Kind::Category, "cat_welm_eng"}, "chat.category:cat_welm_eng"};
        case CommandSubject::Message:
            return Subject{{MenuSubject::Kind::Message, "m_me2"}, "chat.message:m_me2"};
        case CommandSubject::Workspace:
            return Subject{{MenuSubject::Kind::Workspace, "ws_acme"}, "chat.workspace:ws_acme"};
        case CommandSubject::Call:
            break;
    }
    return std::nullopt;
}

// What the commands of the table change.
struct Shared {
    std::vector<Channel> channels;
    std::vector<Category> categories;
    std::vector<Message> messages;

    bool operator==(const Shared&) const = default;
};

Shared shared(const Doc& doc) { return {read_channels(doc), read_categories(doc), read_messages(doc, "c_crit")}; }

welm_actions::Resource resource(World& w, const std::string& address) {
    welm_actions::Resource out;
    EXPECT_TRUE(w.app.resource_at(w.doc, address, out)) << address;
    return out;
}

// Runs the action `id` of the resource at `address` the way the automation interface does.
void run_resource_action(World& w, const std::string& address, std::string_view id) {
    const welm_actions::Resource r = resource(w, address);
    const welm_actions::ActionSpec* spec = r.find_action(id);
    ASSERT_NE(spec, nullptr) << address << " lists no " << id;
    const welm_actions::EncodedAction encoded = spec->run({});
    auto typed = decode_chat_action(encoded.payload);
    ASSERT_TRUE(typed.has_value());
    welm_ui::OutsideDispatch out;
    ASSERT_TRUE(w.app.dispatch_outside_action(**typed, encoded, w.doc, out));
    ASSERT_FALSE(out.error) << out.error->display();
}

TEST(CommandTable, MenuHandlerAndResourceActionAgree) {
    int compared = 0;
    for (const CommandSpec& spec : command_table()) {
        // Only commands that make their chat action at once: the others open a field or picker first.
        if (spec.action == nullptr || spec.shown == MenuShown::Never) continue;
        const std::optional<Subject> subject = demo_subject(spec.subject);
        ASSERT_TRUE(subject) << spec.menu_label;
        SCOPED_TRACE(std::string(spec.menu_label) + " on " + subject->address);
        World first;
        const automerge_doc::Bytes saved = first.doc.save();
        const Shared untouched = shared(first.doc);
        World by_menu(saved);
        World by_resource(saved);
        // Twice: a toggle goes there and back, by the name the resource lists in each state.
        for (int round = 0; round < (spec.toggles() ? 2 : 1); ++round) {
            const bool on = round == 1;
            const welm_actions::Resource listed = resource(by_resource, subject->address);
            const ResourceName name = spec.resource_name(on);
            if (!name.empty()) {
                const welm_actions::ActionSpec* action = listed.find_action(name.id);
                ASSERT_NE(action, nullptr) << name.id;
                EXPECT_EQ(action->label, name.label);
                EXPECT_EQ(action->is_destructive, spec.destructive);
                if (spec.toggles()) {
                    EXPECT_EQ(listed.find_action(spec.resource_name(!on).id), nullptr);
                }
            }
            run_context_menu_command(by_menu.app, subject->menu, spec.id, by_menu.doc);
            by_menu.doc.commit();
            if (name.empty()) continue;
            run_resource_action(by_resource, subject->address, name.id);
            by_resource.doc.commit();
            by_resource.app.sync(by_resource.doc);
            EXPECT_EQ(shared(by_menu.doc), shared(by_resource.doc)) << "round " << round;
            if (round == 0) {
                EXPECT_NE(shared(by_menu.doc), untouched);
            }
            ++compared;
        }
    }
    EXPECT_GE(compared, 5);
}

TEST(CommandTable, EveryEntryIsConsistent) {
    for (const CommandSpec& spec : command_table()) {
        SCOPED_TRACE(std::string(spec.resource.id) + "/" + std::string(spec.menu_label));
        // What the table calls destructive is what dispatch reports as destructive.
        if (const auto action = command_action(spec.id, {"x", "c", false})) {
            EXPECT_EQ(is_destructive_kind(action->kind_index()), spec.destructive);
        } else {
            EXPECT_FALSE(spec.destructive);
        }
        // A menu item has a glyph; a resource name finds its command again.
        if (spec.shown != MenuShown::Never) {
            EXPECT_FALSE(welm_ui::icon_glyph(spec.icon).empty());
        }
        for (const bool on : {false, true}) {
            const ResourceName name = spec.resource_name(on);
            if (!name.empty()) {
                EXPECT_EQ(command_for_resource(spec.subject, name.id), spec.id);
            }
        }
    }
    EXPECT_EQ(command_for_resource(CommandSubject::Message, "archive"), std::nullopt);
    EXPECT_EQ(command_for_resource(CommandSubject::Channel, ""), std::nullopt);
}

}  // namespace
}  // namespace chat
