// What is kept between frames to redo only what changed, and what tells the framework whether
// the window needs drawing.
#pragma once

#include <cstdint>
#include <vector>

#include "app/message_rows.h"
#include "app/view_model_cache.h"
#include "automerge_doc/types.h"
#include "doc/repair.h"
#include "replication/status.h"

namespace chat {

struct FrameMemory {
    // Containers two copies made apart are repaired when a sync starts on other heads than the
    // last one ended with (synced_heads, below).
    LayoutRepairMemo layout_repair;

    // Kept by the view model between frames.
    ViewModelCache view_model_cache;
    mutable MessageLookup message_lookup;
    MessageListCache message_list_cache;

    // Bumped whenever something the window draws may have changed outside an input event (the
    // document, a step of sync, call media); draw notes the revision it drew.
    std::uint64_t visible_revision = 1;
    std::uint64_t drawn_revision = 0;
    bool animated_when_drawn = false;
    std::vector<automerge_doc::ChangeHash> synced_heads;

    // How replication stands (replication/status.h), as of the last sync; whether a
    // notice of it was shown then.
    replication::StatusView sync_status;
    bool notice_shown = false;
};

}  // namespace chat
