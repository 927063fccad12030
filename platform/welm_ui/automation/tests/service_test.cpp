/*
 * Tests the automation service end to end over a real D-Bus connection. Each fixture starts a
 * private dbus-daemon, points DBUS_SESSION_BUS_ADDRESS at it, builds an AutomationService over a
 * FakeApp, an action registry, a document and a State, and talks to it from a second client
 * connection. The service answers only while it is served, so every call pumps serve() and the
 * default GLib main context until the reply is in, as the frame loop would. The tests pin the
 * exact JSON texts of resources, dispatch receipts, operations and search pages. They also cover
 * the throttled Changed signal, the argument size limit, calls left pending when the service goes
 * away, second-start presentation, refusal of other users and the case with no bus.
 */
#include "welm_ui/automation/service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "welm_actions/executor.h"
#include "welm_actions/registry.h"
#include "welm_actions/resource.h"
#include "welm_actions/tests/test_action.h"
#include "welm_ui/action_host/action_host.h"
#include "welm_ui/automation/protocol.h"
#include "welm_ui/dbus/bus.h"
#include "welm_ui/search/search.h"
#include "welm_ui/state.h"
#include "welm_ui/widget.h"

namespace welm_ui::automation {
namespace {

using namespace std::chrono_literals;
using welm_actions::ActionError;
using welm_actions::EncodedAction;
using welm_actions::testing::PutAction;

// The bus name the service owns. Calls reach it through this name and the object path
// /so/welm/test.
constexpr const char* kAppId = "so.welm.test";

// A dbus-daemon of the test's own; `any_user` lets other users connect to it as well.
class PrivateBus {
  public:
    // Writes a bus configuration into a fresh temporary directory and starts dbus-daemon in the
    // foreground with --print-address=1, so the address comes back on a pipe. If the spawn fails,
    // the address stays empty, and SetUp asserts against that.
    explicit PrivateBus(bool any_user = false) {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather
        // than a string literal.
        char dir_template[] = "/tmp/welm-automation-XXXXXX";
        dir_ = mkdtemp(dir_template);
        const std::string config = dir_ + "/bus.conf";
        // A session-type bus on a Unix socket under /tmp with EXTERNAL authentication. Its default
        // policy lets any connection send, eavesdrop and own any name. The allow user="*" element
        // is added only when any_user is set, so without it only the daemon's own user may
        // connect.
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\">"
            << (any_user ? "<allow user=\"*\"/>" : "")
            << "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
               "eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        const std::string config_arg = "--config-file=" + config;
        // g_spawn takes non-const gchar pointers, hence the casts. G_SPAWN_SEARCH_PATH finds
        // dbus-daemon on PATH.
        gchar* argv[] = {const_cast<gchar*>("dbus-daemon"), const_cast<gchar*>("--nofork"),
                         const_cast<gchar*>(config_arg.c_str()),
                         const_cast<gchar*>("--print-address=1"), nullptr};
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                      &pid_, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << "cannot start dbus-daemon: " << error->message;
            g_error_free(error);
            return;
        }
        // Reads one byte at a time up to the first newline. The daemon prints its address only
        // once it listens, so by the time this returns, connections to it are accepted.
        std::string line;
        char c = 0;
        while (read(out, &c, 1) == 1 && c != '\n') line += c;
        close(out);
        address_ = line;
    }
    // SIGTERM and then waitpid, so the daemon is reaped before the next test starts its own. The
    // config file is removed before the directory because rmdir succeeds only on an empty
    // directory.
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        std::remove((dir_ + "/bus.conf").c_str());
        rmdir(dir_.c_str());
    }
    const std::string& address() const { return address_; }

  private:
    std::string dir_;
    std::string address_;
    // Stays 0 when no daemon was started, and the destructor then sends no signal.
    GPid pid_ = 0;
};

// Sets DBUS_SESSION_BUS_ADDRESS for its lifetime and then restores the earlier value, or unsets
// the variable when it had none. The service reads this variable to find the bus.
class ScopedSessionBus {
  public:
    explicit ScopedSessionBus(const std::string& address) {
        // The optional tells "unset" apart from "set to an empty string", so the destructor can
        // restore either case exactly.
        if (const char* old = g_getenv("DBUS_SESSION_BUS_ADDRESS")) saved_ = old;
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), TRUE);
    }
    ~ScopedSessionBus() {
        if (saved_) {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), TRUE);
        } else {
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

  private:
    std::optional<std::string> saved_;
};

// The payload's raw bytes as a string, with no decoding.
std::string text_of(const EncodedAction& encoded) {
    return {encoded.payload.begin(), encoded.payload.end()};
}

// "key=value" puts value under key; "refuse" is refused when applied; anything else does not
// decode.
welm_actions::Decoder put_decoder(std::string kind) {
    // The kind is captured by value so the returned decoder keeps it after this function returns.
    // It names the kind in decode errors, which is why the failure test expects `test.action` in
    // its message.
    return [kind](std::span<const std::uint8_t> payload)
               -> welm_actions::Result<std::unique_ptr<welm_actions::TypedAction>> {
        const std::string text(payload.begin(), payload.end());
        // Checked before the '=' search because "refuse" has no '='. Without this check it would
        // become a decode error instead of a refusing action.
        if (text == "refuse")
            return std::unique_ptr<welm_actions::TypedAction>(
                new PutAction(PutAction::refusing("not now")));
        // Splits at the first '=' only: "a=b=c" puts "b=c" under "a", and "=x" puts "x" under the
        // empty key.
        const auto eq = text.find('=');
        if (eq == std::string::npos)
            return welm::unexpected(
                ActionError::decode(kind, "expected key=value at line 1 column 1"));
        return std::unique_ptr<welm_actions::TypedAction>(
            new PutAction(text.substr(0, eq), text.substr(eq + 1)));
    };
}

