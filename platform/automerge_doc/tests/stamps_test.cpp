// Change stamps: the document's revision and each object's changed_at, as caches of what was
// read rely on them.
#include <gtest/gtest.h>

#include "automerge_doc/document.h"
#include "automerge_doc/tests/test_support.h"

namespace automerge_doc {
namespace {

using testing::make_doc;

// Checks that writes, received changes and loads move the document's revision and the changed_at
// stamps of the objects they touch and of the objects that hold them, while reads, commits and
// saves leave both alone. Tree builds one fixed nesting of maps, a list and a text in a single
// committed change. stamps() reads six stamps in a fixed order, so each test compares before and
// after by position. Each case builds its own Tree, so the writes of one case never reach another.
const ObjId kRoot = ObjId::root();

// root { a: { list: [ { x } ], text }, b: { y } }
struct Tree {
    Document doc = make_doc({0xaa});
    ObjId a, b, list, item, text;

    // Each result is dereferenced, so building the tree assumes every create call succeeds.
    Tree() {
        a = *doc.put_object(kRoot, "a", ObjType::Map);
        b = *doc.put_object(kRoot, "b", ObjType::Map);
        list = *doc.put_object(a, "list", ObjType::List);
        item = *doc.insert_object(list, 0, ObjType::Map);
        text = *doc.put_object(a, "text", ObjType::Text);
        (void)doc.put(item, "x", std::int64_t{1});
        (void)doc.put(b, "y", std::int64_t{2});
        doc.commit();
    }
    // changed_at reads stamps through handles; this dereferences the result, so obj must exist in
    // doc.
    ObjHandle h(const ObjId& obj) const { return *doc.handle(obj); }
};

// The stamps of root, a, b, list, item and text, in that order.
std::vector<std::uint32_t> stamps(const Tree& t) {
    // The root has no ObjId field, so its stamp is read through root_handle.
    std::vector<std::uint32_t> out{t.doc.changed_at(Document::root_handle())};
    for (const ObjId* obj : {&t.a, &t.b, &t.list, &t.item, &t.text})
        out.push_back(t.doc.changed_at(t.h(*obj)));
    return out;
}

// Each changed vector follows the order of stamps(). Putting into item marks root, a, list and
// item but not b or text: the written object and each object above it. Deleting root key b marks
// only the root, not b.
TEST(ChangeStamps, AWriteStampsItsObjectAndWhatHoldsIt) {
    // Which of root, a, b, list, item, text a write changes.
    const struct {
        const char* what;
        void (*write)(Tree&);
        std::vector<bool> changed;
    } cases[] = {
        {"put in the list's map",
         [](Tree& t) { (void)t.doc.put(t.item, "x", std::int64_t{3}); },
         {true, true, false, true, true, false}},
        {"splice the text",
         [](Tree& t) { (void)t.doc.splice_text(t.text, 0, 0, "hi"); },
         {true, true, false, false, false, true}},
        {"delete the list element",
         [](Tree& t) { (void)t.doc.delete_index(t.list, 0); },
         {true, true, false, true, false, false}},
        {"insert into the list",
         [](Tree& t) { (void)t.doc.insert_object(t.list, 1, ObjType::Map); },
         {true, true, false, true, false, false}},
        {"put in the other map",
         [](Tree& t) { (void)t.doc.put(t.b, "y", std::int64_t{5}); },
         {true, false, true, false, false, false}},
        {"delete a root key",
         [](Tree& t) { (void)t.doc.delete_key(kRoot, "b"); },
         {true, false, false, false, false, false}},
    };
    for (const auto& c : cases) {
        Tree t;
        const std::vector<std::uint32_t> before = stamps(t);
        const Revision revision = t.doc.revision();
        // The write's result is discarded; only the stamps and the revision are compared.
        c.write(t);
        const std::vector<std::uint32_t> after = stamps(t);
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i] != before[i], c.changed[i]) << c.what << ", object " << i;
        }
        EXPECT_NE(t.doc.revision(), revision) << c.what;
    }
}

TEST(ChangeStamps, ReadsCommitsAndSavesLeaveThemAlone) {
    Tree t;
    const Revision revision = t.doc.revision();
    (void)t.doc.text(t.text);
    (void)t.doc.keys(t.a);
    (void)t.doc.put(t.item, "x", std::int64_t{9});
    // The revision moves at the put itself, before any commit.
    const Revision written = t.doc.revision();
    EXPECT_NE(written, revision);
    t.doc.commit();
    (void)t.doc.heads();
    (void)t.doc.save();
    EXPECT_EQ(t.doc.revision(), written);
    // Several writes without a look in between still differ from the last look.
    const std::vector<std::uint32_t> looked = stamps(t);
    (void)t.doc.put(t.b, "y", std::int64_t{1});
    (void)t.doc.put(t.b, "z", std::int64_t{1});
    (void)t.doc.put(t.item, "x", std::int64_t{2});
    const std::vector<std::uint32_t> after = stamps(t);
    EXPECT_NE(after[2], looked[2]);
    EXPECT_NE(after[4], looked[4]);
    EXPECT_EQ(after[5], looked[5]);
}

TEST(ChangeStamps, ReceivedAndLoadedChangesStampWhatTheyTouch) {
    Tree t;
    Document copy = *Document::load(t.doc.save());
    // A loaded copy carries its own revision.document, so a revision from one document is not
    // confused with one from another.
    EXPECT_NE(copy.revision().document, t.doc.revision().document);
    const ObjHandle item = *copy.handle(t.item);
    const ObjHandle b = *copy.handle(t.b);
    const std::uint32_t item_before = copy.changed_at(item);
    const std::uint32_t b_before = copy.changed_at(b);
    const Revision revision = copy.revision();

    (void)t.doc.put(t.item, "x", std::int64_t{7});
    t.doc.commit();
    ASSERT_TRUE(copy.apply_changes(t.doc.changes()));
    EXPECT_NE(copy.revision(), revision);
    EXPECT_NE(copy.changed_at(item), item_before);
    EXPECT_EQ(copy.changed_at(b), b_before);
    // Changes already present change nothing.
    const Revision applied = copy.revision();
    // Applying the same changes a second time leaves the revision where it was.
    ASSERT_TRUE(copy.apply_changes(t.doc.changes()));
    EXPECT_EQ(copy.revision(), applied);

    // A handle of no object has no stamp.
    EXPECT_EQ(copy.changed_at(ObjHandle{1'000'000, ObjType::Map}), 0u);
}

}  // namespace
}  // namespace automerge_doc
