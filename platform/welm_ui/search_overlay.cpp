/*
 * Implements the search overlay: the query fan-out over providers, a background worker that runs
 * only the newest query, and the overlay's input handling, layout, painting and accessibility
 * tree. Each edit of the field bumps `generation_` and submits the text to the worker, waiting
 * briefly for the rows. Later frames collect late rows through `poll`, which accepts only rows
 * tagged with the current generation. `draw` records the panel, list and row geometry that
 * `row_at`, `row_rect` and scrolling use on later events, so hit testing follows the last painted
 * frame. Picking a row resolves its action address through its provider's resource and hands the
 * encoded action to the application.
 */
#include "welm_ui/search_overlay.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "welm_actions/resource.h"
#include "welm_ui/context_menu.h"
#include "welm_ui/scene.h"
#include "welm_ui/state.h"
#include "welm_ui/text.h"
#include "welm_ui/theme.h"

namespace welm_ui::search {
namespace {

// Used both as the field's placeholder and as its accessible description.
constexpr std::string_view kPlaceholder = "Search workspaces, conversations, messages and people";
constexpr std::string_view kNoResults = "No results";
constexpr std::string_view kSearching = "Searching\u2026";
constexpr std::string_view kCannotOpen = "This result cannot be opened";
constexpr std::string_view kGone = "This result is no longer available";
constexpr std::string_view kSearchGlyph = "\U0001F50D";
constexpr std::string_view kIdPrefix = "search-overlay";
constexpr std::string_view kQueryId = "search-overlay:query";
constexpr std::string_view kResultPrefix = "search-overlay:result:";
// Caps the rows in view however tall the window is; `draw` takes the smallest of this, the row
// count and what fits.
constexpr std::size_t kRowsInView = 8;

// True for empty text too, since `all_of` over nothing holds; only space, tab and newline count as
// blank, so a text of just "\r" is still submitted.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

}  // namespace

// Every provider is asked with the full `limit`, so up to providers × limit rows are gathered
// before trimming. Null providers are skipped, but indices keep counting, so
// `OverlayRow::provider` still indexes the same vector that `pick` reads.
std::vector<OverlayRow> query_providers(const Providers& providers, std::string_view query,
                                        std::size_t limit) {
    std::vector<OverlayRow> rows;
    for (std::size_t i = 0; i < providers.size(); ++i) {
        if (!providers[i]) continue;
        for (SearchResult& hit : providers[i]->search_limited(query, limit))
            rows.push_back({std::move(hit), i});
    }
    // The stable sort keeps the order of equal scores: provider 0 hits scored 5 and 3 and provider
    // 1's hit scored 5 merge as 5 (p0), 5 (p1), 3 (p0).
    std::stable_sort(rows.begin(), rows.end(), [](const OverlayRow& a, const OverlayRow& b) {
        return a.result.score > b.result.score;
    });
    if (rows.size() > limit) rows.resize(limit);
    return rows;
}

// ---- QueryWorker ----

QueryWorker::QueryWorker(std::function<void()> wake) : wake_(std::move(wake)) {}

// `run` checks `stopping_` only while waiting, so a query already running finishes before `join`
// returns.
QueryWorker::~QueryWorker() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Overwrites any job not yet taken, so only the latest text is queried. The thread starts lazily
// under the lock, so two submits cannot both start it.
void QueryWorker::submit(std::uint64_t generation, std::string query, Providers providers,
                         std::size_t limit) {
    {
        const std::lock_guard lock(mutex_);
        pending_ = Job{generation, std::move(query), std::move(providers), limit};
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    changed_.notify_all();
}

// Hands the rows over once: `done_` is reset, so a second call for the same generation gets
// nothing. Rows of an older generation stay in `done_` until a newer result replaces them. A zero
// `wait` only checks.
std::optional<std::vector<OverlayRow>> QueryWorker::result_for(std::uint64_t generation,
                                                               std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return done_ && done_->first == generation; };
    if (!ready() && wait.count() > 0) changed_.wait_for(lock, wait, ready);
    if (!ready()) return std::nullopt;
    std::vector<OverlayRow> rows = std::move(done_->second);
    done_.reset();
    return rows;
}

// The lock is held except while querying and while calling `wake_`, so `submit` can replace
// `pending_` during a long query; that query's rows then carry an old generation that `result_for`
// ignores.
void QueryWorker::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || pending_.has_value(); });
        if (stopping_) return;
        Job job = std::move(*pending_);
        pending_.reset();
        lock.unlock();
        std::vector<OverlayRow> rows = query_providers(job.providers, job.query, job.limit);
        // Drops the job's provider references while `mutex_` is not held, so a provider released
        // here is destroyed outside the lock.
        job.providers.clear();
        lock.lock();
        done_ = std::make_pair(job.generation, std::move(rows));
        changed_.notify_all();
        // `wake_` runs unlocked so the owner can call back into `result_for` from it without
        // deadlocking on `mutex_`.
        if (wake_) {
            lock.unlock();
            wake_();
            lock.lock();
        }
    }
}

