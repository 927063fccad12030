/*
 * Checks parse_endpoint_addr and endpoint_addr_to_json against literal texts: a round trip that
 * writes keys in sorted order, a parse that drops address entries it cannot use, and the exact
 * error text for each refused input.
 */
#include "peer_endpoint/address.h"

#include <gtest/gtest.h>

#include <string>

namespace peer_endpoint {
namespace {

// A valid id: 64 lower-case hex digits.
const std::string kId = "f208ce5e69f9b763643dc3a78cc71ef4011b15c23e4c7cf6dbacb83d162bcf76";

TEST(EndpointAddr, JsonTextRoundTripsWithSortedKeys) {
    const EndpointAddr addr{kId, {"10.200.1.2:56885", "127.0.0.1:56885"}};
    const std::string text = endpoint_addr_to_json(addr);
    // Keys come out sorted, "addrs" before "id", with no spaces, and the addresses keep their
    // given order.
    EXPECT_EQ(text, R"({"addrs":["10.200.1.2:56885","127.0.0.1:56885"],"id":")" + kId + R"("})");
    auto parsed = parse_endpoint_addr(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, addr);
}

TEST(EndpointAddr, SkipsUnknownEntriesAndKeys) {
    auto parsed =
        parse_endpoint_addr(R"({"x":1,"addrs":["relay:https://r",7,"[::1]:4433","1.2.3.4:0",)"
                            R"("1.2.3.4:65536","1.2.3.4:80"],"id":")" +
                            kId + R"("})");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->addrs, (std::vector<std::string>{"[::1]:4433", "1.2.3.4:80"}));
}

TEST(EndpointAddr, RefusesWithExactTexts) {
    // The same id in upper case, which the parser refuses.
    const std::string upper = "F208CE5E69F9B763643DC3A78CC71EF4011B15C23E4C7CF6DBACB83D162BCF76";
    struct Case {
        std::string text;
        std::string error;
    };
    // The last case is kMaxEndpointAddrText + 1 spaces; it gets "too long" rather than "not JSON",
    // so the length is checked before any parsing.
    const Case cases[] = {
        {"sim://local", "endpoint address is not JSON"},
        {"", "endpoint address is not JSON"},
        {"[\"" + kId + "\"]", "endpoint address is not a JSON object"},
        {R"({"addrs":["127.0.0.1:1"]})", "endpoint address has no \"id\" text"},
        {R"({"addrs":["127.0.0.1:1"],"id":7})", "endpoint address has no \"id\" text"},
        {R"({"addrs":["127.0.0.1:1"],"id":")" + upper + "\"}",
         "endpoint id is not 64 lower-case hex digits"},
        {R"({"addrs":["127.0.0.1:1"],"id":")" + kId.substr(1) + "\"}",
         "endpoint id is not 64 lower-case hex digits"},
        {R"({"id":")" + kId + "\"}", "endpoint address has no \"addrs\" list"},
        {R"({"addrs":"127.0.0.1:1","id":")" + kId + "\"}",
         "endpoint address has no \"addrs\" list"},
        {R"({"addrs":[],"id":")" + kId + "\"}", "endpoint address has no usable address"},
        {R"({"addrs":["localhost:80","127.0.0.1","::1:80"],"id":")" + kId + "\"}",
         "endpoint address has no usable address"},
        {std::string(kMaxEndpointAddrText + 1, ' '), "endpoint address is too long"},
    };
    // Each case must fail, and its message must match exactly; the text is printed when it does
    // not.
    for (const auto& c : cases) {
        auto parsed = parse_endpoint_addr(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().message, c.error) << c.text;
    }
}

}  // namespace
}  // namespace peer_endpoint
