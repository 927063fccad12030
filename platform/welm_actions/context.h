// What an action is about, for people and for the host that runs it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace welm_actions {

struct ActionContext {
    struct Application {
        std::string id;
        std::string name;
        bool operator==(const Application&) const = default;
    };
    struct ResourceRef {
        std::string address;  // "{kind}:{id}"
        std::string kind;
        std::string name;
        bool operator==(const ResourceRef&) const = default;
    };

    std::optional<std::string> label;
    std::optional<Application> application;
    std::optional<ResourceRef> resource;

    // This context with every part it leaves empty taken from `host`; parts already set are
    // kept as they are.
    ActionContext enriched_by(const ActionContext& host) const;

    bool operator==(const ActionContext&) const = default;
};

namespace context {

// A label from an identifier: words split at lower-to-upper case changes (and before the last
// capital of a run of capitals followed by a lower-case letter), at "_", "-" and "."; the first
// word capitalised, everything else lower case, words joined by one blank.
// "SendMessage" -> "Send message", "set_agent_work" -> "Set agent work", "" -> "".
std::string humanize_identifier(std::string_view identifier);

}  // namespace context
}  // namespace welm_actions
