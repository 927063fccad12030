/*
 * Adapts the logging facade to spdlog. spdlog_subscriber returns a closure that owns the logger,
 * maps each record's Level to spdlog's level and logs the format_message text. Each install
 * function builds such a subscriber and hands it to set_subscriber, returning whatever was
 * installed before. install_spdlog_stderr reuses a logger registered as "welm" or creates one that
 * writes to stderr.
 */
#include "welm_actions/spdlog_subscriber.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <utility>

namespace welm_actions::log {
namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
    }
    // Reached only for a Level value outside the enumerators, which is then logged at info.
    return spdlog::level::info;
}

}  // namespace

Subscriber spdlog_subscriber(std::shared_ptr<spdlog::logger> logger) {
    return [logger = std::move(logger)](const Record& record) {
        // A null logger still makes a non-empty subscriber, so every record is dropped rather than
        // sent to the stderr fallback.
        if (!logger) return;
        // The text goes in as an argument, never as a format string.
        logger->log(spdlog_level(record.level), "{}", format_message(record));
    };
}

Subscriber install_spdlog(std::shared_ptr<spdlog::logger> logger) {
    return set_subscriber(spdlog_subscriber(std::move(logger)));
}

Subscriber install_spdlog() {
    return install_spdlog(spdlog::default_logger());
}

Subscriber install_spdlog_stderr() {
    // spdlog refuses to create a second logger under a name that is already registered, so an
    // existing "welm" logger is looked up first.
    std::shared_ptr<spdlog::logger> logger = spdlog::get("welm");
    if (!logger) logger = spdlog::stderr_color_mt("welm");
    return install_spdlog(std::move(logger));
}

}  // namespace welm_actions::log
