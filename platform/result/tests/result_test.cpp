/*
 * Exercises welm::Expected through small cases: a function that halves even numbers and fails on
 * odd ones, moving a unique_ptr out of a result, the void form in both states, and building a
 * string result from a literal.
 */
#include "result/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

struct Err {
    std::string text;
};

welm::Expected<int, Err> half(int n) {
    if (n % 2 != 0) return welm::unexpected(Err{"odd"});
    return n / 2;
}

TEST(Expected, HoldsValueOrError) {
    auto ok = half(8);
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    // half(3) takes the odd branch, so value_or returns the fallback.
    auto bad = half(3);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "odd");
    EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Expected, MoveOnlyValuesAndVoid) {
    welm::Expected<std::unique_ptr<int>, Err> p = std::make_unique<int>(7);
    ASSERT_TRUE(p);
    std::unique_ptr<int> taken = std::move(p).value();
    EXPECT_EQ(*taken, 7);

    welm::Expected<void, Err> done;
    EXPECT_TRUE(done);
    welm::Expected<void, Err> failed = welm::unexpected(Err{"no"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "no");
}

TEST(Expected, ConvertsCompatibleValues) {
    welm::Expected<std::string, Err> s = "text";
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, "text");
    EXPECT_EQ(s->size(), 4u);
}

}  // namespace