// The handler ignores its arguments and always returns the same encoded payload. The type shows up
// as operation_type in the JSON: the View type used for "open" appears there as 2.
welm_actions::ActionSpec fixed_spec(std::string id, std::string label, std::uint8_t type,
                                    EncodedAction payload) {
    return welm_actions::ActionSpec(
        std::move(id), std::move(label), type,
        welm_actions::make_handler([payload](const welm_actions::ActionArgs&) { return payload; }));
}

// Gives three hits for any query, titled with the query and the index 0 to 2, and each addressed
// to the action "open" of resource test.thing:i. It never pages (query_page is empty) and never
// treats a cursor as current.
class FixedProvider final : public search::SearchProvider {
  public:
    std::string_view name() const override { return "Things"; }
    search::SearchStats stats() const override { return {}; }
    bool cursor_is_current(const search::SearchCursor&) const override { return false; }
    std::vector<search::SearchResult> search(std::string_view query) const override {
        return search_limited(query, 256);
    }
    std::vector<search::SearchResult> search_limited(std::string_view query,
                                                     std::size_t limit) const override {
        std::vector<search::SearchResult> hits;
        // Stops at three hits or at the limit, whichever comes first, so a Search with limit 2
        // gets "cup 0" and "cup 1".
        for (std::size_t i = 0; i < 3 && i < limit; ++i) {
            search::SearchResult hit(
                "Things", std::string(query) + " " + std::to_string(i),
                search::SearchResult::action_id({"test.thing:" + std::to_string(i), "open"}));
            hits.push_back(hit);
        }
        return hits;
    }
    search::SearchPage query_page(std::string_view, const std::optional<search::SearchCursor>&,
                                  std::size_t, std::size_t) const override {
        return {};
    }
    std::optional<welm_actions::Resource> result_resource(
        const welm_actions::door::ActionAddress&) const override {
        return std::nullopt;
    }
};

// 300 hits "cup 0".."cup 299" for any query, a page at a time; its cursors are current while
// `generation` stays 7.
class ManyProvider final : public search::SearchProvider {
  public:
    static constexpr std::size_t kHits = 300;
    std::string_view name() const override { return "Many"; }
    search::SearchStats stats() const override { return {}; }
    // Only the generation is compared. The paging test raises it to 8 to make an earlier cursor
    // stale.
    bool cursor_is_current(const search::SearchCursor& cursor) const override {
        return cursor.generation == generation;
    }
    std::vector<search::SearchResult> search(std::string_view query) const override {
        return search_limited(query, 256);
    }
    std::vector<search::SearchResult> search_limited(std::string_view query,
                                                     std::size_t limit) const override {
        // Asks for one page whose size equals the limit, so a single call gives up to `limit`
        // hits.
        return query_page(query, std::nullopt, limit, limit).hits;
    }
    search::SearchPage query_page(std::string_view query,
                                  const std::optional<search::SearchCursor>& cursor,
                                  std::size_t page_size, std::size_t limit) const override {
        search::SearchPage page;
        // A cursor resumes just past the last hit given (after_doc + 1). Its returned count
        // carries how many hits earlier pages gave, so the limit counts over all pages, not per
        // page.
        std::size_t at = cursor ? cursor->after_doc + 1 : 0;
        const std::size_t returned = cursor ? cursor->returned : 0;
        // Stops at the end of the hits, at a full page, or at the overall limit. With page_size
        // 128 and no cursor, this gives hits 0 to 127 and leaves at = 128.
        while (at < kHits && page.hits.size() < page_size && returned + page.hits.size() < limit) {
            search::SearchResult hit("Many", std::string(query) + " " + std::to_string(at),
                                     "many:" + std::to_string(at));
            hit.details = "{\"n\":" + std::to_string(at) + "}";
            page.hits.push_back(std::move(hit));
            ++at;
        }
        // A next cursor is made only when hits remain and this page gave some; it records the last
        // index given and the running total. Pages of 128 give {7,127,128}, then {7,255,256}. The
        // third page gives hits 256 to 299, which is 44 hits, and ends at 300 with no next.
        if (at < kHits && !page.hits.empty()) {
            page.next = search::SearchCursor{generation, at - 1, returned + page.hits.size()};
        }
        return page;
    }
    std::optional<welm_actions::Resource> result_resource(
        const welm_actions::door::ActionAddress&) const override {
        return std::nullopt;
    }
    // Public and mutable so a test can change it while the service holds cursors.
    std::uint64_t generation = 7;
};

