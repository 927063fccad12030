/*
 * Checks the three routes a log Record takes: to a callback installed with set_subscriber, to an
 * spdlog logger through install_spdlog, and, when neither is installed, to stderr as one plain
 * line built by format_plain. Installing a subscriber returns the previous one, so a test can
 * check whether one was present.
 */
#include "welm_actions/log.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <memory>
#include <sstream>
#include <vector>

#include "welm_actions/spdlog_subscriber.h"

namespace welm_actions::log {
namespace {

class LogTest : public ::testing::Test {
  protected:
    // The subscriber is process-wide and may capture a test's locals, so it is cleared after each
    // test, which also starts the next test on the stderr fallback.
    void TearDown() override { set_subscriber({}); }
};

TEST_F(LogTest, DispatchFailureGoesToTheSubscriber) {
    std::vector<Record> records;
    set_subscriber([&](const Record& r) { records.push_back(r); });

    action_dispatch_failed(ActionError::decode("chat.action", "expected value"), "chat.action");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, "chat.actions");
    EXPECT_EQ(records[0].message, "action dispatch failed");
    EXPECT_EQ(records[0].fields,
              (std::vector<Field>{
                  {"error", "could not decode action of type `chat.action`: expected value"},
                  {"kind", "chat.action"}}));

    // Uninstalling hands back the subscriber and brings the plain-text fallback.
    EXPECT_TRUE(static_cast<bool>(set_subscriber({})));
    ::testing::internal::CaptureStderr();
    action_dispatch_failed(ActionError::refused("x"), "chat.action");
    // Values with spaces are quoted, while chat.action needs no quotes and is written bare.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "WARN chat.actions: action dispatch failed error=\"action refused: x\" "
              "kind=chat.action\n");
    // The removed subscriber received nothing more.
    EXPECT_EQ(records.size(), 1u);
}

TEST_F(LogTest, PlainLinesCannotBeSplitOrForgedByTheirValues) {
    Record r;
    r.level = Level::Warn;
    r.target = "chat.actions";
    r.message = "action dispatch failed";
    r.fields = {{"error", "unknown action type `a\"b`"}, {"kind", "evil\nWARN forged kind=x"}};
    // Escaping the quote and the newline keeps one record on one line, so the text after the
    // newline cannot pass as a second record.
    EXPECT_EQ(format_plain(r),
              "WARN chat.actions: action dispatch failed error=\"unknown action type `a\\\"b`\" "
              "kind=\"evil\\nWARN forged kind=x\"");

    // An empty value stays quoted, a backslash is doubled and a control byte becomes a hex escape.
    r.fields = {{"kind", ""}, {"a", "back\\slash"}, {"b", "bell\x07"}, {"c", "plain"}};
    EXPECT_EQ(format_plain(r),
              "WARN chat.actions: action dispatch failed kind=\"\" a=\"back\\\\slash\" "
              "b=\"bell\\x07\" c=plain");
}

TEST_F(LogTest, SpdlogWritesTheRecordAtItsLevelWithEscapedValues) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto logger = std::make_shared<spdlog::logger>("test", sink);
    // %l gives spdlog's level name, so Level::Warn shows as "warning".
    logger->set_pattern("%l|%v");
    // False because no subscriber was installed before this one.
    EXPECT_FALSE(static_cast<bool>(install_spdlog(logger)));

    ::testing::internal::CaptureStderr();
    action_dispatch_failed(ActionError::unknown_type("x"), "evil\nWARN forged kind=x");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // no plain-text line as well
    // A field value that looks like a format string is written as it is.
    emit(Record{Level::Error, "t", "m {}", {{"v", "{:>9}"}}});
    logger->flush();
    // The braces in the message and in the value come out literally and are not expanded by
    // spdlog.
    EXPECT_EQ(out.str(),
              "warning|chat.actions: action dispatch failed error=\"unknown action type `x`\" "
              "kind=\"evil\\nWARN forged kind=x\"\n"
              "error|t: m {} v={:>9}\n");
}

}  // namespace
}  // namespace welm_actions::log
