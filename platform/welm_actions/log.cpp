/*
 * Formats structured log records as one text line and sends each record either to a process-wide
 * subscriber or, when none is installed, to standard error. The subscriber sits in a
 * function-local static shared_ptr guarded by a function-local static mutex. set_subscriber swaps
 * that pointer under the lock. emit copies the pointer under the lock and calls the subscriber
 * after releasing it, so a subscriber replaced during a call stays alive until that call returns.
 * format_plain puts the level name in front of format_message's "target: message name=value ..."
 * text, and every field value goes through append_value.
 */
#include "welm_actions/log.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace welm_actions::log {
namespace {

// A function-local static is built on its first call, and that initialization is thread-safe, so
// the mutex exists however early logging starts.
std::mutex& subscriber_mutex() {
    static std::mutex m;
    return m;
}

// An empty pointer here means the stderr fallback. Code reads or writes it only while holding
// subscriber_mutex().
std::shared_ptr<const Subscriber>& installed() {
    static std::shared_ptr<const Subscriber> s;
    return s;
}

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
    }
    // Reached only for a Level value outside the five enumerators, such as a byte cast to Level,
    // which is then printed as INFO.
    return "INFO";
}

// Bytes 0x80 and above count as printable here, so UTF-8 text such as "café" stays bare. An empty
// value is quoted so that "name=" never appears with nothing after it.
bool needs_quotes(std::string_view value) {
    if (value.empty()) return true;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '"' || c == '\\' || c == '=') return true;
    }
    return false;
}

// Examples: "ok" is written as ok, "a b" as "a b" in quotes, and a"b as "a\"b".
void append_value(std::string& out, std::string_view value) {
    if (!needs_quotes(value)) {
        out += value;
        return;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xf]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

}  // namespace

Subscriber set_subscriber(Subscriber subscriber) {
    // The allocation happens before the lock is taken. An empty std::function becomes a null
    // pointer, which brings back the fallback.
    auto next = subscriber ? std::make_shared<const Subscriber>(std::move(subscriber)) : nullptr;
    std::lock_guard lock(subscriber_mutex());
    auto previous = std::exchange(installed(), std::move(next));
    // The caller gets its own copy of the previous function. The shared object stays alive while
    // any emit still holds it.
    return previous ? *previous : Subscriber{};
}

std::string format_plain(const Record& record) {
    std::string line(level_name(record.level));
    line.push_back(' ');
    line += format_message(record);
    return line;
}

std::string format_message(const Record& record) {
    std::string line;
    line += record.target;
    line += ": ";
    line += record.message;
    for (const auto& field : record.fields) {
        line.push_back(' ');
        line += field.name;
        line.push_back('=');
        append_value(line, field.value);
    }
    return line;
}

// The call happens outside the lock. A subscriber may therefore call emit or set_subscriber
// itself, which would deadlock on the non-recursive std::mutex otherwise.
void emit(const Record& record) {
    std::shared_ptr<const Subscriber> subscriber;
    {
        std::lock_guard lock(subscriber_mutex());
        subscriber = installed();
    }
    if (subscriber) {
        (*subscriber)(record);
        return;
    }
    // The whole line, newline included, goes out in a single fwrite and is then flushed.
    std::string line = format_plain(record);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Example: kind "chat.nope" stays bare, while the display text contains spaces and is quoted, as
// in error="unknown action type `chat.nope`" kind=chat.nope.
void action_dispatch_failed(const ActionError& error, std::string_view kind) {
    Record record;
    record.level = Level::Warn;
    record.target = std::string(kTarget);
    record.message = std::string(kDispatchFailed);
    record.fields = {{"error", error.display()}, {"kind", std::string(kind)}};
    emit(record);
}

}  // namespace welm_actions::log