// An application that takes "test.action" through a typed dispatch of its own (reporting its
// heads to the framework) and leaves "test.plain" to the framework.
class FakeApp final : public widget::Widget {
  public:
    // Nothing to sync, lay out, draw or handle.
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    // Builds the resource anew on each call, so root_resources and resource_at describe the same
    // thing. Its label holds a byte that is not valid UTF-8, to check how the JSON text carries
    // it. The actions are "open" (a View operation with a fixed payload), "rename" (a payload
    // built from its arguments) and "delete" (a fixed payload, marked destructive).
    welm_actions::Resource thing() const {
        welm_actions::ActionSpec rename(
            "rename", "Rename thing", 0, welm_actions::make_handler([](const welm_actions::ActionArgs& args) {
                const std::string text = "name=" + args.text("value").value_or("") + "/" +
                                         args.text("colour").value_or("");
                return EncodedAction{"test.action", {text.begin(), text.end()}};
            }));
        // The fields in order are name, type, label, placeholder, default, required and choices,
        // the same order the resource JSON prints them. "value" is required; "colour" is optional
        // and limited to red or blue.
        rename.params.push_back(
            {"value", welm_actions::ParamType::Text, "Name", "thing name…", std::nullopt, true, {}});
        rename.params.push_back({"colour", welm_actions::ParamType::Choice, "Colour", "", std::nullopt, false,
                                 {"red", "blue"}});
        return welm_actions::Resource("test.thing:1", "test.thing", "Thing \xff one")
            .with_action(fixed_spec("open", "Open thing", welm_actions::OperationType::View,
                                    {"test.op", {'o', 'p', 'e', 'n'}}))
            .with_action(std::move(rename))
            .with_action(fixed_spec("delete", "Delete thing", 0, {"test.action", {'d', '=', '1'}})
                             .destructive());
    }
    void root_resources(automerge_doc::Document&,
                        std::vector<welm_actions::Resource>& out) override {
        out.push_back(
            welm_actions::Resource("test.things", "test.things", "Things").with_child(thing()));
    }
    // Only test.thing:1 is known. Any other address returns false, which callers see as a
    // not_found error (test.thing:2 and test.thing:9 below).
    bool resource_at(automerge_doc::Document&, std::string_view address,
                     welm_actions::Resource& out) override {
        if (address != "test.thing:1") return false;
        out = thing();
        return true;
    }
    std::vector<std::string> operation_kinds() const override { return {"test.op"}; }
    // Counts every call, including the ones it does not handle. Another kind or type 0 returns an
    // empty outcome, which the service reports as not_handled. The payload "gone" fails with its
    // message.
    widget::OperationOutcome operation_outcome(const EncodedAction& operation, std::uint8_t type,
                                               automerge_doc::Document&,
                                               const welm_actions::ActionContext&) override {
        ++operations;
        if (operation.kind != "test.op" || type == 0) return {};
        if (text_of(operation) == "gone")
            return {widget::OperationResult::Kind::Failed, "thing no longer exists", {}};
        return {widget::OperationResult::Kind::Handled, {}, {}};
    }
    // FixedProvider always comes first. ManyProvider is added only after a test sets `many`, and
    // the paging test relies on this order.
    void search_provider(automerge_doc::Document&, std::vector<std::shared_ptr<search::SearchProvider>>& out) override {
        out.push_back(std::make_shared<FixedProvider>());
        if (many) out.push_back(many);
    }
    // Each call raises the counter and reports it, so a Changed signal shows which call supplied
    // its text.
    std::optional<std::string> take_document_changes(const automerge_doc::Document&) override {
        ++looks;
        return "{\"looks\":" + std::to_string(looks) + "}";
    }
    // Takes only test.action. Returning false for other kinds, such as test.plain, leaves the
    // dispatch to the framework, and those receipts carry a null context.
    bool dispatch_outside_action(const welm_actions::TypedAction& action,
                                 const EncodedAction& encoded, automerge_doc::Document& doc,
                                 OutsideDispatch& out) override {
        if (encoded.kind != "test.action") return false;
        // Every test.action payload is decoded by put_decoder into a PutAction, so the reference
        // cast holds for this kind.
        const auto& put = dynamic_cast<const PutAction&>(action);
        // Keys starting with "d" count as destructive: "doomed", and the "d" put by the delete
        // action.
        out.destructive = put.key().starts_with("d");
        out.context = welm_actions::ActionContext{
            "Put " + put.key(), welm_actions::ActionContext::Application{"test.app", "Test"},
            std::nullopt};
        // The refusal comes before any change to the document. Returning true with an error set
        // makes this error the call's answer: "Put doomed is destructive: confirm it".
        if (out.destructive && !out.destructive_confirmed) {
            out.error = ActionError::refused("Put " + put.key() + " is destructive: confirm it");
            return true;
        }
        // The heads are taken before dispatching so report_typed_action can give the before and
        // after heads that the receipt shows. When no "before" is given, nothing is reported.
        const std::optional<welm_actions::Heads> before = bound_dispatch::typed_action_before(doc);
        welm_actions::LocalTransport transport;
        const auto actor = doc.actor();
        // Dispatches through a local transport, under the document's own actor and the context
        // built above.
        auto receipt = welm_actions::executor::dispatch_by_with_context(
            doc, action, encoded, transport, {actor.begin(), actor.end()}, *out.context);
        if (!receipt) {
            out.error = receipt.error();
            return true;
        }
        if (before) bound_dispatch::report_typed_action(doc, *before, doc.heads());
        return true;
    }

    int operations = 0;
    int looks = 0;
    std::shared_ptr<ManyProvider> many;
};

// What call() makes of a reply: success with its text, or failure with the D-Bus error name and
// the bare message.
struct Reply {
    bool ok = false;
    std::string text;        // the reply's text, or the error's message
    std::string error_name;  // on failure
};

