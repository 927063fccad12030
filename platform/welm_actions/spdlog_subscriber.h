// spdlog as the structured logger behind the logging facade. Until one is installed, records go
// to the facade's plain-text fallback.
#pragma once

#include <memory>

#include "welm_actions/log.h"

namespace spdlog {
class logger;
}

namespace welm_actions::log {

// A subscriber that writes each record to `logger` at the record's level, as
// "target: message name=value ..." with the values escaped as the plain-text fallback escapes
// them (a value cannot split the line or forge another field).
Subscriber spdlog_subscriber(std::shared_ptr<spdlog::logger> logger);

// Installs spdlog_subscriber of `logger` (of spdlog's default logger when none is given) and
// returns the previous subscriber.
Subscriber install_spdlog(std::shared_ptr<spdlog::logger> logger);
Subscriber install_spdlog();
// Installs spdlog_subscriber of the logger "welm", which writes to standard error: a program whose
// standard output carries its answers (the headless run's) keeps it for them.
Subscriber install_spdlog_stderr();

}  // namespace welm_actions::log