// ---- SearchOverlay ----

SearchOverlay::SearchOverlay(std::function<void()> wake)
    : wake_(std::move(wake)), field_(TextInput::local(15.0f)) {
    field_.set_placeholder(std::string(kPlaceholder));
}

// Only presses count, with Control and without Alt; both letter cases are accepted, so Shift does
// not matter.
bool SearchOverlay::opens(const Event& event, const EventContext& context) {
    const auto* key = std::get_if<KeyEvent>(&event);
    if (key == nullptr || key->released || !context.control() ||
        (context.modifiers & modifiers::alt) != 0) {
        return false;
    }
    const std::string* c = key->character();
    return c != nullptr && (*c == "k" || *c == "K" || *c == "f" || *c == "F");
}

// A fresh `TextInput` drops the previous text. Setting `shown_generation_` equal to the bumped
// generation makes `settled()` true, so no "Searching" note shows on an empty field.
void SearchOverlay::open(Providers providers) {
    open_ = true;
    providers_ = std::move(providers);
    field_ = TextInput::local(15.0f);
    field_.set_placeholder(std::string(kPlaceholder));
    field_.set_focus(true);
    rows_.clear();
    selected_.reset();
    pressed_.reset();
    status_.reset();
    first_row_ = 0;
    shown_generation_ = ++generation_;
}

void SearchOverlay::close() {
    open_ = false;
    providers_.clear();
    rows_.clear();
    selected_.reset();
    pressed_.reset();
    status_.reset();
    field_.set_focus(false);
    shown_generation_ = ++generation_;  // results still on their way are dropped
}

// The generation is bumped first so any rows still in flight for the previous text no longer
// match. Blank text clears the list at once without touching the worker.
void SearchOverlay::set_query_changed() {
    ++generation_;
    status_.reset();
    const std::string query = field_.text();
    if (blank(query)) {
        rows_.clear();
        selected_.reset();
        first_row_ = 0;
        shown_generation_ = generation_;
        return;
    }
    if (!worker_) worker_ = std::make_unique<QueryWorker>(wake_);
    worker_->submit(generation_, query, providers_, kMaxRows);
    // If the worker misses the 8 ms wait, the old rows stay shown while `settled()` is false, and
    // `draw` shows the searching note until `poll` takes the new rows.
    if (std::optional<std::vector<OverlayRow>> rows =
            worker_->result_for(generation_, kQueryWait)) {
        rows_ = std::move(*rows);
        shown_generation_ = generation_;
        // New rows always put the selection on the first row, or nowhere when empty.
        selected_ = rows_.empty() ? std::nullopt : std::optional<std::size_t>(0);
        first_row_ = 0;
    }
}

bool SearchOverlay::poll() {
    return settle(std::chrono::milliseconds(0));
}

// Returns false without asking the worker when closed, before any query, or when the rows already
// match the text.
bool SearchOverlay::settle(std::chrono::milliseconds wait) {
    if (!open_ || !worker_ || settled()) return false;
    std::optional<std::vector<OverlayRow>> rows = worker_->result_for(generation_, wait);
    if (!rows) return false;
    rows_ = std::move(*rows);
    shown_generation_ = generation_;
    selected_ = rows_.empty() ? std::nullopt : std::optional<std::size_t>(0);
    first_row_ = 0;
    return true;
}