// Member order matters. bus_ is built before session_ reads its address, and is destroyed after
// session_ has restored the variable. service_ is made in SetUp, once the variable points at the
// private bus.
class AutomationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty address means dbus-daemon did not start or printed nothing.
        ASSERT_FALSE(bus_.address().empty());
        registry_.insert("test.action", put_decoder("test.action"));
        registry_.insert("test.plain", put_decoder("test.plain"));
        launch::ServiceSetup setup;
        setup.application_id = kAppId;
        setup.registry = &registry_;
        // Counts the service's requests for the loop to run. The pending-call test waits on this
        // count to know the service has received its call.
        setup.wake = [this] { ++wakes_; };
        service_ = std::make_unique<AutomationService>(setup);
        auto client = dbus::connect_bus(bus_.address());
        ASSERT_TRUE(client) << client.error();
        client_ = std::move(*client);
        // Wait until the service holds its name.
        for (int i = 0; i < 500 && !name_owned(); ++i) std::this_thread::sleep_for(10ms);
        // The service takes its name asynchronously, so SetUp polls for up to 5 seconds (500 tries
        // of 10 ms) before failing.
        ASSERT_TRUE(name_owned());
    }

    // Asks the bus driver synchronously whether anyone owns kAppId. A failed call counts as not
    // owned.
    bool name_owned() {
        GVariant* reply = g_dbus_connection_call_sync(
            client_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kAppId), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Calls `method` and serves the service like the frame loop does until the answer is in.
    Reply call(const char* method, GVariant* args) {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
            GError* error = nullptr;
        } pending;
        // An asynchronous call with a 20 second timeout. Its callback fills `pending`, which lives
        // on this frame while the loop below waits for `done`.
        g_dbus_connection_call(
            client_.get(), kAppId, "/so/welm/test", "so.welm.Automation", method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                p->reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &p->error);
                p->done = true;
            },
            &pending);
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        // The service answers only inside serve(), and the reply reaches this client only through
        // the default main context, so each turn pumps both. The 1 ms sleep keeps the loop from
        // spinning.
        while (!pending.done && std::chrono::steady_clock::now() < deadline) {
            if (service_) {
                // A fresh context is built each turn from the fixture's app, document and state.
                launch::ServiceContext context{app_, doc_, state_, Point{}, 1.0, false};
                service_->serve(context);
            }
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
        Reply out;
        if (pending.reply != nullptr) {
            out.ok = true;
            // A string reply gives its text. Any other type is printed in GVariant text form,
            // which is why the OperationKinds test expects "(['test.op'],)".
            if (g_variant_is_of_type(pending.reply, G_VARIANT_TYPE("(s)"))) {
                const char* text = nullptr;
                g_variant_get(pending.reply, "(&s)", &text);
                out.text = text;
            } else {
                gchar* printed = g_variant_print(pending.reply, FALSE);
                out.text = printed;
                g_free(printed);
            }
            g_variant_unref(pending.reply);
        } else if (pending.error != nullptr) {
            // The remote error name is kept apart, then stripped from the message so the text
            // holds only the service's own words.
            gchar* name = g_dbus_error_get_remote_error(pending.error);
            out.error_name = name != nullptr ? name : "";
            g_free(name);
            g_dbus_error_strip_remote_error(pending.error);
            out.text = pending.error->message;
            g_error_free(pending.error);
        }
        return out;
    }

    // The string stored under a root key. Gives nullopt when the key is absent or holds a
    // non-string value.
    std::optional<std::string> root_text(std::string_view key) {
        auto got = doc_.get(automerge_doc::ObjId::root(), key);
        if (!got || !*got) return std::nullopt;
        const auto* scalar = std::get_if<automerge_doc::Scalar>(&**got);
        const auto* text = scalar ? std::get_if<std::string>(scalar) : nullptr;
        return text ? std::optional<std::string>(*text) : std::nullopt;
    }

    PrivateBus bus_;
    ScopedSessionBus session_{bus_.address()};
    welm_actions::ActionRegistry registry_;
    std::atomic<int> wakes_{0};
    std::unique_ptr<AutomationService> service_;
    glib_handles::ObjectPtr<GDBusConnection> client_;
    FakeApp app_;
    automerge_doc::Document doc_ = automerge_doc::Document::create({});
    State state_{PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer(),
                 Theme::dark()};
};

// Pins the whole JSON form: key order, null and false values, the params array, and the payload as
// kind plus text. Read-only is true only for the View operation "open".
TEST_F(AutomationTest, ResourcesInTheirJsonForm) {
    // The raw string is split around the label so that the bytes the service sends for the label's
    // invalid byte can be spliced in exactly.
    const std::string thing =
        R"({"address":"test.thing:1","kind":"test.thing","label":"Thing )"
        "\xef\xbf\xbd"
        R"( one","actions":[)"
        R"({"id":"open","label":"Open thing","operation_type":2,"operation_kind":null,"destructive":false,)"
        R"("mutates_document":false,"read_only":true,"params":[],"payload":{"kind":"test.op","json":"open"}},)"
        R"({"id":"rename","label":"Rename thing","operation_type":0,"operation_kind":null,"destructive":false,)"
        R"("mutates_document":false,"read_only":false,"params":[{"name":"value","type":"text","label":"Name",)"
        R"("placeholder":"thing name…","default":null,"required":true},{"name":"colour","type":"choice",)"
        R"("label":"Colour","placeholder":"","default":null,"required":false,"choices":["red","blue"]}],)"
        R"("payload":null},)"
        R"({"id":"delete","label":"Delete thing","operation_type":0,"operation_kind":null,"destructive":true,)"
        R"("mutates_document":false,"read_only":false,"params":[],"payload":{"kind":"test.action","json":"d=1"}}],)"
        R"("children":[]})";
    const Reply roots = call("RootResources", nullptr);
    ASSERT_TRUE(roots.ok) << roots.text;
    EXPECT_EQ(
        roots.text,
        R"([{"address":"test.things","kind":"test.things","label":"Things","actions":[],"children":[)" +
            thing + "]}]");

    const Reply one = call("ResourceAt", g_variant_new("(s)", "test.thing:1"));
    ASSERT_TRUE(one.ok) << one.text;
    EXPECT_EQ(one.text, thing);

    // An address FakeApp does not know gives the not_found error name with a fixed text.
    const Reply none = call("ResourceAt", g_variant_new("(s)", "test.thing:2"));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.error_name, error::not_found);
    EXPECT_EQ(none.text, "no resource at this address");
}

