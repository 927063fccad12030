// Replication as the document store's companion: what the layer hands to the persistence callback
// so that a store kept in a data directory replicates its document (replication.h).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "automerge_doc/document.h"
#include "replication/replication.h"
#include "welm_ui/document_store.h"

namespace welm_ui {

using CompanionFactory = std::function<std::unique_ptr<StoreCompanion>(const std::filesystem::path&,
                                                                       automerge_doc::Document&)>;

// The rules the companions started from now on apply to changes from peers (replication.h);
// the application sets them once at start.
void set_change_rules(replication::ChangeRules rules);

// The document of a store kept in a data directory signs its changes with the directory's sync
// key (made when missing), whether it replicates yet or not, so that all it writes can be shared
// later. For a data directory with a peers file, it also starts replicating (the port override is read from
// WELM_SYNC_PORT); without one, nothing. A failure to start is written to standard error and
// leaves the store on its own. `wake` asks the frame loop for a frame soon, from any thread; it
// is also called when a dispatch commits a change, so that the change goes out at once.
CompanionFactory replicating_companion(std::function<void()> wake);

}  // namespace welm_ui
