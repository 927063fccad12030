// A small structured logging facade: records go to the installed subscriber, or, when none is
// installed, as one plain-text line to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "welm_actions/action.h"

namespace welm_actions::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

struct Field {
    std::string name;
    std::string value;
    bool operator==(const Field&) const = default;
};

struct Record {
    Level level = Level::Info;
    std::string target;
    std::string message;
    std::vector<Field> fields;
};

using Subscriber = std::function<void(const Record&)>;

// Installs `subscriber` (an empty one brings back the plain-text fallback) and returns the
// previous one. Safe from any thread.
Subscriber set_subscriber(Subscriber subscriber);

void emit(const Record& record);

// The fallback's line, without the newline: "WARN target: message name=value ...". A value is
// written bare when it is a non-empty run of printable characters other than blank, '"', '\\'
// and '='; otherwise quoted, with '"', '\\' and control characters escaped.
std::string format_plain(const Record& record);
// The same line without the level: "target: message name=value ...", for loggers that write
// the level themselves.
std::string format_message(const Record& record);

// Target and field names of the dispatch failure event.
inline constexpr std::string_view kTarget = "chat.actions";
inline constexpr std::string_view kDispatchFailed = "action dispatch failed";

// The warning "action dispatch failed" with the fields error (the display text) and kind; in
// plain text: WARN chat.actions: action dispatch failed error="{display}" kind={kind}
void action_dispatch_failed(const ActionError& error, std::string_view kind);

}  // namespace welm_actions::log