// Three dispatch paths: one applied by FakeApp, one destructive applied by FakeApp once confirmed,
// and test.plain, which FakeApp declines and which therefore has no application context.
TEST_F(AutomationTest, DispatchReportsDestructiveFlagContextAndHeads) {
    struct Case {
        std::string kind;
        std::string payload;
        bool destructive;
        bool has_context;
    };
    const std::vector<Case> cases = {
        {"test.action", "greeting=hello", false, true},
        {"test.action", "doomed=yes", true, true},
        {"test.plain", "plain=yes", false, false},  // not the application's: the executor alone
    };
    for (const Case& c : cases) {
        const std::vector<automerge_doc::ChangeHash> before = doc_.heads();
        // A destructive action runs only when the call confirms it.
        const char* method = c.destructive ? "DispatchConfirmedAction" : "DispatchAction";
        // The payload is given as raw text, not JSON. "greeting=hello" puts "hello" under the root
        // key "greeting".
        const Reply reply = call(method, g_variant_new("(ss)", c.kind.c_str(), c.payload.c_str()));
        ASSERT_TRUE(reply.ok) << c.payload << ": " << reply.text;
        const std::string key = c.payload.substr(0, c.payload.find('='));
        EXPECT_EQ(root_text(key), c.payload.substr(c.payload.find('=') + 1));
        EXPECT_NE(reply.text.find("\"kind\":\"" + c.kind + "\""), std::string::npos) << reply.text;
        EXPECT_NE(reply.text.find(c.destructive ? "\"destructive\":true" : "\"destructive\":false"),
                  std::string::npos)
            << reply.text;
        // The context is null exactly when FakeApp did not dispatch the action.
        EXPECT_EQ(reply.text.find("\"context\":null") == std::string::npos, c.has_context)
            << reply.text;
        if (c.has_context) {
            EXPECT_NE(reply.text.find("\"label\":\"Put " + key + "\""), std::string::npos);
        }
        EXPECT_NE(reply.text.find("\"changed\":true"), std::string::npos) << reply.text;
        // The heads reported are the document's before and after.
        std::string after_hex;
        // A single local change on a linear history leaves one head. It is printed as two
        // lowercase hex digits per byte to match the receipt's "after" list.
        const std::vector<automerge_doc::ChangeHash> after = doc_.heads();
        ASSERT_EQ(after.size(), 1u);
        for (const std::uint8_t b : after[0]) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", b);
            after_hex += pair;
        }
        EXPECT_NE(reply.text.find("\"after\":[\"" + after_hex + "\"]"), std::string::npos)
            << reply.text;
        // Checks that each case really changed the document, so the heads test above is not
        // comparing unchanged heads.
        EXPECT_NE(before, doc_.heads());
    }
}

// Four failures, each from a different layer: decoding in put_decoder, a kind missing from the
// registry, the action's own refusal, and FakeApp's refusal of an unconfirmed destructive key.
// None may change the heads.
TEST_F(AutomationTest, DispatchFailuresAreErrorsWithTheirTextsAndChangeNothing) {
    struct Case {
        std::string kind;
        std::string payload;
        std::string name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"test.action", "no equals sign", error::decode,
         "could not decode action of type `test.action`: expected key=value at line 1 column 1"},
        {"test.nothing", "a=b", error::unknown_type, "unknown action type `test.nothing`"},
        {"test.action", "refuse", error::refused, "not now"},
        {"test.action", "doomed=yes", error::refused, "Put doomed is destructive: confirm it"},
    };
    for (const Case& c : cases) {
        const std::vector<automerge_doc::ChangeHash> before = doc_.heads();
        const Reply reply =
            call("DispatchAction", g_variant_new("(ss)", c.kind.c_str(), c.payload.c_str()));
        EXPECT_FALSE(reply.ok) << c.payload;
        EXPECT_EQ(reply.error_name, c.name);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(doc_.heads(), before) << c.payload;
    }
}

TEST_F(AutomationTest, RunActionFillsTheListedParameters) {
    const auto run = [&](const char* address, const char* action, const char* parameters) {
        return call("RunAction", g_variant_new("(sss)", address, action, parameters));
    };
    // The JSON escapes in the value arrive decoded, and the handler joins value and colour, giving
    // "Ann \"A\"/blue" under "name".
    const Reply renamed = run("test.thing:1", "rename", R"({"value":"Ann \"A\"","colour":"blue"})");
    ASSERT_TRUE(renamed.ok) << renamed.text;
    EXPECT_EQ(root_text("name"), "Ann \"A\"/blue");
    EXPECT_NE(renamed.text.find("\"changed\":true"), std::string::npos) << renamed.text;

    // An action that is an operation is performed with its own type.
    const int operations = app_.operations;
    // An empty parameters string is accepted for an action that takes no parameters.
    const Reply opened = run("test.thing:1", "open", "");
    ASSERT_TRUE(opened.ok) << opened.text;
    EXPECT_EQ(opened.text, R"({"outcome":"handled","reports":[]})");
    EXPECT_EQ(app_.operations, operations + 1);

    // The destructive action needs "confirm":true.
    const Reply refused = run("test.thing:1", "delete", "{}");
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error_name, error::refused);
    // The text names the action's label, "Delete thing", not FakeApp's "Put d", so this refusal is
    // made before the action reaches FakeApp.
    EXPECT_EQ(refused.text, "action refused: Delete thing is destructive: confirm it");
    EXPECT_EQ(root_text("d"), std::nullopt);
    // "confirm":true is accepted even though delete lists no parameters, and then the put goes
    // through.
    const Reply deleted = run("test.thing:1", "delete", R"({"confirm":true})");
    ASSERT_TRUE(deleted.ok) << deleted.text;
    EXPECT_EQ(root_text("d"), "1");
}

