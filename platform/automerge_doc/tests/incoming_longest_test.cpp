// What the program itself sends always fits the budget of changes from outside: seventeen
// messages of the longest text it sends, of one repeated pattern, in every form a sync carries
// them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automerge_doc/tests/incoming_support.h"

namespace automerge_doc {
namespace {

using testing::compressed;
using testing::dump;
using testing::make_doc;
using testing::message_of;
using testing::Receiver;
using testing::repeated;

// 17 messages of the longest text the program sends, each its own change.
Document longest_messages(std::string_view unit) {
    Document d = make_doc({0xaa});
    const ObjId log = *d.put_object(ObjId::root(), "log", ObjType::List);
    d.commit();
    for (std::size_t i = 0; i < 17; ++i) {
        const ObjId m = *d.insert_object(log, i, ObjType::Map);
        EXPECT_TRUE(d.splice_text(*d.put_object(m, "text", ObjType::Text), 0, 0,
                                  repeated(unit, 65536)));
        d.commit();
    }
    return d;
}

TEST(IncomingBudget, TheLongestMessagesTheProgramSendsAreAccepted) {
    for (std::string_view unit : {"= ", "a"}) {
        SCOPED_TRACE(unit);
        Document sender = longest_messages(unit);

        // Through the protocol's own loop: a first sync sends the whole document.
        Document receiver = make_doc({0x0b});
        SyncState ss, sr;
        for (int round = 0; round < 10; ++round) {
            auto a = generate_sync_message(sender, ss);
            if (a) {
                auto ok = receive_sync_message(receiver, sr, *a);
                ASSERT_TRUE(ok) << ok.error().message;
            }
            auto b = generate_sync_message(receiver, sr);
            if (b) {
                auto ok = receive_sync_message(sender, ss, *b);
                ASSERT_TRUE(ok) << ok.error().message;
            }
            if (!a && !b) break;
        }
        EXPECT_EQ(receiver.heads(), sender.heads());
        EXPECT_EQ(dump(receiver), dump(sender));

        // Every change in one message, each chunk compressed (plain ones hold a byte for each
        // character).
        std::vector<Bytes> packed;
        for (const Bytes& c : testing::split_chunks(sender.save_incremental()))
            packed.push_back(compressed(c));
        ASSERT_EQ(packed.size(), 18u);
        Receiver r;
        auto ok = receive_sync_message(r.doc, r.state, message_of(packed));
        ASSERT_TRUE(ok) << ok.error().message;
        EXPECT_EQ(r.doc.change_count(), 19u);
    }
}

}  // namespace
}  // namespace automerge_doc
