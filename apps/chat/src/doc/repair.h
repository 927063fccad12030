// Repair of containers that two copies of the document created apart under the same key.
//
// A container of the layout (a root map, a record, a channel's call or message list) is created
// by the first writer that needs it. Two copies that did so while apart (documents seeded before
// the layout genesis, or the first message of a channel sent on both sides) hold two objects under
// one key once merged; the document shows one of them, the same one everywhere, and the other,
// with everything under it, drops out of view. The repair moves what the hidden object holds into
// the visible one as ordinary writes, and empties the hidden one, so that a later pass has nothing
// left to move and nothing moved comes back after it is deleted:
//   - maps of records (users, workspaces, categories, channels, read markers, calls): entries the
//     visible map lacks are copied over; an entry both hold is merged field by field, the visible
//     one's values winning;
//   - message lists: messages whose id the visible list lacks are copied in, by time among its
//     messages;
//   - drafts: the visible text stays.
// Two copies repairing at once both copy the same messages; the copies of one message that then
// stand in a visible list are cut back to the first, which every copy of the document keeps, so
// repairs on both sides converge too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "automerge_doc/document.h"

namespace chat {

struct LayoutRepair {
    std::size_t moved = 0;       // entries copied out of hidden containers
    std::size_t duplicates = 0;  // extra copies of a message removed from a visible list

    bool changed() const { return moved != 0 || duplicates != 0; }
};

// What the repair keeps between passes over one document: the length at which each message list
// that may hold copies was last found without any, so that an unchanged list is not read again.
struct LayoutRepairMemo {
    std::map<std::pair<std::uint64_t, automerge_doc::Bytes>, std::size_t> checked_lengths;
};

// Looks for hidden containers of the layout and repairs them. Work: one look at every key of the
// root maps and of the calls; the content of a hidden container; and each message list that may
// hold copies of a message (one that had a hidden twin, or all lists when the root "messages" map
// had one) when it changed length since the last pass.
LayoutRepair repair_concurrent_containers(automerge_doc::Document& doc, LayoutRepairMemo& memo);
LayoutRepair repair_concurrent_containers(automerge_doc::Document& doc);

}  // namespace chat