// One case per parameter rule. The texts list action ids in the resource's order and parameters in
// their declared order. Every case must leave the heads unchanged.
TEST_F(AutomationTest, RunActionRefusesBadParametersWithClearTextsAndChangesNothing) {
    struct Case {
        const char* address;
        const char* action;
        const char* parameters;
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"test.thing:9", "rename", "{}", error::not_found, "no resource at test.thing:9"},
        {"test.thing:1", "fly", "{}", error::not_found, "test.thing:1 has no action fly; it has open, rename, delete"},
        {"test.thing:1", "rename", "{}", error::invalid_parameters, "\"rename\" needs the parameter value"},
        {"test.thing:1", "rename", R"({"value":"a","size":"2"})", error::invalid_parameters,
         "\"rename\" has no parameter size; it takes value and colour"},
        {"test.thing:1", "rename", R"({"value":3})", error::invalid_parameters, "the parameter value must be a text"},
        {"test.thing:1", "rename", R"({"value":"a","colour":"green"})", error::invalid_parameters,
         "the parameter colour must be one of red, blue, not \"green\""},
        {"test.thing:1", "rename", R"({"value":"a","value":"b"})", error::invalid_parameters,
         "the parameter value is given twice"},
        {"test.thing:1", "rename", R"({"value":"a","confirm":"yes"})", error::invalid_parameters,
         "confirm must be true or false"},
        {"test.thing:1", "rename", R"(["value"])", error::invalid_parameters, "the parameters must be a JSON object"},
        {"test.thing:1", "open", R"({"value":"a"})", error::invalid_parameters,
         "\"open\" has no parameter value; it takes no parameters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        const std::vector<automerge_doc::ChangeHash> before = doc_.heads();
        const Reply reply = call("RunAction", g_variant_new("(sss)", c.address, c.action, c.parameters));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error_name, c.name);
        EXPECT_EQ(reply.text, c.text);
        EXPECT_EQ(doc_.heads(), before);
    }
    // Malformed JSON gives a fixed prefix followed by the parser's detail, which is not pinned
    // here.
    const Reply malformed = call("RunAction", g_variant_new("(sss)", "test.thing:1", "rename", R"({"value":)"));
    EXPECT_EQ(malformed.error_name, error::invalid_parameters);
    EXPECT_TRUE(malformed.text.starts_with("the parameters are not JSON: ")) << malformed.text;
}

TEST_F(AutomationTest, OperationsGiveTheirThreeAnswers) {
    // Type 2 is handled, type 0 is not handled because FakeApp returns an empty outcome, and
    // "gone" fails. All three reach operation_outcome, hence the count of 3.
    const Reply handled = call("PerformOperation", g_variant_new("(ssy)", "test.op", "open", 2));
    ASSERT_TRUE(handled.ok) << handled.text;
    EXPECT_EQ(handled.text, R"({"outcome":"handled","reports":[]})");
    const Reply not_handled =
        call("PerformOperation", g_variant_new("(ssy)", "test.op", "open", 0));
    ASSERT_TRUE(not_handled.ok) << not_handled.text;
    EXPECT_EQ(not_handled.text, R"({"outcome":"not_handled"})");
    const Reply failed = call("PerformOperation", g_variant_new("(ssy)", "test.op", "gone", 2));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error_name, error::operation_failed);
    EXPECT_EQ(failed.text, "thing no longer exists");
    EXPECT_EQ(app_.operations, 3);

    const Reply kinds = call("OperationKinds", nullptr);
    ASSERT_TRUE(kinds.ok);
    EXPECT_EQ(kinds.text, "(['test.op'],)");
}

TEST_F(AutomationTest, SearchAsksEveryProvider) {
    // Limit 2 cuts FixedProvider at two hits. Each hit's address object repeats the resource and
    // action of its action id.
    const Reply two = call("Search", g_variant_new("(su)", "cup", 2u));
    ASSERT_TRUE(two.ok) << two.text;
    EXPECT_EQ(
        two.text,
        R"([{"provider":"Things","section":"Things","title":"cup 0","subtitle":null,"detail":null,)"
        R"("id":"\u0001action\u001ftest.thing:0\u001fopen","address":{"resource":"test.thing:0","action":"open"},)"
        R"("score":0,"icon":null},)"
        R"({"provider":"Things","section":"Things","title":"cup 1","subtitle":null,"detail":null,)"
        R"("id":"\u0001action\u001ftest.thing:1\u001fopen","address":{"resource":"test.thing:1","action":"open"},)"
        R"("score":0,"icon":null}])");
    // With limit 0 the reply still reaches the third hit, "cup 2".
    const Reply all = call("Search", g_variant_new("(su)", "cup", 0u));
    ASSERT_TRUE(all.ok);
    EXPECT_NE(all.text.find("cup 2"), std::string::npos);
}