// The row is copied because `close()` on success clears `rows_`. An out-of-range or null provider,
// or a result with no action address, gives "cannot be opened"; an address whose resource or
// action is no longer found gives "no longer available".
void SearchOverlay::pick(std::size_t index, widget::Widget& app, automerge_doc::Document& doc) {
    if (index >= rows_.size()) return;
    const OverlayRow row = rows_[index];
    selected_ = index;
    const std::shared_ptr<SearchProvider> provider =
        row.provider < providers_.size() ? providers_[row.provider] : nullptr;
    const std::optional<welm_actions::door::ActionAddress> address = row.result.action_address();
    if (!provider || !address) {
        status_ = std::string(kCannotOpen);
        return;
    }
    const std::optional<welm_actions::Resource> resource = provider->result_resource(*address);
    const welm_actions::ActionSpec* action =
        resource ? resource->find_action(address->action) : nullptr;
    if (action == nullptr) {
        status_ = std::string(kGone);
        return;
    }
    // The action runs with empty arguments; when it declares an operation kind, the encoded result
    // is passed through `enforce_operation_type` before the application sees it.
    welm_actions::EncodedAction encoded = action->run(welm_actions::ActionArgs{});
    if (action->operation_kind) {
        encoded = welm_actions::resource::enforce_operation_type(std::move(encoded),
                                                                 *action->operation_kind);
    }
    const widget::OperationOutcome outcome =
        app.operation_outcome_without_context(encoded, action->operation_type, doc);
    // Only a handled operation closes the overlay; otherwise it stays open with a status, and a
    // failure without a message falls back to "cannot be opened".
    switch (outcome.kind) {
        case widget::OperationResult::Kind::Handled:
            close();
            return;
        case widget::OperationResult::Kind::NotHandled:
            status_ = std::string(kCannotOpen);
            return;
        case widget::OperationResult::Kind::Failed:
            status_ = outcome.error.empty() ? std::string(kCannotOpen) : outcome.error;
            return;
    }
}

// With nothing selected, a downward step starts from before the first row and an upward one from
// past the last, so Down selects row 0 and Up the last row. Moves clamp: with 5 rows, selection 3
// and a PageDown of 8, 3 + 8 = 11 clamps to 4.
bool SearchOverlay::move_selection(int step) {
    if (rows_.empty()) return false;
    const auto last = static_cast<std::ptrdiff_t>(rows_.size() - 1);
    const std::ptrdiff_t current =
        selected_ ? static_cast<std::ptrdiff_t>(*selected_) : (step > 0 ? -1 : last + 1);
    selected_ = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(current + step, 0, last));
    scroll_to_selection();
    return true;
}

// `in_view` is at least 1 even before the first draw. Example: 8 rows in view, first row 0,
// selection 9 → first row becomes 9 + 1 − 8 = 2.
void SearchOverlay::scroll_to_selection() {
    if (!selected_) return;
    const std::size_t in_view = std::max<std::size_t>(visible_rows_, 1);
    if (*selected_ < first_row_) first_row_ = *selected_;
    if (*selected_ >= first_row_ + in_view) first_row_ = *selected_ + 1 - in_view;
}

// Uses the last draw's geometry; rows above `first_row_` get negative offsets and lie above the
// list.
Rect SearchOverlay::row_rect(std::size_t index) const {
    const double top =
        list_.top + (static_cast<double>(index) - static_cast<double>(first_row_)) * row_height_;
    return Rect{list_.left, top, list_.right, top + row_height_};
}

// `p` is in logical units. Example: list top 100, row height 52, first row 3, p.y 160 → offset 1,
// row 4, returned only if that row exists and is in view.
std::optional<std::size_t> SearchOverlay::row_at(Point p) const {
    if (row_height_ <= 0.0 || !list_.contains(p)) return std::nullopt;
    const std::size_t index =
        first_row_ + static_cast<std::size_t>((p.y - list_.top) / row_height_);
    if (index >= rows_.size() || index >= first_row_ + visible_rows_) return std::nullopt;
    return index;
}

