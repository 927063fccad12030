// The attachment picker and its listing. The import fields (pending_import, import_counter,
// attachment_status and the import results channel) come from AttachmentImportState, so the
// import starter works on this group directly.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "attachments/files.h"
#include "attachments/workers.h"
#include "channel/channel.h"

namespace chat {

struct AttachmentPicker : AttachmentImportState {
    AttachmentPicker();  // the listing results channel, of capacity 1

    bool attachment_popover_open = false;
    std::vector<AttachableFile> picker_entries;
    std::optional<std::uint64_t> picker_request;
    std::uint64_t picker_counter = 0;
    welm::Sender<ListingResult> listing_results_tx;
    welm::Receiver<ListingResult> listing_results;
};

}  // namespace chat
