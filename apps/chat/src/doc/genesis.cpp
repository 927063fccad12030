/*
 * Builds the shared layout change once and hands it to callers. build_genesis works on a throwaway
 * document that has the fixed actor and a clock pinned to 0. It puts the eight root maps, then
 * each home container under the root map it names, commits, and returns the single change
 * produced. Any failure aborts the process with a message instead of returning a partial change.
 * layout_genesis_change caches that change in a local static, and apply_layout_genesis applies it
 * only to a document with no heads.
 */
#include "doc/genesis.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace chat {

namespace {

using automerge_doc::ObjId;
using automerge_doc::ObjType;

// The genesis actor: the 16 bytes of "welm.chat.layout".
constexpr std::string_view kGenesisActor = "welm.chat.layout";

// The objects are created in this order, so reordering these names would change the bytes of the
// genesis change.
constexpr std::array<std::string_view, 8> kRootMaps = {
    "users", "workspaces", "categories", "channels", "messages", "drafts", "voice", "read"};

struct Child {
    std::string_view collection;
    std::string_view key;
    ObjType type;
};

// The containers of the home workspace (its records are written by the seeder).
constexpr std::array<Child, 8> kHomeContainers = {{
    {"workspaces", "ws_home", ObjType::Map},
    {"categories", "cat_home_text", ObjType::Map},
    {"categories", "cat_home_voice", ObjType::Map},
    {"channels", "c_general", ObjType::Map},
    {"channels", "c_lounge", ObjType::Map},
    {"messages", "c_general", ObjType::List},
    {"messages", "c_lounge", ObjType::List},
    {"voice", "c_lounge", ObjType::Map},
}};

[[noreturn]] void genesis_failed(std::string_view what) {
    std::fprintf(stderr, "chat: the layout genesis cannot be built: %.*s\n",
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

automerge_doc::Change build_genesis() {
    automerge_doc::Options options;
    options.actor = automerge_doc::Bytes(kGenesisActor.begin(), kGenesisActor.end());
    options.clock_seconds = [] { return std::int64_t{0}; };
    automerge_doc::Document doc = automerge_doc::Document::create(std::move(options));
    // roots[i] holds the ObjId of kRootMaps[i], so a child finds its parent through the index of
    // its collection's name.
    std::array<ObjId, kRootMaps.size()> roots;
    for (std::size_t i = 0; i < kRootMaps.size(); ++i) {
        auto made = doc.put_object(ObjId::root(), kRootMaps[i], ObjType::Map);
        if (!made) genesis_failed(made.error().message);
        roots[i] = *made;
    }
    for (const Child& child : kHomeContainers) {
        // Each child's collection must be one of kRootMaps, because the search below has no bound.
        std::size_t i = 0;
        while (kRootMaps[i] != child.collection) ++i;
        auto made = doc.put_object(roots[i], child.key, child.type);
        if (!made) genesis_failed(made.error().message);
    }
    // Requiring a commit and exactly one change ensures that the returned change holds every
    // container put above.
    if (!doc.commit()) genesis_failed("nothing to commit");
    std::vector<automerge_doc::Change> changes = doc.changes();
    if (changes.size() != 1) genesis_failed("not one change");
    return std::move(changes.front());
}

}  // namespace

const automerge_doc::Change& layout_genesis_change() {
    // A local static is initialized once, even if the first calls are concurrent, and the same
    // object is returned afterwards.
    static const automerge_doc::Change genesis = build_genesis();
    return genesis;
}

bool apply_layout_genesis(automerge_doc::Document& doc) {
    // Any head means the document already has history, genesis or not, so it is left as it is; a
    // failed apply also returns false.
    if (!doc.heads().empty()) return false;
    return doc.apply_changes({layout_genesis_change()}).has_value();
}

}  // namespace chat