// Pages walk every hit of every provider, past any count, with the application's details.
TEST_F(AutomationTest, SearchPagesReachEveryHit) {
    // Set before the first call, so search_provider includes the provider from the first page on.
    app_.many = std::make_shared<ManyProvider>();
    std::vector<std::string> titles;
    std::string cursor;
    int pages = 0;
    for (; pages < 10; ++pages) {
        // Starts with an empty cursor and a page size of 128, following each "next" until it is
        // null.
        const Reply page = call("SearchPage", g_variant_new("(ssu)", "cup", cursor.c_str(), 128u));
        ASSERT_TRUE(page.ok) << page.text;
        // "next" is the reply's last field, so titles are collected only before it.
        const std::size_t next_at = page.text.rfind(R"(,"next":)");
        ASSERT_NE(next_at, std::string::npos) << page.text;
        for (std::size_t at = page.text.find(R"("title":")"); at < next_at;
             at = page.text.find(R"("title":")", at + 1)) {
            // 9 is the length of "title":" including its quotes, colon and opening quote.
            const std::size_t start = at + 9;
            titles.push_back(page.text.substr(start, page.text.find('"', start) - start));
        }
        // 8 is the length of ,"next": and the extra 1 drops the closing brace. What remains is
        // either null or a quoted cursor.
        const std::string next = page.text.substr(next_at + 8, page.text.size() - next_at - 9);
        if (next == "null") break;
        ASSERT_EQ(next.front(), '"');
        cursor = next.substr(1, next.size() - 2);
    }
    // The first provider pages nothing; the second gives 128 + 128 + 44.
    EXPECT_EQ(pages + 1, 3);
    ASSERT_EQ(titles.size(), ManyProvider::kHits);
    EXPECT_EQ(titles.front(), "cup 0");
    EXPECT_EQ(titles.back(), "cup 299");

    const Reply first = call("SearchPage", g_variant_new("(ssu)", "cup", "1", 1u));
    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(first.text,
              R"({"hits":[{"provider":"Many","section":"Many","title":"cup 0","subtitle":null,)"
              R"("detail":null,"id":"many:0","address":null,"score":0,"icon":null,"details":{"n":0}}],)"
              R"("next":"1.7.0.1"})");
    // With generation 8, cursor_is_current fails for the old cursor, and the service answers
    // not_found.
    app_.many->generation = 8;  // the chat changed
    const Reply stale = call("SearchPage", g_variant_new("(ssu)", "cup", "1.7.0.1", 1u));
    EXPECT_FALSE(stale.ok);
    EXPECT_EQ(stale.error_name, error::not_found);
    EXPECT_EQ(stale.text, "the chat changed since this cursor was given: search again");
    // Malformed cursors: a letter, a trailing dot, three or five parts, an empty part, a trailing
    // space and a sign. Each is answered not_found.
    for (const char* bad : {"x", "1.", "1.7.0", "1.7.0.1.2", "1..0.1", "1.7.0.1 ", "-1"}) {
        const Reply refused = call("SearchPage", g_variant_new("(ssu)", "cup", bad, 1u));
        EXPECT_EQ(refused.error_name, error::not_found) << bad;
    }
}

// Each change of the document is signalled with its heads and what the application says it
// touched; changes closer together than the interval wait, and come in one later signal.
TEST_F(AutomationTest, ChangesAreSignalledAtMostAFewTimesASecond) {
    std::vector<std::string> signals;
    // Subscribes only to Changed signals sent by kAppId on the automation interface and path,
    // collecting their string argument.
    const guint subscription = g_dbus_connection_signal_subscribe(
        client_.get(), kAppId, "so.welm.Automation", "Changed", "/so/welm/test", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            const char* text = nullptr;
            g_variant_get(parameters, "(&s)", &text);
            static_cast<std::vector<std::string>*>(data)->push_back(text);
        },
        &signals, nullptr);
    // This connection sends the subscription's match rule before the call, so a completed round
    // trip means the bus has the rule before any Changed signal is emitted.
    ASSERT_TRUE(call("OperationKinds", nullptr).ok);  // the match rule is in place
    launch::ServiceContext context{app_, doc_, state_, Point{}, 1.0, false};
    // Builds the expected start of a signal: the current heads as hex strings, then a comma. The
    // signal ends with FakeApp's looks text without its opening brace.
    const auto heads_json = [&] {
        std::string out = R"({"heads":[)";
        bool first = true;
        for (const auto& hash : doc_.heads()) {
            if (!first) out += ',';
            first = false;
            out += '"';
            for (const std::uint8_t b : hash) {
                char pair[3];
                std::snprintf(pair, sizeof pair, "%02x", b);
                out += pair;
            }
            out += '"';
        }
        return out + "],";
    };
    // Pumps serve() and the main context for up to 5 seconds, until `count` signals are in.
    const auto wait_for = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (signals.size() < count && std::chrono::steady_clock::now() < deadline) {
            service_->serve(context);
            g_main_context_iteration(nullptr, FALSE);
            std::this_thread::sleep_for(1ms);
        }
    };

    // The first change is signalled with the text taken at its after_frame. The second change
    // follows within the interval and is held back.
    ASSERT_TRUE(doc_.put(automerge_doc::ObjId::root(), "k", std::string("1")));
    service_->after_frame(context);
    // Read right after the first after_frame: the first signal must carry this count, showing the
    // text was taken then and not when the signal was sent.
    const int looks_after_first = app_.looks;
    const std::string first_heads = heads_json();
    ASSERT_TRUE(doc_.put(automerge_doc::ObjId::root(), "k", std::string("2")));
    service_->after_frame(context);
    wait_for(1);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0], first_heads + R"("looks":)" + std::to_string(looks_after_first) + "}");

    // Changes 2, 3 and 4 come in one later signal that carries the heads and looks value current
    // when it is sent.
    const auto second = std::chrono::steady_clock::now();
    ASSERT_TRUE(doc_.put(automerge_doc::ObjId::root(), "k", std::string("3")));
    service_->after_frame(context);
    ASSERT_TRUE(doc_.put(automerge_doc::ObjId::root(), "k", std::string("4")));
    service_->after_frame(context);
    wait_for(2);
    ASSERT_EQ(signals.size(), 2u);
    // The held signal comes at least 200 ms after this point.
    EXPECT_GE(std::chrono::steady_clock::now() - second, 200ms);
    EXPECT_EQ(signals[1], heads_json() + R"("looks":)" + std::to_string(app_.looks) + "}");
    // Nothing further changed: nothing further is said.
    for (int i = 0; i < 50; ++i) {
        service_->serve(context);
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(10ms);
    }
    // Pumping for about half a second with no further change adds no signal.
    EXPECT_EQ(signals.size(), 2u);
    g_dbus_connection_signal_unsubscribe(client_.get(), subscription);
}

