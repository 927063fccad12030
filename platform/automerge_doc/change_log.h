// The change log's compact form: a change's ops as bytes, with actors as indices into the
// document's actor table. Changes are turned back into their full form only when asked for.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/types.h"

namespace automerge_doc::detail {

struct LoggedChange {
    ChangeHash hash{};
    std::vector<ChangeHash> deps;
    std::uint32_t actor = 0;
    std::uint64_t seq = 0;
    std::uint64_t start_op = 0;
    std::int64_t time = 0;
    std::optional<std::string> message;
    Bytes extra;
    std::uint32_t op_count = 0;
    Bytes ops;
};

// `actor_index` must know every actor the ops refer to.
LoggedChange log_change(const ChangeHash& hash, const Change& change,
                        const std::function<std::uint32_t(const Bytes&)>& actor_index);
Change unlog_change(const LoggedChange& logged, const std::vector<Bytes>& actors);

}  // namespace automerge_doc::detail
