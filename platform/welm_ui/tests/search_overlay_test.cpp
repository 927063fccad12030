// The search overlay without a window: keys, pointer, the query thread, picking a result through
// the application's operation outcome, drawing and the access nodes.
#include "welm_ui/search_overlay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <thread>

#include "automerge_doc/document.h"
#include "welm_actions/resource.h"
#include "welm_ui/frame_access.h"
#include "welm_ui/offscreen.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"

namespace {

using namespace welm_ui;
using namespace welm_ui::search;
using welm_actions::door::ActionAddress;

// A provider over a catalog of (key, title, search text) entries; each result opens with a View
// operation whose payload is its key. `delay` makes every query slow.
class FakeProvider : public SearchProvider {
  public:
    // Fills the catalog's index directly while holding its lock. Each entry takes the next doc
    // number, and its normalized text is split into grams and tokens. The doc number is then added
    // to the posting list of each gram and token, so that query_page can find the entry.
    explicit FakeProvider(std::vector<std::array<std::string, 3>> entries) : catalog_("Fake") {
        const std::unique_lock lock(catalog_.shared().lock);
        SearchIndex& index = catalog_.shared().index;
        for (const auto& [key, title, text] : entries) {
            SearchEntry entry;
            entry.doc = index.next_doc++;
            entry.key = key;
            entry.normalized = normalize_search_text(text);
            entry.grams = index_grams(entry.normalized);
            entry.tokens = index_tokens(entry.normalized);
            entry.result =
                SearchResult("Things", title, SearchResult::action_id(ActionAddress{key, "open"}));
            entry.result.subtitle = "sub " + key;
            // The posting lists map each gram or token to the set of doc numbers containing it, so
            // a doc appears once per list even if a gram repeats.
            for (const auto& g : entry.grams) index.gram_postings[g].insert(entry.doc);
            for (const auto& t : entry.tokens) index.token_postings[t].insert(entry.doc);
            index.keys_by_doc[entry.doc] = key;
            index.entries[key] = entry;
            ++index.generation;
        }
    }
    std::string_view name() const override { return "Fake"; }
    SearchStats stats() const override { return catalog_.stats(); }
    bool cursor_is_current(const SearchCursor& c) const override {
        return catalog_.cursor_is_current(c);
    }
    // Goes through search_limited with the same 256 cap, so every search counts as a query and
    // waits the delay.
    std::vector<SearchResult> search(std::string_view q) const override {
        return search_limited(q, 256);
    }
    std::vector<SearchResult> search_limited(std::string_view q, std::size_t limit) const override {
        // Incremented on every call, including calls for keystrokes that were later superseded. It
        // is atomic and mutable because it is changed inside a const method that the slow-query
        // test drives from the query thread.
        ++queries;
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        // With no cursor and a page size of 256 this is the first page, cut down to limit.
        return catalog_.query_page(q, std::nullopt, 256, limit).hits;
    }
    SearchPage query_page(std::string_view q, const std::optional<SearchCursor>& c, std::size_t p,
                          std::size_t l) const override {
        return catalog_.query_page(q, c, p, l);
    }
    std::optional<welm_actions::Resource> result_resource(
        const ActionAddress& address) const override {
        // A key placed in gone yields no resource. The overlay then reports the result as no
        // longer available without calling the application.
        if (gone.count(address.resource) != 0) return std::nullopt;
        const std::string key = address.resource;
        // Each resource carries a single "open" View action. Its handler encodes "test.operation"
        // with the key's bytes as the payload, which FakeApp turns back into the key.
        return welm_actions::Resource(key, "thing", key)
            .with_action(welm_actions::ActionSpec(
                "open", "Open", welm_actions::OperationType::View,
                welm_actions::make_handler([key](const welm_actions::ActionArgs&) {
                    return welm_actions::EncodedAction{
                        "test.operation", std::vector<std::uint8_t>(key.begin(), key.end())};
                })));
    }

    std::chrono::milliseconds delay{0};
    std::set<std::string> gone;
    mutable std::atomic<int> queries{0};