TEST_F(AutomationTest, RefusesArgumentsOverOneMebibyte) {
    // "big=" is 4 bytes, so this payload is exactly kMaxArgumentBytes long and still accepted. One
    // more byte is refused with too_large and no change.
    std::string payload = "big=" + std::string(kMaxArgumentBytes - 4, 'x');
    const Reply fits =
        call("DispatchAction", g_variant_new("(ss)", "test.action", payload.c_str()));
    EXPECT_TRUE(fits.ok) << fits.text;
    payload += "x";
    const auto before = doc_.heads();
    const Reply over =
        call("DispatchAction", g_variant_new("(ss)", "test.action", payload.c_str()));
    EXPECT_FALSE(over.ok);
    EXPECT_EQ(over.error_name, error::too_large);
    EXPECT_EQ(doc_.heads(), before);
    const Reply query =
        call("Search", g_variant_new("(su)", std::string(kMaxArgumentBytes + 1, 'q').c_str(), 0u));
    EXPECT_EQ(query.error_name, error::too_large);
}

TEST_F(AutomationTest, CallsLeftWhenTheWindowClosesAreAnswered) {
    // Nobody serves: the service goes away with the call pending.
    struct Pending {
        bool done = false;
        std::string error;
    } pending;
    // Sent while nobody calls serve(), so the call stays pending inside the service.
    g_dbus_connection_call(
        client_.get(), kAppId, "/so/welm/test", "so.welm.Automation", "OperationKinds", nullptr,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* p = static_cast<Pending*>(data);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply != nullptr) g_variant_unref(reply);
            if (error != nullptr) {
                g_dbus_error_strip_remote_error(error);
                p->error = error->message;
                g_error_free(error);
            }
            p->done = true;
        },
        &pending);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waiting for a wake shows the call has reached the service before it is destroyed. The same
    // deadline bounds both waits.
    while (wakes_ == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(wakes_, 0);
    // Destroying the service must answer the pending call with an error instead of leaving it to
    // time out.
    service_.reset();
    while (!pending.done && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(pending.error, "the window has closed");
}

// A second start of the program finds the window through the desktop's single-instance
// interface, and only when the name's owner is the process that holds its data directory.
TEST_F(AutomationTest, ASecondStartShowsTheWindowOfTheDirectorysHolderOnly) {
    // Counts how often the service asks the window to show itself.
    int presented = 0;
    const auto present_from = [&](pid_t pid) {
        welm::Expected<void, std::string> answer = welm::unexpected(std::string("not called"));
        std::atomic<bool> done{false};
        // present_running blocks until it gets an answer, so it runs on its own thread while this
        // thread serves the service.
        std::thread second([&] {
            answer = present_running(kAppId, pid);
            done = true;
        });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            launch::ServiceContext context{app_, doc_, state_, Point{}, 1.0, false};
            context.present = [&] { ++presented; };
            service_->serve(context);
            std::this_thread::sleep_for(1ms);
        }
        second.join();
        return answer;
    };
    // This process owns the name, so the window is shown once.
    auto shown = present_from(::getpid());
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(presented, 1);

    // A pid other than the owner's is refused without showing anything, and the error names the
    // real owner's pid.
    auto elsewhere = present_from(::getpid() + 1);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), std::string(kAppId) + " on the session bus is another process (" +
                                     std::to_string(::getpid()) + ")");
    EXPECT_EQ(presented, 1);

    // A name that no process owns on the bus.
    auto unserved = present_running("so.welm.nobody", ::getpid());
    ASSERT_FALSE(unserved);
    EXPECT_EQ(unserved.error(), "it does not serve so.welm.nobody on the session bus");

    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string saved = address ? address : "";
    // The variable is restored before the assertions, so a failing assertion cannot leave it unset
    // for later tests.
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    auto no_bus = present_running(kAppId, ::getpid());
    g_setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), TRUE);
    ASSERT_FALSE(no_bus);
    EXPECT_EQ(no_bus.error(), "there is no session bus");
}

TEST(Automation, OtherUsersAreRefused) {
    // Switching to another user needs root. The bus admits any user, so the refusal must come from
    // the service and not from the bus policy.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to call as another user";
    PrivateBus bus(/*any_user=*/true);
    ScopedSessionBus session(bus.address());
    launch::ServiceSetup setup;
    setup.application_id = kAppId;
    AutomationService service(setup);
    // Runs gdbus under a different user and group id with no supplementary groups, with stderr
    // merged into the output.
    const std::string command =
        "setpriv --reuid=65534 --regid=65534 --clear-groups gdbus call --address '" +
        bus.address() + "' --dest " + kAppId +
        " --object-path /so/welm/test --method so.welm.Automation.OperationKinds 2>&1";
    std::string output;
    for (int attempt = 0; attempt < 100; ++attempt) {
        output.clear();
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char buffer[512];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
        pclose(pipe);
        // Retries, up to 100 times at 50 ms apart, while the name has no owner yet.
        if (output.find("ServiceUnknown") == std::string::npos) break;  // the name is not owned yet
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(output.find("org.freedesktop.DBus.Error.AccessDenied"), std::string::npos) << output;
    EXPECT_NE(output.find("only the session's own user"), std::string::npos) << output;
}

// With the variable unset, serve() returns false and the wake callback is never called, not even
// while the service is destroyed at the end of the block.
TEST(Automation, OffWithoutASessionBus) {
    const char* old = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
    launch::ServiceSetup setup;
    setup.application_id = kAppId;
    bool woken = false;
    setup.wake = [&] { woken = true; };
    {
        AutomationService service(setup);
        FakeApp app;
        automerge_doc::Document doc = automerge_doc::Document::create({});
        State state{PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer(),
                    Theme::dark()};
        launch::ServiceContext context{app, doc, state, Point{}, 1.0, false};
        EXPECT_FALSE(service.serve(context));
    }
    EXPECT_FALSE(woken);
    // The variable is put back only if it was set before this test.
    if (saved) g_setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), TRUE);
}

}  // namespace
}  // namespace welm_ui::automation