// A non-finite or non-positive scale falls back to 1. `to_field` forwards the event to the field
// and starts a new query only when the field reports its text changed.
bool SearchOverlay::handle_event(const Event& event, const EventContext& context, double scale,
                                 widget::Widget& app, automerge_doc::Document& doc) {
    if (!open_) return false;
    if (!std::isfinite(scale) || !(scale > 0.0)) scale = 1.0;
    const auto to_field = [&] {
        bool handled = false;
        field_.handle_event(event, context, doc, handled, scale, LayoutContext{});
        if (field_.take_dirty()) set_query_changed();
    };
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        // Releases are swallowed so they never reach the application while the overlay is open.
        if (key->released) return true;
        if (key->is_named(NamedKey::Escape)) {
            close();
        } else if (key->is_named(NamedKey::ArrowDown)) {
            move_selection(1);
        } else if (key->is_named(NamedKey::ArrowUp)) {
            move_selection(-1);
        } else if (key->is_named(NamedKey::PageDown)) {
            move_selection(static_cast<int>(std::max<std::size_t>(visible_rows_, 1)));
        } else if (key->is_named(NamedKey::PageUp)) {
            move_selection(-static_cast<int>(std::max<std::size_t>(visible_rows_, 1)));
        } else if (key->is_named(NamedKey::Enter)) {
            // Enter typed before the results came waits a little for them.
            settle(kPickWait);
            // `settle` may have replaced the rows and reset the selection to the first row before
            // picking.
            if (selected_) pick(*selected_, app, doc);
        } else if (!key->is_named(NamedKey::Tab) && !opens(event, context)) {
            to_field();
        }
        return true;
    }
    if (std::holds_alternative<TextCompositionEvent>(event)) {
        to_field();
        return true;
    }
    // Hovering selects the row under the pointer; the move also goes to the field, for
    // text-selection drags.
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        pointer_ = Point{move->position.x / scale, move->position.y / scale};
        if (const std::optional<std::size_t> row = row_at(*pointer_)) selected_ = row;
        to_field();
        return true;
    }
    if (const auto* button = std::get_if<PointerButtonEvent>(&event)) {
        // The row comes from the last pointer position recorded by move events, not from the
        // button event.
        const std::optional<std::size_t> row = pointer_ ? row_at(*pointer_) : std::nullopt;
        if (button->button != 0) return true;
        // A press on a row only arms it; a press inside the panel goes to the field; anywhere else
        // closes the overlay.
        if (!button->released) {
            if (row) {
                pressed_ = row;
                selected_ = row;
            } else if (pointer_ && panel_.contains(*pointer_)) {
                to_field();
            } else {
                close();
            }
            return true;
        }
        const std::optional<std::size_t> pressed = std::exchange(pressed_, std::nullopt);
        to_field();
        // Opens only when release and press hit the same row, so dragging off a row cancels it.
        if (row && row == pressed) pick(*row, app, doc);
        return true;
    }
    if (const auto* scroll = std::get_if<ScrollEvent>(&event)) {
        double lines = 0.0;
        if (const auto* l = std::get_if<ScrollEvent::Lines>(&scroll->delta)) {
            lines = l->y;
        } else if (const auto* px = std::get_if<ScrollEvent::Pixels>(&scroll->delta)) {
            // Pixel deltas become rows: 104 physical pixels at scale 2 with 52-unit rows is one
            // row.
            lines = row_height_ > 0.0 ? px->y / scale / row_height_ : 0.0;
        }
        const auto steps = static_cast<std::ptrdiff_t>(std::lround(lines));
        // Scrolling stops with the last row at the bottom: 20 rows with 8 in view allow a first
        // row of at most 12.
        const auto most = static_cast<std::ptrdiff_t>(
            rows_.size() > visible_rows_ ? rows_.size() - visible_rows_ : 0);
        first_row_ = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(first_row_) - steps, 0, most));
        return true;
    }
    return false;  // window events belong to the application
}