  private:
    SearchCatalog catalog_;
};

// The application: answers operation requests by the payload's key.
class FakeApp : public widget::Widget {
  public:
    // Nothing to sync, lay out, draw or handle.
    void sync(automerge_doc::Document&) override {}
    std::optional<NodeId> build_layout(LayoutTree&, NodeMap&) override { return std::nullopt; }
    void apply_layout(const LayoutTree&, NodeId, Point) override {}
    void draw(State&, Painter&) override {}
    void handle_event(const Event&, const EventContext&, automerge_doc::Document&, bool&, double,
                      const LayoutContext&) override {}
    // Records each operation as kind, key and type. It answers from answers by key, and anything
    // not listed there is Handled. In these tests the View action arrives as type 2.
    widget::OperationOutcome operation_outcome_without_context(
        const welm_actions::EncodedAction& op, std::uint8_t type,
        automerge_doc::Document&) override {
        const std::string key(op.payload.begin(), op.payload.end());
        performed.push_back(op.kind + " " + key + " type " + std::to_string(type));
        if (const auto it = answers.find(key); it != answers.end()) return it->second;
        return {widget::OperationResult::Kind::Handled, {}, {}};
    }
    bool perform_semantic_action(std::string_view id, const a11y::SemanticRequest&,
                                 automerge_doc::Document&) override {
        // Records the id and claims it, so ids that are not the overlay's are shown to have
        // reached the application.
        app_actions.emplace_back(id);
        return true;
    }
    std::map<std::string, widget::OperationOutcome> answers;
    std::vector<std::string> performed;
    std::vector<std::string> app_actions;
};

// "kernel" appears in the text of ch:kernel and msg:1, so typing it lists exactly those two.
// "design-crit" matches only the channel, and "Ann Lee" is the person, though "Ann" also occurs in
// msg:1.
std::shared_ptr<FakeProvider> demo_provider() {
    return std::make_shared<FakeProvider>(std::vector<std::array<std::string, 3>>{
        {"ws:acme", "Acme Design", "Acme Design"},
        {"ch:crit", "#design-crit", "design-crit Share work Acme Design"},
        {"ch:kernel", "#kernel", "kernel bootc Welm Core"},
        {"msg:1", "the kernel builds again", "Ann the kernel builds again"},
        {"p:ann", "Ann Lee", "Ann Lee u_ann"},
    });
}

class OverlayTest : public ::testing::Test {
  protected:
    // Every test starts with the overlay open over this one provider.
    void SetUp() override { overlay.open({provider}); }

