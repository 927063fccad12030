// The program's side of the resource catalogue: new resources, actions that take one text
// parameter, and the handlers that turn that text into a chat action or operation when the
// framework runs the action. Handlers hold owned copies of the ids they need, read neither the
// document nor the application, and may run on any thread, any number of times.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "actions/command_table.h"
#include "actions/mentions.h"
#include "welm_actions/action.h"
#include "welm_actions/resource.h"

namespace chat {

// A resource with no actions and no children.
welm_actions::Resource new_resource(std::string address, std::string_view kind, std::string label);

// Builds a payload from the text the user gave. Shared between the copies of an action.
using TextHandler =
    std::shared_ptr<const std::function<welm_actions::EncodedAction(std::string_view)>>;

template <class F>
TextHandler make_text_handler(F&& f) {
    return std::make_shared<const std::function<welm_actions::EncodedAction(std::string_view)>>(
        std::forward<F>(f));
}

// Reads the argument `param` (absent counts as "") and returns what `text_handler` makes of it.
welm_actions::Handler text_param_handler(std::string_view param, TextHandler text_handler);

// An action with one required text parameter `param_name` (its label and placeholder given), the
// given operation type and operation kind, not destructive.
welm_actions::ActionSpec param_action_spec(std::string_view id, std::string_view label,
                                           std::string_view param_name, std::string_view param_label,
                                           std::string_view placeholder,
                                           std::uint8_t operation_type, TextHandler text_handler,
                                           std::optional<std::string_view> operation_kind = {});

// ---- the text handlers: the captured ids, then the text the action is run with ----

// SendMessage of the text as given (not trimmed) under a fresh message id, written now by
// `local_user`, with the mentions the text makes of `candidates`.
welm_actions::EncodedAction post_message_handler(std::string_view channel,
                                                 std::string_view local_user,
                                                 std::span<const MentionCandidate> candidates,
                                                 std::string_view text);
// ImportAttachment of the trimmed path, as a payload of kind `kind` ("chat.operation").
welm_actions::EncodedAction import_attachment_handler(std::string_view channel,
                                                      std::string_view kind, std::string_view text);
// RenameChannel to the trimmed text.
welm_actions::EncodedAction rename_channel_handler(std::string_view channel, std::string_view text);
// EditMessage to the text as given, timed now.
welm_actions::EncodedAction edit_message_handler(std::string_view channel, std::string_view message,
                                                 std::string_view text);
// AddReaction of the trimmed text by `local_user`.
welm_actions::EncodedAction add_reaction_handler(std::string_view channel, std::string_view message,
                                                 std::string_view local_user,
                                                 std::string_view text);
// RenameCategory to the trimmed text.
welm_actions::EncodedAction rename_category_handler(std::string_view category,
                                                    std::string_view text);
// CreateChannel of a text channel without category under a fresh id, named by the trimmed text
// or "new-channel".
welm_actions::EncodedAction new_channel_handler(std::string_view workspace, std::string_view text);
// CreateCategory under a fresh id, named by the trimmed text or "New Category".
welm_actions::EncodedAction new_category_handler(std::string_view workspace, std::string_view text);

// The command's fixed action for `target` under the table's resource name for the target's
// state: its chat action (destructive when the command is), or its operation as an Effect. The
// command must make one of them.
welm_actions::ActionSpec command_action_spec(Command command, const CommandTarget& target);

// ---- the parameterised actions of the resource tree, each with its handler's ids captured ----

welm_actions::ActionSpec post_message_spec(std::string channel, std::string local_user,
                                           std::vector<MentionCandidate> candidates);
welm_actions::ActionSpec import_attachment_spec(std::string channel);
welm_actions::ActionSpec rename_channel_spec(std::string channel);
welm_actions::ActionSpec edit_message_spec(std::string channel, std::string message);
welm_actions::ActionSpec add_reaction_spec(std::string channel, std::string message,
                                           std::string local_user);
welm_actions::ActionSpec rename_category_spec(std::string category);
welm_actions::ActionSpec new_channel_spec(std::string workspace);
welm_actions::ActionSpec new_category_spec(std::string workspace);
// SetAgentWork on the message, timed now: "state" one of the record's state tags (taken, waiting,
// doing, done, refused), with "did", "about" and "app" for the states that carry them and "say"
// for the text the message shows.
welm_actions::ActionSpec agent_work_spec(std::string channel, std::string message);

}  // namespace chat