void SearchOverlay::draw(Painter& painter, const Rect& window) {
    if (!open_ || window.is_empty()) return;
    Scene& scene = painter.scene;
    const Transform& t = painter.transform;
    const Theme& theme = painter.theme;
    TextRenderer& text = painter.text;
    // The text scale is clamped to 0.5–4 so sizes derived from `s` stay bounded.
    const double s = std::clamp(static_cast<double>(text.text_scale()), 0.5, 4.0);

    scene.fill(window, theme.scrim, t);

    // Width is 640·s capped at the window less 32; if that leaves 240 or less, the window less 16
    // is used. A 300-wide window gives 268; a 250-wide one gives 234.
    const double width = std::min(640.0 * s, window.width() - 32.0) > 240.0
                             ? std::min(640.0 * s, window.width() - 32.0)
                             : std::max(window.width() - 16.0, 1.0);
    const double left = window.left + (window.width() - width) / 2.0;
    // The panel starts 12% down the window, kept between 12 and 96 units.
    const double top = window.top + std::clamp(window.height() * 0.12, 12.0, 96.0);
    const double field_height = 48.0 * s;
    row_height_ = 52.0 * s;
    const double pad = 8.0;

    // A status wins over the searching note, which wins over "No results"; a blank field shows no
    // note.
    std::optional<std::pair<std::string, Color>> note;
    if (status_) {
        note = {*status_, theme.danger};
    } else if (!settled()) {
        note = {std::string(kSearching), theme.secondary_text};
    } else if (rows_.empty() && !blank(field_.text())) {
        note = {std::string(kNoResults), theme.secondary_text};
    }
    const double note_height = note ? 30.0 * s : 0.0;
    const double list_top = top + field_height + note_height + (rows_.empty() ? 0.0 : pad);
    const double room = window.bottom - 12.0 - pad - list_top;
    // At least one row is allowed even when no full row fits, so rows may extend past the window.
    const auto fit =
        room > row_height_ ? static_cast<std::size_t>(room / row_height_) : std::size_t{1};
    visible_rows_ =
        rows_.empty() ? 0 : std::min({rows_.size(), kRowsInView, std::max<std::size_t>(fit, 1)});
    scroll_to_selection();
    // Pulls the list back after fewer rows arrive: 3 rows, 3 in view and first row 2 → first row
    // 0. `visible_rows_` never exceeds the row count, so this cannot underflow.
    if (first_row_ + visible_rows_ > rows_.size()) first_row_ = rows_.size() - visible_rows_;
    list_ = Rect{left + pad, list_top, left + width - pad,
                 list_top + static_cast<double>(visible_rows_) * row_height_};
    const double bottom = visible_rows_ > 0 ? list_.bottom + pad : list_top;
    panel_ = Rect{left, top, left + width, bottom};

    scene.fill(RoundedRect{panel_.inflated(4.0).translated(0.0, 3.0), 16.0},
               Color::black().with_alpha(0.28f), t);
    scene.fill(RoundedRect{panel_, 12.0}, theme.popup_surface, t);
    scene.stroke(RoundedRect{panel_, 12.0}, StrokeStyle{1.0},
                 Colors::hairline_on(theme.popup_surface, 40), t);

    // The field, with the search glyph before it.
    const TextSize glyph = text.measure(kSearchGlyph, 15.0f);
    text.draw_text_weighted(scene,
                            t.translated(left + 16.0, top + (field_height - glyph.height) / 2.0),
                            kSearchGlyph, 15.0f, weight::regular, theme.secondary_text);
    field_.rect =
        Rect{left + 24.0 + glyph.width, top + 8.0, left + width - 12.0, top + field_height - 8.0};
    field_.draw(painter);
    scene.stroke(Line{{left, top + field_height}, {left + width, top + field_height}},
                 StrokeStyle{1.0}, Colors::hairline_on(theme.popup_surface, 40), t);

    if (note) {
        TextStyle style;
        style.size = 13.0f;
        style.wrap_width = width - 32.0;
        style.ellipsize = true;
        style.max_lines = 1;
        const TextLayout layout = text.layout(note->first, style);
        const double y = top + field_height + (note_height - layout.size().height) / 2.0;
        text.draw_layout(scene, t.translated(left + 16.0, y), layout, note->second);
    }

    // The clip keeps partly scrolled rows inside the list; `pop_layer` below closes it.
    scene.push_clip(list_, t);
    for (std::size_t i = first_row_; i < first_row_ + visible_rows_; ++i) {
        const OverlayRow& row = rows_[i];
        const Rect r = row_rect(i);
        if (selected_ == i) scene.fill(RoundedRect{r, 8.0}, theme.accent.scaled_alpha(0.22f), t);
        double x = r.left + 12.0;
        if (row.result.icon) {
            const std::string_view icon = icon_glyph(icon_name(*row.result.icon));
            if (!icon.empty()) {
                const TextSize g = text.measure(icon, 14.0f);
                text.draw_text_weighted(scene,
                                        t.translated(x, r.top + (row_height_ - g.height) / 2.0),
                                        icon, 14.0f, weight::regular, theme.secondary_text);
            }
        }
        // The text column is indented whether or not the row has an icon, so titles line up.
        x += 26.0 * s;
        const TextSize kind = text.measure(row.result.section, 11.0f);
        const double kind_left = r.right - 12.0 - kind.width;
        text.draw_text_weighted(scene,
                                t.translated(kind_left, r.top + (row_height_ - kind.height) / 2.0),
                                row.result.section, 11.0f, weight::medium, theme.secondary_text);
        const double text_width = std::max(kind_left - 12.0 - x, 1.0);
        TextStyle title_style;
        title_style.size = 14.0f;
        title_style.weight = weight::semibold;
        title_style.wrap_width = text_width;
        title_style.ellipsize = true;
        title_style.max_lines = 1;
        const TextLayout title = text.layout(row.result.title, title_style);
        double y = r.top + 8.0 * s;
        // Without a subtitle the title is centred in the row instead of sitting near its top.
        if (!row.result.subtitle) y = r.top + (row_height_ - title.size().height) / 2.0;
        text.draw_layout(scene, t.translated(x, y), title, theme.primary_text);
        if (row.result.subtitle) {
            TextStyle sub_style = title_style;
            sub_style.size = 12.0f;
            sub_style.weight = weight::regular;
            const TextLayout sub = text.layout(*row.result.subtitle, sub_style);
            text.draw_layout(scene, t.translated(x, y + title.size().height + 2.0), sub,
                             theme.secondary_text);
        }
    }
    scene.pop_layer();
}

