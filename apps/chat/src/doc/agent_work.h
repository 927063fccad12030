// The work record of an agent in a message map, under "work":
//   "transition"  string: JSON of the state and its time ({"state":{...},"since":n})
//   "reasoning"   string: JSON of the optional reasoning; the text null when absent
//   "trace"       map: step id -> {"present" bool, "sequence" int, "resource", "label",
//                 "outcome" string: JSON of the outcome}
// Only entries with "present" true are read. Older layouts are still read, never written: the
// whole record as one JSON text under "work"; a "state" map ("kind", "app", "did", "about")
// with "since" in the "work" map; a "reasoning" map ("present", "route", "why"); step entries
// under eight-digit keys with a bare outcome word and the refusal's reason in "why".
#pragma once

#include <optional>
#include <string_view>

#include "doc/access.h"
#include "model/agent_work.h"

namespace chat {

// The message's work record: its "work" map, or an older JSON text; none when absent or
// unreadable.
std::optional<AgentWork> read_agent_work(const Document& doc, const ObjId& msg);
// The same from the value under "work", already in hand.
std::optional<AgentWork> read_agent_work_value(const Document& doc, const ValueRef& work);
// The record held in a "work" map. Steps come sorted by sequence, then id.
std::optional<AgentWork> read_agent_work_map(const Document& doc, const ObjId& work);

// Brings the message's "work" map in line with `work`, writing only what differs from the
// stored record: the transition and the reasoning when they changed, and each step that
// differs. A step's sequence, resource and label are fixed when its entry is made; later writes
// refresh only "present" and "outcome". Steps the record no longer lists stay; entries under
// eight-digit keys are marked not present. Steps with an empty id are not stored.
DocStatus write_agent_work(Document& doc, const ObjId& msg, const AgentWork& work);

// Applies a new work record to a message of the channel: nothing is written when it equals the
// stored one. A non-empty `say` becomes the message text when that text is empty. True when the
// record differed from the stored one or the text was set; false (and no write) for a missing
// message.
DocResult<bool> set_agent_work(Document& doc, std::string_view channel, std::string_view id,
                               const AgentWork& work, std::optional<std::string_view> say);

}  // namespace chat
