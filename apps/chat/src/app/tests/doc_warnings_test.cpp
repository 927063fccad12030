/*
 * Checks that warn_if_failed logs nothing for a successful DocStatus or DocResult<bool> and
 * exactly one Warn record for a failed one.
 */
#include "app/doc_warnings.h"

#include <gtest/gtest.h>

#include <vector>

#include "welm_actions/log.h"

namespace chat {
namespace {

namespace log = welm_actions::log;

TEST(DocWarnings, FailureIsOneWarningAndSuccessIsSilent) {
    std::vector<log::Record> records;
    // The capturing subscriber is swapped in only around the three calls, and the previous one is
    // put back so later logging is unaffected.
    const log::Subscriber previous =
        log::set_subscriber([&](const log::Record& r) { records.push_back(r); });
    warn_if_failed(DocStatus{}, "saving the draft");
    warn_if_failed(DocResult<bool>{true}, "writing the local user");
    warn_if_failed(DocStatus{welm::unexpected(DocInvariant{"put map", "no such object"})},
                   "saving the draft");
    log::set_subscriber(previous);

    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    // The line holds the chat.doc target, the action with "failed", and the invariant's label and
    // detail as quoted fields.
    EXPECT_EQ(log::format_message(records[0]),
              "chat.doc: saving the draft failed label=\"put map\" detail=\"no such object\"");
}

}  // namespace
}  // namespace chat
