/*
 * Builds the action specs a chat resource offers and the handlers behind them. Each parameterised
 * spec carries one required text parameter. Its handler turns that text into a ChatAction, or for
 * a file import a ChatOperation, with fresh ids and the current time where needed, then encodes
 * it. Command-based specs take their id and label from the command table. agent_work_spec instead
 * builds a choice parameter from the JSON names of AgentWorkState. Encoding failures stop the
 * program rather than return an error.
 */
#include "actions/resource_actions.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "actions/chat_operation.h"
#include "actions/constructors.h"
#include "actions/context.h"
#include "actions/fixed_actions.h"
#include "actions/invariant.h"
#include "actions/registry.h"
#include "model/ids.h"
#include "model/json_forms.h"
#include "model/records.h"
#include "model/text.h"

namespace chat {

namespace {

// A parameterised command's action under the table's name.
welm_actions::ActionSpec command_param_spec(Command command, std::string_view param,
                                            std::string_view param_label, std::string_view placeholder,
                                            TextHandler text_handler) {
    // The spec's id and label come from the command's resource name, and the operation type is
    // always Change.
    const ResourceName name = command_spec(command).resource;
    return param_action_spec(name.id, name.label, param, param_label, placeholder,
                             welm_actions::OperationType::Change, std::move(text_handler));
}

}  // namespace

welm_actions::Resource new_resource(std::string address, std::string_view kind, std::string label) {
    return welm_actions::Resource(std::move(address), std::string(kind), std::move(label));
}

welm_actions::Handler text_param_handler(std::string_view param, TextHandler text_handler) {
    return welm_actions::make_handler(
        [param = std::string(param), text_handler = std::move(text_handler)](const welm_actions::ActionArgs& args) {
            // An absent parameter reaches the handler as empty text rather than failing.
            const std::string text = args.text(param).value_or(std::string());
            return (*text_handler)(text);
        });
}

welm_actions::ActionSpec param_action_spec(std::string_view id, std::string_view label,
                                           std::string_view param_name, std::string_view param_label,
                                           std::string_view placeholder,
                                           std::uint8_t operation_type, TextHandler text_handler,
                                           std::optional<std::string_view> operation_kind) {
    // The handler reads the parameter under the same name that the single parameter below
    // declares.
    welm_actions::ActionSpec spec(std::string(id), std::string(label), operation_type,
                                  text_param_handler(param_name, std::move(text_handler)));
    welm_actions::ActionParam param;
    param.name = std::string(param_name);
    param.type = welm_actions::ParamType::Text;
    param.label = std::string(param_label);
    param.placeholder = std::string(placeholder);
    // The one parameter is always required; operation_kind is set only when one is given.
    param.required = true;
    spec.params.push_back(std::move(param));
    if (operation_kind) spec.operation_kind = std::string(*operation_kind);
    return spec;
}

welm_actions::EncodedAction post_message_handler(std::string_view channel,
                                                 std::string_view local_user,
                                                 std::span<const MentionCandidate> candidates,
                                                 std::string_view text) {
    // Each post gets a fresh id and the current time, and the text is sent untrimmed.
    const std::string id = new_message_id();
    return chat_action_payload(new_send_message(channel, id, local_user, unix_now(), text,
                                                std::nullopt, std::nullopt,
                                                find_mentions(text, candidates)));
}

welm_actions::EncodedAction import_attachment_handler(std::string_view channel,
                                                      std::string_view kind,
                                                      std::string_view text) {
    ChatOperation operation =
        ChatOperation::ImportAttachment{std::string(channel), std::string(trim_white_space(text))};
    auto encoded = encode_chat_operation(std::string(kChatOperationKind), operation);
    if (!encoded)
        encoding_invariant_failed("ChatOperation is always serializable", encoded.error());
    // The operation is encoded under kChatOperationKind, then passed through
    // enforce_operation_type with the kind the spec captured.
    return welm_actions::resource::enforce_operation_type(std::move(encoded).value(), kind);
}

welm_actions::EncodedAction rename_channel_handler(std::string_view channel,
                                                   std::string_view text) {
    // The name is trimmed; all-white-space input becomes an empty name, with no default here.
    return chat_action_payload(new_rename_channel(channel, trim_white_space(text)));
}

welm_actions::EncodedAction edit_message_handler(std::string_view channel, std::string_view message,
                                                 std::string_view text) {
    // The new text is kept as typed and stamped with the current time.
    return chat_action_payload(new_edit_message(channel, message, text, unix_now()));
}

welm_actions::EncodedAction add_reaction_handler(std::string_view channel, std::string_view message,
                                                 std::string_view local_user,
                                                 std::string_view text) {
    return chat_action_payload(
        new_add_reaction(channel, message, trim_white_space(text), local_user));
}

welm_actions::EncodedAction rename_category_handler(std::string_view category,
                                                    std::string_view text) {
    return chat_action_payload(new_rename_category(category, trim_white_space(text)));
}

welm_actions::EncodedAction new_channel_handler(std::string_view workspace, std::string_view text) {
    std::string_view name = trim_white_space(text);
    // An empty or all-white-space name falls back to "new-channel". The empty category argument
    // passes action_refusal's category check, which runs only for a non-empty category.
    if (name.empty()) name = "new-channel";
    const std::string id = new_channel_id();
    return chat_action_payload(new_create_channel(workspace, "", id, name, ChannelKind::Text));
}

welm_actions::EncodedAction new_category_handler(std::string_view workspace,
                                                 std::string_view text) {
    std::string_view name = trim_white_space(text);
    // An empty or all-white-space name falls back to "New Category", and the id is freshly made.
    if (name.empty()) name = "New Category";
    const std::string id = new_category_id();
    return chat_action_payload(new_create_category(workspace, id, name));
}

welm_actions::ActionSpec command_action_spec(Command command, const CommandTarget& target) {
    const CommandSpec& spec = command_spec(command);
    // A command that maps to an operation becomes a fixed Effect spec, and the chat action path
    // below is not tried.
    if (const std::optional<ChatOperation> operation = command_operation(command, target)) {
        const ResourceName name = spec.resource_name(target.on);
        auto built = fixed_operation_spec(name.id, name.label, welm_actions::OperationType::Effect, *operation);
        if (!built) encoding_invariant_failed("ChatOperation is always serializable", built.error());
        return std::move(built).value();
    }
    const std::optional<ChatAction> action = command_action(command, target);
    // Reaching this branch means a command without an action was listed here; the program writes
    // the command's id to stderr and aborts.
    if (!action) {
        // A programming error: only commands with an action of their own are listed this way.
        std::fprintf(stderr, "chat: the command %s makes no chat action\n", std::string(spec.resource.id).c_str());
        std::abort();
    }
    const ResourceName name = spec.resource_name(target.on);
    welm_actions::ActionSpec out = chat_action_spec(name.id, name.label, *action);
    // The destructive flag is only ever raised; otherwise the value chat_action_spec gave is kept.
    if (spec.destructive) out.is_destructive = true;
    return out;
}

welm_actions::ActionSpec agent_work_spec(std::string channel, std::string message) {
    static constexpr auto kStates = json_records::variant_json_names<AgentWorkState>();
    // Pins the names at indices 1..4, so the tag comparisons below match the JSON names; a change
    // of order or spelling in the variant fails the build.
    static_assert(kStates.size() == 5 && kStates[1] == "waiting" && kStates[2] == "doing" && kStates[3] == "done" &&
                  kStates[4] == "refused");
    welm_actions::ActionSpec spec(
        "agent-work", "Record agent work", welm_actions::OperationType::Change,
        welm_actions::make_handler([channel = std::move(channel),
                                    message = std::move(message)](const welm_actions::ActionArgs& args) {
            const std::string tag = args.text("state").value_or(std::string());
            const std::string did = args.text("did").value_or(std::string());
            // An empty, unknown or index-0 tag leaves the state Taken.
            AgentWorkState state{AgentWorkState::Taken{}};
            if (tag == kStates[1]) state.value = AgentWorkState::Waiting{args.text("app").value_or(std::string())};
            if (tag == kStates[2]) state.value = AgentWorkState::Doing{did, args.text("about").value_or(std::string())};
            if (tag == kStates[3]) state.value = AgentWorkState::Done{did};
            if (tag == kStates[4]) state.value = AgentWorkState::Refused{};
            // did is shared by doing and done. say is passed as given, so an absent value stays
            // absent, while the other texts default to empty.
            return chat_action_payload(ChatAction::SetAgentWork{channel, message, AgentWork{state, unix_now(), {}, {}},
                                                                args.text("say")});
        }));
    welm_actions::ActionParam state;
    state.name = "state";
    state.type = welm_actions::ParamType::Choice;
    state.label = "State";
    state.required = true;
    // The choices are all five names, including the one at index 0 that the handler treats as
    // Taken.
    state.choices.assign(kStates.begin(), kStates.end());
    spec.params.push_back(std::move(state));
    // Captures spec by reference and appends a text parameter with only a name and label. It is
    // used only before spec is returned.
    const auto text = [&](std::string name, std::string label) {
        welm_actions::ActionParam param;
        param.name = std::move(name);
        param.label = std::move(label);
        spec.params.push_back(std::move(param));
    };
    text("did", "What was done (doing, done)");
    text("about", "What it is about (doing)");
    text("app", "The application waited on (waiting)");
    text("say", "Text the message shows");
    return spec;
}

welm_actions::ActionSpec post_message_spec(std::string channel, std::string local_user,
                                           std::vector<MentionCandidate> candidates) {
    // The handler owns its channel, user and candidate list, so mentions are matched against the
    // people known when the spec was built.
    return param_action_spec(
        "post", "Post message", "text", "Message", "type a message\u2026",
        welm_actions::OperationType::Change,
        make_text_handler([channel = std::move(channel), local_user = std::move(local_user),
                           candidates = std::move(candidates)](std::string_view text) {
            return post_message_handler(channel, local_user, candidates, text);
        }));
}

welm_actions::ActionSpec import_attachment_spec(std::string channel) {
    // An Effect spec whose operation kind is kChatOperationKind; the path shown is only the
    // field's placeholder.
    return param_action_spec(
        "attach", "Attach file", "path", "File path", "/var/workspace/report.pdf",
        welm_actions::OperationType::Effect,
        make_text_handler([channel = std::move(channel),
                           kind = std::string(kChatOperationKind)](std::string_view text) {
            return import_attachment_handler(channel, kind, text);
        }),
        kChatOperationKind);
}

welm_actions::ActionSpec rename_channel_spec(std::string channel) {
    return command_param_spec(
        Command::RenameChannel, "name", "Name", "channel name\u2026",
        make_text_handler([channel = std::move(channel)](std::string_view text) {
            return rename_channel_handler(channel, text);
        }));
}

welm_actions::ActionSpec edit_message_spec(std::string channel, std::string message) {
    return command_param_spec(
        Command::EditMessage, "text", "Message", "new text\u2026",
        make_text_handler(
            [channel = std::move(channel), message = std::move(message)](std::string_view text) {
                return edit_message_handler(channel, message, text);
            }));
}

welm_actions::ActionSpec add_reaction_spec(std::string channel, std::string message,
                                           std::string local_user) {
    return command_param_spec(
        Command::AddReaction, "emoji", "Emoji", "\U0001F44D",
        make_text_handler([channel = std::move(channel), message = std::move(message),
                           local_user = std::move(local_user)](std::string_view text) {
            return add_reaction_handler(channel, message, local_user, text);
        }));
}

welm_actions::ActionSpec rename_category_spec(std::string category) {
    return command_param_spec(
        Command::RenameCategory, "name", "Name", "category name\u2026",
        make_text_handler([category = std::move(category)](std::string_view text) {
            return rename_category_handler(category, text);
        }));
}

welm_actions::ActionSpec new_channel_spec(std::string workspace) {
    // Built directly with the fixed id "new-channel", not from the command table as
    // new_category_spec is.
    return param_action_spec(
        "new-channel", "New channel", "name", "Name", "channel name\u2026",
        welm_actions::OperationType::Change,
        make_text_handler([workspace = std::move(workspace)](std::string_view text) {
            return new_channel_handler(workspace, text);
        }));
}

welm_actions::ActionSpec new_category_spec(std::string workspace) {
    return command_param_spec(
        Command::NewCategory, "name", "Name", "category name\u2026",
        make_text_handler([workspace = std::move(workspace)](std::string_view text) {
            return new_category_handler(workspace, text);
        }));
}

}  // namespace chat
