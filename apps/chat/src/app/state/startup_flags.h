// How the window was started and what it did once at its start.
#pragma once

namespace chat {

struct StartupFlags {
    bool starter_scene = false;
    bool live_app = false;
    bool screen_share_publish_pending = false;
    bool demo_attachments_migrated = false;
    // The drafts an earlier version kept in the shared document were moved to `drafts`.
    bool drafts_moved_out = false;
};

}  // namespace chat
