/*
 * Tests the resource catalogue's value types. Resource's with_action and with_child return a copy
 * with one entry appended, leaving the source untouched, and find_action looks an action up by id.
 * ActionSpec derives read_only from its operation type, destructive() returns a marked copy that
 * shares the handler, and run() passes ActionArgs to that handler. enforce_operation_type rewrites
 * an encoded action's kind while keeping its payload.
 */
#include "welm_actions/resource.h"

#include <gtest/gtest.h>

#include "welm_actions/tests/test_action.h"

namespace welm_actions {
namespace {

using testing::bytes_of;

// A handler whose result shows what it was given: the fixed kind, and the bytes of the "value"
// text argument, or no bytes when that argument is missing.
Handler echo_handler(std::string kind) {
    return make_handler([kind = std::move(kind)](const ActionArgs& args) {
        return EncodedAction{kind, bytes_of(args.text("value").value_or(""))};
    });
}

TEST(Resource, WithActionAndWithChildAppendInOrder) {
    const Resource base("chat.channel:c_1", "chat.channel", "# general");
    EXPECT_TRUE(base.actions.empty());
    EXPECT_TRUE(base.children.empty());
    EXPECT_FALSE(base.icon);

    // Chains on a copy of base; each call appends after the earlier ones, so the order of entries
    // follows the order of calls.
    Resource built = Resource(base)
                         .with_action(ActionSpec("open", "Open conversation", OperationType::View,
                                                 echo_handler("chat.operation")))
                         .with_action(ActionSpec("post", "Post message", OperationType::Change,
                                                 echo_handler("chat.action")))
                         .with_child(Resource("chat.call:c_1", "chat.call", "Call: # general"))
                         .with_child(Resource("chat.call:c_2", "chat.call", "Call: # other"));
    ASSERT_EQ(built.actions.size(), 2u);
    EXPECT_EQ(built.actions[0].id, "open");
    EXPECT_EQ(built.actions[1].id, "post");
    ASSERT_EQ(built.children.size(), 2u);
    EXPECT_EQ(built.children[0].address, "chat.call:c_1");
    EXPECT_EQ(built.children[1].address, "chat.call:c_2");
    EXPECT_EQ(built.address, "chat.channel:c_1");
    EXPECT_EQ(built.kind, "chat.channel");
    EXPECT_EQ(built.label, "# general");

    // Appending to a named resource leaves that one as it was.
    const Resource one = base.with_action(ActionSpec("open", "Open", OperationType::View, nullptr));
    // with_action on a const resource returned a new one, and base still has no actions.
    EXPECT_TRUE(base.actions.empty());
    EXPECT_EQ(one.actions.size(), 1u);

    ASSERT_NE(built.find_action("post"), nullptr);
    EXPECT_EQ(built.find_action("post")->label, "Post message");
    // An unknown id gives nullptr rather than failing.
    EXPECT_EQ(built.find_action("delete"), nullptr);
}

TEST(ActionSpec, ConstructorFillsDescriptiveFieldsFromTheType) {
    const ActionSpec view("open", "Open", OperationType::View, nullptr);
    const ActionSpec effect("attach", "Attach file", OperationType::Effect, nullptr);
    const ActionSpec change("post", "Post message", OperationType::Change, nullptr);
    const ActionSpec other("x", "X", 7, nullptr);
    EXPECT_TRUE(view.read_only);
    EXPECT_FALSE(effect.read_only);
    EXPECT_FALSE(change.read_only);
    // Only View sets read_only; a value outside the named types, such as 7, is kept as given and
    // counts as not read-only.
    EXPECT_FALSE(other.read_only);
    EXPECT_EQ(other.operation_type, 7);
    for (const ActionSpec* spec : {&view, &effect, &change}) {
        EXPECT_FALSE(spec->is_destructive);
        EXPECT_FALSE(spec->mutates_document);
        EXPECT_TRUE(spec->params.empty());
        EXPECT_FALSE(spec->operation_kind);
    }
}

TEST(ActionSpec, DestructiveMarksACopyThatSharesTheHandler) {
    ActionSpec spec("delete", "Delete channel", OperationType::Change, echo_handler("chat.action"));
    spec.mutates_document = true;
    spec.params.push_back(ActionParam{"value", ParamType::Text, "Name", "channel name…", {}, true, {}});

    const ActionSpec marked = spec.destructive();
    EXPECT_FALSE(spec.is_destructive);
    EXPECT_TRUE(marked.is_destructive);
    EXPECT_EQ(marked.id, "delete");
    EXPECT_EQ(marked.label, "Delete channel");
    EXPECT_TRUE(marked.mutates_document);
    EXPECT_EQ(marked.params, spec.params);
    EXPECT_EQ(marked.handler.get(), spec.handler.get());
    // Two owners of the one handler: spec and marked.
    EXPECT_EQ(spec.handler.use_count(), 2);

    EXPECT_TRUE(ActionSpec(spec).destructive().is_destructive);
    EXPECT_TRUE(marked.destructive().is_destructive);  // marking twice keeps it marked
}

TEST(ActionSpec, RunPassesTheArgumentsToTheHandler) {
    const ActionSpec spec("rename", "Rename channel", OperationType::Change,
                          echo_handler("chat.action"));
    ActionArgs args;
    // A second set_text for "value" replaces the first, so the last one wins, and the text is kept
    // untrimmed.
    args.set_text("value", "first").set_text("other", "x").set_text("value", "  general ");
    EXPECT_EQ(args.text("value"), "  general ");
    EXPECT_EQ(args.text("other"), "x");
    EXPECT_EQ(args.text("missing"), std::nullopt);
    EXPECT_EQ(ActionArgs().text("value"), std::nullopt);

    EXPECT_EQ(spec.run(args), (EncodedAction{"chat.action", bytes_of("  general ")}));
    EXPECT_EQ(spec.run(ActionArgs()), (EncodedAction{"chat.action", {}}));
    // A default spec has no handler and runs to an empty EncodedAction.
    EXPECT_EQ(ActionSpec().run(args), EncodedAction{});
}

TEST(Resource, EnforceOperationTypeSetsTheKind) {
    const EncodedAction op{"chat.operation", bytes_of(R"({"ImportAttachment":{}})")};
    EXPECT_EQ(resource::enforce_operation_type(op, "chat.operation"), op);

    const EncodedAction other{"chat.action", op.payload};
    // A different kind is replaced while the payload passes through unchanged.
    EXPECT_EQ(resource::enforce_operation_type(other, "chat.operation"), op);
    // An empty action still gets the required kind, with an empty payload.
    EXPECT_EQ(resource::enforce_operation_type(EncodedAction{}, "chat.operation"),
              (EncodedAction{"chat.operation", {}}));
}

}  // namespace
}  // namespace welm_actions