    // Hands over the app and document, so Enter, clicks and semantic actions can reach the
    // operation outcome. The result is whether the overlay took the event.
    bool send(const Event& e, std::uint32_t mods = 0) {
        return overlay.handle_event(e, {mods, 0}, 1.0, app, doc);
    }
    // Types `text` and waits for its results (a loaded machine may take longer than a frame).
    void type(std::string_view text) {
        // Sends each character as its own key event, so every keystroke starts its own query.
        for (char c : text) send(KeyEvent{std::string(1, c), false});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // poll takes in finished query results. The loop stops once the overlay is settled, or
        // after ten seconds so that a stuck query fails the test instead of hanging it.
        while (!overlay.settled() && std::chrono::steady_clock::now() < deadline) {
            overlay.poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    bool key(NamedKey k) { return send(KeyEvent{k, false}); }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const OverlayRow& r : overlay.rows()) out.push_back(r.result.title);
        return out;
    }
    // Lays the overlay out (and paints it) into a 1280 x 800 window.
    void draw(Theme theme = Theme::dark(), float text_scale = 1.0f) {
        renderer.set_text_scale(text_scale);
        Scene scene;
        DrawContext context;
        Painter painter{scene, Transform::identity(), renderer, theme, context};
        // The pointer and access tests call this first, so that panel_rect and row_rect reflect a
        // layout in the 1280 x 800 window.
        overlay.draw(painter, Rect{0, 0, 1280, 800});
    }
    void click(Point p) {
        // Moves to p before the button events, so the press and release land where the overlay
        // believes the pointer is.
        send(PointerMoveEvent{p});
        send(PointerButtonEvent{0, false});
        send(PointerButtonEvent{0, true});
    }
    // For a row from left 100 to right 300 and top 40 to bottom 60, this gives the point 200, 50.
    static Point centre(const Rect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    std::atomic<int> wakes{0};
    // wakes is declared before overlay, so it is constructed first and destroyed last. A wake from
    // the query thread therefore still finds the counter alive until the overlay has gone.
    SearchOverlay overlay{[this] { ++wakes; }};
    std::shared_ptr<FakeProvider> provider = demo_provider();
    FakeApp app;
    automerge_doc::Document doc = automerge_doc::Document::create();
    TextRenderer renderer;
};

// Only Ctrl+K and Ctrl+Shift+F open the overlay. The same letter with the event's flag set,
// without Control, or with Alt added does not, and neither does another letter, Enter or a pointer
// button.
TEST(SearchOverlayKeys, CtrlKAndCtrlFOpen) {
    const struct {
        Event event;
        std::uint32_t mods;
        bool opens;
    } cases[] = {
        {KeyEvent{std::string("k"), false}, modifiers::control, true},
        {KeyEvent{std::string("F"), false}, modifiers::control | modifiers::shift, true},
        {KeyEvent{std::string("k"), true}, modifiers::control, false},
        {KeyEvent{std::string("k"), false}, 0, false},
        {KeyEvent{std::string("k"), false}, modifiers::control | modifiers::alt, false},
        {KeyEvent{std::string("q"), false}, modifiers::control, false},
        {KeyEvent{NamedKey::Enter, false}, modifiers::control, false},
        {PointerButtonEvent{0, false}, modifiers::control, false},
    };
    // opens is static, so these checks need no overlay at all.
    for (const auto& c : cases) EXPECT_EQ(SearchOverlay::opens(c.event, {c.mods, 0}), c.opens);
}

TEST_F(OverlayTest, TypingListsResultsBestFirstAndEnterOpensTheChosenOne) {
    type("kernel");
    EXPECT_EQ(overlay.query(), "kernel");
    EXPECT_TRUE(overlay.settled());
    // Both entries mentioning kernel are listed, the channel first, and the choice starts on the
    // top row.
    EXPECT_EQ(titles(), (std::vector<std::string>{"#kernel", "the kernel builds again"}));
    EXPECT_EQ(overlay.selected(), 0u);

    // The arrows move the choice and stop at the ends.
    key(NamedKey::ArrowDown);
    // The second ArrowDown is already on the last of the two rows, so the choice stays at 1.
    key(NamedKey::ArrowDown);
    EXPECT_EQ(overlay.selected(), 1u);
    key(NamedKey::ArrowUp);
    key(NamedKey::ArrowUp);
    EXPECT_EQ(overlay.selected(), 0u);

    // Enter is taken and sends ch:kernel's operation, and the Handled answer closes the overlay.
    EXPECT_TRUE(key(NamedKey::Enter));
    EXPECT_EQ(app.performed, (std::vector<std::string>{"test.operation ch:kernel type 2"}));
    EXPECT_FALSE(overlay.is_open());
    // Closed, it takes nothing.
    EXPECT_FALSE(key(NamedKey::Enter));
}

TEST_F(OverlayTest, NamesWrittenWithHashOrAtAreFound) {
    type("#design");
    ASSERT_FALSE(titles().empty());
    EXPECT_EQ(titles()[0], "#design-crit");
    // Seven backspaces remove the seven characters of "#design", leaving the query empty before
    // "@ann" is typed.
    for (int i = 0; i < 7; ++i) send(KeyEvent{NamedKey::Backspace, false});
    type("@ann");
    ASSERT_FALSE(titles().empty());
    EXPECT_EQ(titles()[0], "Ann Lee");
    // Clearing the text clears the list.
    for (int i = 0; i < 4; ++i) send(KeyEvent{NamedKey::Backspace, false});
    EXPECT_TRUE(titles().empty());
    EXPECT_EQ(overlay.selected(), std::nullopt);
}

TEST_F(OverlayTest, AnAnswerOtherThanHandledStaysInTheOverlay) {
    // A Failed answer shows the application's own text, while NotHandled shows the overlay's fixed
    // message.
    app.answers["ch:kernel"] = {
        widget::OperationResult::Kind::Failed, "conversation no longer exists", {}};
    app.answers["msg:1"] = {widget::OperationResult::Kind::NotHandled, {}, {}};
    type("kernel");
    key(NamedKey::Enter);
    EXPECT_TRUE(overlay.is_open());
    EXPECT_EQ(overlay.status(), "conversation no longer exists");
    key(NamedKey::ArrowDown);
    key(NamedKey::Enter);
    EXPECT_EQ(overlay.status(), "This result cannot be opened");
    // A result whose entity is gone is not sent to the application.
    provider->gone.insert("ch:kernel");
    key(NamedKey::ArrowUp);
    key(NamedKey::Enter);
    EXPECT_EQ(overlay.status(), "This result is no longer available");
    // Only the first two Enters reached the application, because the result marked gone was
    // stopped before it.
    EXPECT_EQ(app.performed.size(), 2u);
    // Typing again clears the note; Escape closes.
    type("s");
    EXPECT_EQ(overlay.status(), std::nullopt);
    EXPECT_TRUE(key(NamedKey::Escape));
    EXPECT_FALSE(overlay.is_open());
    // Window events are never the overlay's.
    overlay.open({provider});
    EXPECT_FALSE(send(ResizeEvent{{800, 600}}));
    EXPECT_FALSE(send(CloseEvent{}));
}

TEST_F(OverlayTest, ASlowQueryRunsOffTheUiThreadAndTheNewestWins) {
    // At 150 ms per query, six keystrokes that each waited would take 900 ms, well past the 450 ms
    // bound below.
    provider->delay = std::chrono::milliseconds(150);
    const auto started = std::chrono::steady_clock::now();
    for (char c : std::string_view("kernel")) send(KeyEvent{std::string(1, c), false});
    // Each keystroke waits only a few milliseconds for its query.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150 * 3));
    EXPECT_FALSE(overlay.settled());
    EXPECT_TRUE(titles().empty());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits until poll returns true, or gives up after ten seconds.
    while (!overlay.poll() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(overlay.settled());
    EXPECT_EQ(titles(), (std::vector<std::string>{"#kernel", "the kernel builds again"}));
    EXPECT_GE(wakes.load(), 1);
    // Superseded keystrokes did not all run.
    EXPECT_LT(provider->queries.load(), 6);

    // Enter typed before the results of the last keystroke are there waits for them.
    key(NamedKey::Backspace);
    send(KeyEvent{std::string("l"), false});
    EXPECT_FALSE(overlay.settled());
    // Enter arrives before those results and waits for them, then opens the top row, ch:kernel.
    key(NamedKey::Enter);
    EXPECT_EQ(app.performed, (std::vector<std::string>{"test.operation ch:kernel type 2"}));
}

TEST_F(OverlayTest, ThePointerChoosesAndOpensAndAClickBesideThePanelCloses) {
    type("kernel");
    draw();
    // Row 1 must have an area from the draw above before the pointer can aim at it.
    ASSERT_FALSE(overlay.row_rect(1).is_empty());
    // Hovering over a row is enough to select it.
    send(PointerMoveEvent{centre(overlay.row_rect(1))});
    EXPECT_EQ(overlay.selected(), 1u);
    click(centre(overlay.row_rect(1)));
    EXPECT_EQ(app.performed, (std::vector<std::string>{"test.operation msg:1 type 2"}));
    EXPECT_FALSE(overlay.is_open());

    overlay.open({provider});
    type("kernel");
    draw();
    // A click inside the panel but on no row neither closes the overlay nor opens anything.
    click(Point{overlay.panel_rect().left + 4,
                overlay.panel_rect().top + 4});  // in the panel, on no row

    EXPECT_TRUE(overlay.is_open());
    // This point near the window's bottom-left corner lies outside the panel, so the click closes
    // the overlay without performing anything; performed still holds only msg:1.
    click(Point{5, 790});
    EXPECT_FALSE(overlay.is_open());
    EXPECT_EQ(app.performed.size(), 1u);
}

TEST_F(OverlayTest, DrawsWithTheThemeAndGrowsWithTheTextScale) {
    type("kernel");
    for (const Theme& theme : {Theme::dark(), Theme::light(), Theme::high_contrast()}) {
        renderer.set_text_scale(1.0f);
        Scene scene;
        DrawContext context;
        Painter painter{scene, Transform::identity(), renderer, theme, context};
        overlay.draw(painter, Rect{0, 0, 1280, 800});
        OffscreenRenderer out(1280, 800);
        ASSERT_TRUE(out.render_resilient(scene, Transform::identity()));
        // Just inside the panel's right edge, between the field and the rows: the popup surface.
        const Rect panel = overlay.panel_rect();
        // Samples 4 px in from the panel's right edge and 60 px below its top, which the comment
        // above places on the popup surface.
        const std::uint32_t p = out.argb_at(static_cast<std::uint32_t>(panel.right - 4),
                                            static_cast<std::uint32_t>(panel.top + 60));
        // Maps a 0 to 1 channel onto 0 to 255, so for example 0.5 becomes lround(127.5), which is
        // 128.
        const auto channel = [](float v) { return static_cast<int>(std::lround(v * 255)); };
        // Only red and blue are compared, each within 2, which allows for rounding in the
        // offscreen render.
        EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), channel(theme.popup_surface.r), 2);
        EXPECT_NEAR(static_cast<int>(p & 0xFF), channel(theme.popup_surface.b), 2);
    }
    draw(Theme::dark(), 1.0f);
    const Rect normal = overlay.panel_rect();
    draw(Theme::dark(), 1.5f);
    const Rect large = overlay.panel_rect();
    // A text scale of 1.5 widens the panel by 1.5 within a pixel. The height must grow by more
    // than 1.4 times.
    EXPECT_NEAR(large.width(), normal.width() * 1.5, 1.0);
    EXPECT_GT(large.height(), normal.height() * 1.4);
    // A narrow window keeps the panel inside.
    renderer.set_text_scale(1.0f);
    Scene scene;
    DrawContext context;
    const Theme theme = Theme::dark();
    Painter painter{scene, Transform::identity(), renderer, theme, context};
    // In a 300 x 200 window the panel is clamped so both its edges stay inside.
    overlay.draw(painter, Rect{0, 0, 300, 200});
    EXPECT_LE(overlay.panel_rect().right, 300.0);
    EXPECT_GE(overlay.panel_rect().left, 0.0);
}

TEST_F(OverlayTest, TheFrameTreeCarriesTheOverlayAndRoutesItsActions) {
    const State state(PresenceCtx::empty(), PermissionContext::permissive(), TextRenderer());
    type("kernel");
    draw();
    // Passing the overlay adds its dialog to the frame tree. The dialog holds the focused query
    // field and the result list, with the chosen row marked selected.
    const a11y::AccessNode root = frame_access_tree(app, state, &overlay);
    ASSERT_EQ(root.children.size(), 1u);
    const a11y::AccessNode& dialog = root.children[0];
    EXPECT_EQ(dialog.role, a11y::role::dialog);
    ASSERT_EQ(dialog.children.size(), 2u);
    const a11y::AccessNode& field = dialog.children[0];
    EXPECT_EQ(field.role, a11y::role::text_field);
    EXPECT_EQ(field.value, "kernel");
    EXPECT_TRUE(field.focused);
    const a11y::AccessNode& list = dialog.children[1];
    ASSERT_EQ(list.children.size(), 2u);
    EXPECT_EQ(list.children[0].label, "#kernel");
    // The description joins the row's subtitle and the result's category, "Things".
    EXPECT_EQ(list.children[0].description, "sub ch:kernel \xC2\xB7 Things");
    EXPECT_EQ(list.children[0].selected, true);
    EXPECT_EQ(list.children[1].selected, false);

    // Assistive technology sets the text and opens a result; other ids reach the application.
    a11y::SemanticRequest set_text{a11y::semantic_tag::set_text, std::string("#design")};
    // Setting the text through the query id runs a search as typing would, so "#design" puts
    // #design-crit first.
    EXPECT_TRUE(frame_semantic_action(app, &overlay, "search-overlay:query", set_text, doc));
    EXPECT_EQ(titles().at(0), "#design-crit");
    // Result 99 is past the list, so it is refused. Result 0 opens #design-crit, whose operation
    // carries ch:crit.
    EXPECT_FALSE(frame_semantic_action(app, &overlay, "search-overlay:result:99", {}, doc));
    EXPECT_TRUE(frame_semantic_action(app, &overlay, "search-overlay:result:0", {}, doc));
    EXPECT_EQ(app.performed, (std::vector<std::string>{"test.operation ch:crit type 2"}));
    // An id without the overlay's prefix goes to the application's perform_semantic_action.
    EXPECT_TRUE(frame_semantic_action(app, &overlay, "chat.send", {}, doc));
    EXPECT_EQ(app.app_actions, (std::vector<std::string>{"chat.send"}));
    // Closed, the overlay is not in the tree.
    EXPECT_TRUE(frame_access_tree(app, state, &overlay).children.empty());
}

}  // namespace
