/*
 * Reports a failed document write as a warning under kDocWarningTarget, naming the step and
 * carrying the failure's label and detail.
 */
#include "app/doc_warnings.h"

#include <string>

#include "welm_actions/log.h"

namespace chat {

void warn_doc_failure(const DocInvariant& failure, std::string_view what) {
    namespace log = welm_actions::log;
    log::emit(log::Record{.level = log::Level::Warn,
                          .target = std::string(kDocWarningTarget),
                          .message = std::string(what) + " failed",
                          .fields = {{"label", failure.label}, {"detail", failure.detail}}});
}

}  // namespace chat