// When closed an empty default node is returned. Every row is listed, but only rows in view get
// bounds.
a11y::AccessNode SearchOverlay::access_node() const {
    a11y::AccessNode dialog;
    if (!open_) return dialog;
    dialog.role = a11y::role::dialog;
    dialog.label = "Search";
    dialog.description = status_.value_or("");
    dialog.key = a11y::node_key({kIdPrefix});
    // The dialog itself does nothing when activated: it offers no action.
    dialog.bounds = panel_;

    a11y::AccessNode field;
    field.role = a11y::role::text_field;
    field.label = "Search";
    field.description = std::string(kPlaceholder);
    field.value = field_.text();
    field.key = a11y::node_key({kQueryId});
    field.semantic_id = std::string(kQueryId);
    field.bounds = field_.rect;
    field.focused = true;
    field.text_selection =
        field_.selection_range_public().value_or(std::make_pair(field_.cursor(), field_.cursor()));

    a11y::AccessNode list;
    list.role = a11y::role::list;
    list.label = "Search results";
    list.key = a11y::node_key({kIdPrefix, "results"});
    list.bounds = list_;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const SearchResult& result = rows_[i].result;
        a11y::AccessNode item;
        item.role = a11y::role::list_item;
        item.label = result.title;
        item.description =
            result.subtitle ? *result.subtitle + " \xC2\xB7 " + result.section : result.section;
        item.key = a11y::node_key({kIdPrefix, "result", result.id});
        // Ids are row positions, so they refer to different results after each new query.
        item.semantic_id = std::string(kResultPrefix) + std::to_string(i);
        if (i >= first_row_ && i < first_row_ + visible_rows_) item.bounds = row_rect(i);
        item.selected = selected_ == i;
        list.children.push_back(std::move(item));
    }
    dialog.children.push_back(std::move(field));
    dialog.children.push_back(std::move(list));
    return dialog;
}

// A successful field action always starts a new query, even if the text is unchanged; the dirty
// flag is cleared so a later event does not query twice.
bool SearchOverlay::perform_semantic_action(std::string_view action_id,
                                            const a11y::SemanticRequest& request,
                                            widget::Widget& app, automerge_doc::Document& doc) {
    if (!open_) return false;
    if (action_id == kQueryId) {
        if (!field_.perform_action(request)) return false;
        (void)field_.take_dirty();
        set_query_changed();
        return true;
    }
    if (!action_id.starts_with(kResultPrefix)) return false;
    // Waiting first means the index refers to the rows of the text just set, not to stale ones.
    settle(kPickWait);  // the index is one of the current text's results
    const std::string_view digits = action_id.substr(kResultPrefix.size());
    std::size_t index = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // `from_chars` must consume every character, so an empty or partly numeric suffix is rejected,
    // as is an index past the rows.
    if (error != std::errc{} || end != digits.data() + digits.size() || index >= rows_.size())
        return false;
    if (request.tag == a11y::semantic_tag::focus) {
        selected_ = index;
        scroll_to_selection();
        return true;
    }
    // Focus only selects and scrolls; only click and press open the result, and any other request
    // is refused.
    if (request.tag != a11y::semantic_tag::click && request.tag != a11y::semantic_tag::press)
        return false;
    pick(index, app, doc);
    return true;
}

}  // namespace welm_ui::search
