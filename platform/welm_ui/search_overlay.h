// The layer's search over the application: Ctrl+K (or Ctrl+F) opens a field over the window;
// results (title, subtitle, kind) follow the text as it is typed, best first, from the search
// providers the application gave when the overlay opened. Up and Down choose a result, Enter or
// a click opens it: the provider names the result's resource, whose action is performed by the
// application as an operation request. Escape, or a click beside the panel, closes the overlay.
// A result the application could not open leaves the overlay open with the reason.
//
// Queries run on a thread of their own; a query that answers within a few milliseconds shows in
// the same frame, a slower one when it is done (the owner's wake function asks for that frame).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "welm_ui/a11y.h"
#include "welm_ui/event.h"
#include "welm_ui/geometry.h"
#include "welm_ui/search/search.h"
#include "welm_ui/text_input.h"
#include "welm_ui/widget.h"

namespace welm_ui {

struct Painter;

namespace search {

using Providers = std::vector<std::shared_ptr<SearchProvider>>;

// One result as the overlay lists it.
struct OverlayRow {
    SearchResult result;
    std::size_t provider = 0;  // its provider's index
};

// The hits of `query` from every provider, at most `limit` of them: each provider's best first,
// merged by rank (earlier providers first on equal ranks).
std::vector<OverlayRow> query_providers(const Providers& providers, std::string_view query,
                                        std::size_t limit);

// Runs queries on a thread of its own, started with the first query; the newest query wins.
class QueryWorker {
  public:
    explicit QueryWorker(std::function<void()> wake);
    ~QueryWorker();
    QueryWorker(const QueryWorker&) = delete;
    QueryWorker& operator=(const QueryWorker&) = delete;

    // Asks for `query` over `providers`; what was asked before and not started is dropped.
    void submit(std::uint64_t generation, std::string query, Providers providers,
                std::size_t limit);
    // The rows of `generation` once they are there, waiting for them up to `wait`.
    std::optional<std::vector<OverlayRow>> result_for(std::uint64_t generation,
                                                      std::chrono::milliseconds wait);

  private:
    struct Job {
        std::uint64_t generation = 0;
        std::string query;
        Providers providers;
        std::size_t limit = 0;
    };
    void run();

    std::function<void()> wake_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Job> pending_;
    std::optional<std::pair<std::uint64_t, std::vector<OverlayRow>>> done_;
    bool stopping_ = false;
    std::thread thread_;
};

class SearchOverlay {
  public:
    // Rows listed at most.
    static constexpr std::size_t kMaxRows = 50;
    // How long a frame waits for a query before it shows the older results.
    static constexpr std::chrono::milliseconds kQueryWait{8};
    // How long opening a result waits for the results of the text typed just before.
    static constexpr std::chrono::milliseconds kPickWait{1000};

    // `wake` asks the owner for a frame; it may be called from the query thread.
    explicit SearchOverlay(std::function<void()> wake = {});

    // Whether the event opens the overlay: Ctrl+K or Ctrl+F pressed.
    static bool opens(const Event& event, const EventContext& context);

    bool is_open() const { return open_; }
    // Opens with an empty field over `providers` (asked fresh for every opening).
    void open(Providers providers);
    void close();

    // While open, every input event ends here (pointer positions in physical pixels, divided by
    // `scale`); answers whether the event was the overlay's. Picking a result asks `app` to
    // perform its action with `doc`. Window events (resize, focus, close) are not the overlay's.
    bool handle_event(const Event& event, const EventContext& context, double scale,
                      widget::Widget& app, automerge_doc::Document& doc);
    // Takes query results that arrived since the last frame; true when the list changed.
    bool poll();

    // Paints the overlay over `window` (logical units), with the painter's theme and text scale.
    void draw(Painter& painter, const Rect& window);

    // The overlay's access nodes (the field, the results), to be placed in the frame's tree.
    a11y::AccessNode access_node() const;
    // "search-overlay:query" (set or clear the text) and "search-overlay:result:{index}" (open
    // that result); false for other ids or while closed.
    bool perform_semantic_action(std::string_view action_id, const a11y::SemanticRequest& request,
                                 widget::Widget& app, automerge_doc::Document& doc);

    // ---- what it shows ----
    const std::string& query() const { return field_.text(); }
    const std::vector<OverlayRow>& rows() const { return rows_; }
    std::optional<std::size_t> selected() const { return selected_; }
    // The reason the last pick failed, or a note that nothing could open it.
    const std::optional<std::string>& status() const { return status_; }
    // Whether the rows are those of the current text.
    bool settled() const { return shown_generation_ == generation_; }

    // Geometry of the last draw.
    Rect panel_rect() const { return panel_; }
    Rect row_rect(std::size_t index) const;

  private:
    void set_query_changed();
    // Takes the current text's results once they are there, waiting up to `wait`.
    bool settle(std::chrono::milliseconds wait);
    void pick(std::size_t index, widget::Widget& app, automerge_doc::Document& doc);
    bool move_selection(int step);
    std::optional<std::size_t> row_at(Point p) const;
    void scroll_to_selection();

    std::function<void()> wake_;
    std::unique_ptr<QueryWorker> worker_;
    bool open_ = false;
    Providers providers_;
    TextInput field_;
    std::vector<OverlayRow> rows_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> pressed_;
    std::optional<std::string> status_;
    std::uint64_t generation_ = 0;        // of the text in the field
    std::uint64_t shown_generation_ = 0;  // of the rows shown
    std::size_t first_row_ = 0;           // the first row in view
    std::optional<Point> pointer_;        // logical

    // Geometry of the last draw.
    Rect panel_;
    Rect list_;
    double row_height_ = 0.0;
    std::size_t visible_rows_ = 0;
};

}  // namespace search
}  // namespace welm_ui
