/*
 * Names the JSON encoders and decoders of the stored chat records by forwarding each one to the
 * generic json_records templates, whose layouts come from the Form specialisations in the header.
 * Encoders return compact text, and decoders return a Result holding either the record or an error
 * with its position. The optional-reasoning pair works on the std::optional itself, so absence
 * travels as JSON null.
 */
#include "model/json_forms.h"

namespace chat {

std::string encode_resource_ref(const ResourceRef& ref) { return json_records::to_json(ref); }

std::string encode_call_continuation(const ChatCallContinuation& state) { return json_records::to_json(state); }

std::string encode_stored_transition(const StoredAgentTransition& transition) {
    return json_records::to_json(transition);
}

std::string encode_optional_reasoning(const std::optional<AgentReasoning>& reasoning) {
    return json_records::to_json(reasoning);
}

std::string encode_step_outcome(const AgentStepOutcome& outcome) { return json_records::to_json(outcome); }

std::string encode_agent_work(const AgentWork& work) { return json_records::to_json(work); }

json_records::Result<ResourceRef> decode_resource_ref(std::string_view text) {
    return json_records::from_json<ResourceRef>(text);
}

json_records::Result<ChatCallContinuation> decode_call_continuation(std::string_view bytes) {
    return json_records::from_json<ChatCallContinuation>(bytes);
}

json_records::Result<StoredAgentTransition> decode_stored_transition(std::string_view text) {
    return json_records::from_json<StoredAgentTransition>(text);
}

// Instantiated for the optional, so a top-level null reads successfully as an empty optional
// instead of being refused as a missing record.
json_records::Result<std::optional<AgentReasoning>> decode_optional_reasoning(std::string_view text) {
    return json_records::from_json<std::optional<AgentReasoning>>(text);
}

json_records::Result<AgentStepOutcome> decode_step_outcome(std::string_view text) {
    return json_records::from_json<AgentStepOutcome>(text);
}

json_records::Result<AgentWork> decode_agent_work(std::string_view text) {
    return json_records::from_json<AgentWork>(text);
}

}  // namespace chat
