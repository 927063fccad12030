/*
 * Reads and writes the agent work record attached to a chat message. The record is stored either
 * as a "work" map whose fields hold encoded texts, with older nested maps still read field by
 * field, or as one encoded string decoded whole. Writing always leaves the map form and compares
 * against what is already stored, so only fields that changed are put. Trace steps sit in a
 * "trace" map keyed by step id and are retired by setting "present" to false rather than removed.
 * set_agent_work finds the message, keeps a MessageWrite alive over every write, and can also fill
 * an empty message text.
 */
#include "doc/agent_work.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "doc/message_index.h"
#include "doc/readers.h"
#include "model/json_forms.h"

namespace chat {

namespace {

using automerge_doc::ObjRef;
using automerge_doc::ObjType;

// Errors of single writes are discarded: the writer goes on with its next step. A text that the
// document refuses (invalid UTF-8 inside the record) leaves its key unwritten.
void put(Document& doc, const ObjId& map, std::string_view key, automerge_doc::Scalar value) {
    (void)doc.put(map, key, std::move(value));
}

// The state and its time: the "transition" text, or the older "state" map with the "work" map's
// own "since".
std::optional<StoredAgentTransition> read_transition(const Document& doc, const ObjId& work) {
    // The "transition" text takes precedence. Only when it does not decode is the older "state"
    // map tried, with its time taken from the work map's "since".
    if (auto stored = decode_stored_transition(get_str(doc, work, "transition"))) return std::move(*stored);
    auto state = get_map(doc, work, "state");
    if (!state) return std::nullopt;
    auto parsed = agent_state_from_kind(get_str(doc, *state, "kind"), get_str(doc, *state, "app"),
                                        get_str(doc, *state, "did"), get_str(doc, *state, "about"));
    if (!parsed) return std::nullopt;
    return StoredAgentTransition{std::move(*parsed), get_i64(doc, work, "since")};
}

std::optional<AgentReasoning> read_reasoning(const Document& doc, const ObjId& work) {
    // An older "reasoning" map, when present, decides alone: "present" false or an unknown route
    // gives none. Otherwise the "reasoning" text is decoded.
    if (auto older = get_map(doc, work, "reasoning")) {
        if (!get_bool(doc, *older, "present")) return std::nullopt;
        auto route = parse_reasoning_route(get_str(doc, *older, "route"));
        if (!route) return std::nullopt;
        return AgentReasoning{*route, get_str(doc, *older, "why")};
    }
    auto decoded = decode_optional_reasoning(get_str(doc, work, "reasoning"));
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<AgentStep> read_step(const Document& doc, const ObjId& trace, const std::string& key) {
    auto entry = get_map(doc, trace, key);
    // Entries marked not present are retired and skipped.
    if (!entry || !get_bool(doc, *entry, "present")) return std::nullopt;
    const std::string outcome_text = get_str(doc, *entry, "outcome");
    std::optional<AgentStepOutcome> outcome;
    // The outcome is first decoded as an encoded text, then read as an older single word with its
    // "why".
    if (auto decoded = decode_step_outcome(outcome_text)) {
        outcome = std::move(*decoded);
    } else {
        outcome = outcome_from_word(outcome_text, get_str(doc, *entry, "why"));
    }
    if (!outcome) return std::nullopt;
    return AgentStep{step_id_for_key(key), read_step_sequence(get_i64(doc, *entry, "sequence")),
                     get_str(doc, *entry, "resource"), get_str(doc, *entry, "label"), std::move(*outcome)};
}

std::vector<AgentStep> read_trace(const Document& doc, const ObjId& work) {
    std::vector<AgentStep> steps;
    auto trace = get_map(doc, work, "trace");
    if (!trace) return steps;
    // Steps that cannot be read are dropped, and the rest are put in order by sort_agent_steps
    // rather than by key order.
    for (const std::string& key : doc.keys(*trace)) {
        if (auto step = read_step(doc, *trace, key)) steps.push_back(std::move(*step));
    }
    sort_agent_steps(steps);
    return steps;
}

// The text object under "text", when it is one.
std::optional<ObjId> text_object(const Document& doc, const ObjId& msg) {
    auto got = doc.get(msg, "text");
    // A lookup error or a missing key gives none, and so does a scalar or an object that is not
    // text.
    if (!got || !*got) return std::nullopt;
    const auto* ref = std::get_if<ObjRef>(&**got);
    if (!ref || ref->type != ObjType::Text) return std::nullopt;
    return ref->id;
}

}  // namespace

std::optional<AgentWork> read_agent_work(const Document& doc, const ObjId& msg) {
    const auto handle = doc.handle(msg);
    // A message id that no longer resolves gives none.
    if (!handle) return std::nullopt;
    return read_agent_work_value(doc, doc.get_ref(*handle, "work"));
}

std::optional<AgentWork> read_agent_work_value(const Document& doc, const ValueRef& work) {
    if (work.kind == ValueRef::Kind::Object) {
        // An object other than a map gives none, and so does a map whose id cannot be found.
        if (work.object.type != ObjType::Map) return std::nullopt;
        const auto id = doc.id_of(work.object);
        if (!id) return std::nullopt;
        return read_agent_work_map(doc, *id);
    }
    const std::string_view text = str_of(work);
    // An empty string, or a value of any other kind, gives none before decoding is tried.
    if (text.empty()) return std::nullopt;
    auto decoded = decode_agent_work(text);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
}

std::optional<AgentWork> read_agent_work_map(const Document& doc, const ObjId& work) {
    auto transition = read_transition(doc, work);
    // Without a readable transition there is no record; reasoning and trace may be absent.
    if (!transition) return std::nullopt;
    return AgentWork{std::move(transition->state), transition->since, read_reasoning(doc, work),
                     read_trace(doc, work)};
}

DocStatus write_agent_work(Document& doc, const ObjId& msg, const AgentWork& work) {
    std::optional<AgentWork> existing;
    // The existing record is read before ensure_map can replace a stored text. Only the map form
    // is compared, so a record stored as text leaves existing empty and every field is written.
    if (auto stored = get_map(doc, msg, "work")) existing = read_agent_work_map(doc, *stored);
    auto map = ensure_map(doc, msg, "work");  // replaces an older JSON text
    if (!map) return welm::unexpected(std::move(map).error());

    // The transition text is rewritten when either the state or its time changed.
    if (!existing || existing->since != work.since || existing->state != work.state) {
        put(doc, *map, "transition", encode_stored_transition({work.state, work.since}));
    }
    if (!existing || existing->reasoning != work.reasoning) {
        put(doc, *map, "reasoning", encode_optional_reasoning(work.reasoning));
    }

    auto trace = ensure_map(doc, *map, "trace");
    if (!trace) return welm::unexpected(std::move(trace).error());
    // The keys are views into existing->trace, which lives until return. try_emplace keeps the
    // first step of a duplicate id.
    std::unordered_map<std::string_view, const AgentStep*> stored_steps;
    if (existing) {
        for (const AgentStep& step : existing->trace) stored_steps.try_emplace(step.id, &step);
    }
    for (const AgentStep& step : work.trace) {
        // A step with an empty id is never written.
        if (step.id.empty()) continue;
        auto found = stored_steps.find(step.id);
        const AgentStep* before = found == stored_steps.end() ? nullptr : found->second;
        // An unchanged step causes no writes.
        if (before && *before == step) continue;
        // This is checked before ensure_map creates the entry. Sequence, resource and label are
        // written only for a new entry, so later changes to them are not stored, while "present"
        // also revives a retired entry.
        const bool had_entry = get_map(doc, *trace, step.id).has_value();
        auto entry = ensure_map(doc, *trace, step.id);
        if (!entry) return welm::unexpected(std::move(entry).error());
        put(doc, *entry, "present", true);
        if (!had_entry) {
            put(doc, *entry, "sequence", stored_step_sequence(step.sequence));
            put(doc, *entry, "resource", step.resource);
            put(doc, *entry, "label", step.label);
        }
        // The outcome is written for a new step or a changed outcome.
        if (!before || before->outcome != step.outcome) {
            put(doc, *entry, "outcome", encode_step_outcome(step.outcome));
        }
    }

    // Entries of the older layout (and steps whose id looks like one) are retired.
    for (const std::string& key : doc.keys(*trace)) {
        // This runs after the step loop, so it overrides a "present" of true just written for a
        // matching id.
        if (!is_eight_digit_key(key)) continue;
        if (auto entry = get_map(doc, *trace, key)) put(doc, *entry, "present", false);
    }
    // Errors of single puts are discarded, so success means only that no container failed to be
    // created.
    return {};
}

DocResult<bool> set_agent_work(Document& doc, std::string_view channel, std::string_view id,
                               const AgentWork& work, std::optional<std::string_view> say) {
    auto msg = find_message(doc, channel, id);
    // A message that cannot be found gives false, not an error.
    if (!msg) return false;
    // The MessageWrite lives until return, covering every write below.
    const message_index::MessageWrite write(doc, channel, doc.handle(*msg));
    bool changed = false;
    auto existing = read_agent_work(doc, *msg);
    // Equal work writes nothing, so a repeated call adds no changes.
    if (!existing || !(*existing == work)) {
        if (auto ok = write_agent_work(doc, *msg, work); !ok) return welm::unexpected(std::move(ok).error());
        changed = true;
    }
    if (say && !say->empty()) {
        auto text = text_object(doc, *msg);
        // The text is filled only when it is a text object and still empty; a successful splice
        // returns true even when the work was unchanged, while a failed one falls through to
        // changed.
        if (text && doc.length(*text) == 0 && doc.splice_text(*text, 0, 0, *say)) return true;
    }
    return changed;
}

}  // namespace chat
