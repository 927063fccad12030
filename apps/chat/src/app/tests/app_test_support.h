// Small worlds built by hand for the window's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "app/chat_app.h"
#include "app/view_model.h"
#include "automerge_doc/document.h"
#include "directories/local_identity.h"
#include "doc/messages.h"
#include "doc/structure.h"

namespace chat::testing {

inline automerge_doc::Document make_doc() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes{0xbb, 0xbb};
    return automerge_doc::Document::create(std::move(options));
}

// A live application with a known local user and an empty selection, as the first frame sees it.
inline ChatApp live_app() {
    ChatApp app = initial_app_state();
    app.startup.live_app = true;
    app.identity.local_user = LocalUser{"u_me", "Mira Chen", "MC", 3};
    app.selection.selected_workspace.clear();
    app.selection.context_workspace.clear();
    app.selection.selected_channel.clear();
    app.selection.open_thread.reset();
    return app;
}

// A live application over the demo world, as the default local user, with #design-crit of Acme open.
inline ChatApp demo_live_app(const automerge_doc::Document& doc) {
    ChatApp app = live_app();
    app.identity.local_user = default_local_user();
    app.selection.selected_workspace = "ws_acme";
    app.selection.selected_channel = "c_crit";
    refresh_view_model(app, doc);
    return app;
}

inline void add_message(automerge_doc::Document& doc, std::string_view channel, std::string_view id,
                        std::string_view author, std::optional<std::string> parent = std::nullopt) {
    Message m;
    m.id = std::string(id);
    m.author = std::string(author);
    m.ts = 100;
    m.text = "hello";
    m.parent = std::move(parent);
    ASSERT_TRUE(insert_message(doc, channel, id, m).has_value());
}

// Workspace "ws_a" (channels "c_a1" text order 1, "c_a0" text order 0 but archived, "c_av"
// voice) and workspace "ws_b" (channel "c_b"), users u_me and u_ann; marked seeded.
inline void small_world(automerge_doc::Document& doc) {
    ASSERT_TRUE(doc.put(automerge_doc::ObjId::root(), "seeded", automerge_doc::Scalar{true}).has_value());
    ASSERT_TRUE(write_workspace(doc, "ws_a", "Alpha", "A", 0, 0).has_value());
    ASSERT_TRUE(write_workspace(doc, "ws_b", "Beta", "B", 1, 1).has_value());
    ASSERT_TRUE(write_category(doc, "cat_a", "ws_a", "Channels", 0).has_value());
    ASSERT_TRUE(write_channel(doc, "c_a1", "ws_a", "cat_a", "design", "", false, 1).has_value());
    ASSERT_TRUE(write_channel(doc, "c_a0", "ws_a", "cat_a", "old", "", false, 0).has_value());
    set_archived(doc, "c_a0", true);
    ASSERT_TRUE(write_channel(doc, "c_av", "ws_a", "cat_a", "Huddle", "", true, 2).has_value());
    ASSERT_TRUE(write_channel(doc, "c_b", "ws_b", "", "beta", "", false, 0).has_value());
    ASSERT_TRUE(write_user(doc, "u_me", "Mira Chen", "MC", 3, Presence::Online).has_value());
    ASSERT_TRUE(write_user(doc, "u_ann", "Ann Lee", "AL", 1, Presence::Idle).has_value());
}

}  // namespace chat::testing
