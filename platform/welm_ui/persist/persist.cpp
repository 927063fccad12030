#include "welm_ui/persist/persist.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file/atomic_file.h"
#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/document.h"
#include "file_io/file_io.h"
#include "welm_ui/persist/store_writer.h"

namespace welm_ui::persist {
namespace {

namespace fs = std::filesystem;
using automerge_doc::Bytes;
using automerge_doc::Document;

using Report = std::function<void(const std::string&)>;

Report reporter(const PersistOptions& options) {
    if (options.report) return options.report;
    return
        [](const std::string& message) { std::fprintf(stderr, "welm_ui: %s\n", message.c_str()); };
}

// A store file larger than this is not read: far beyond what the program writes, and short of
// what would take the machine's memory before the load could refuse it.
constexpr std::uint64_t kMaxStoreFileBytes = std::uint64_t{4} << 30;

// A regular file's bytes; anything else at the path (a directory, a FIFO, a device) is refused
// with why, and nothing is read from it.
welm::Expected<Bytes, std::string> read_file(const fs::path& path) {
    auto bytes = file_io::read_regular(path, kMaxStoreFileBytes);
    if (!bytes) return welm::unexpected(std::move(bytes).error().reason);
    return std::move(*bytes);
}

// A file's document. A damaged end is left out: `damaged_tail` says why, `torn` whether it is only
// what an interrupted append leaves, and `bytes` keeps only what loaded. `deferred`: the history is
// checked after the load, on a thread of its own. `readable`: whatever can be read of a file
// damaged anywhere is loaded, and `left_out` says what was not.
struct Loaded {
    Bytes bytes;
    std::optional<std::string> damaged_tail;
    bool torn = false;
    std::vector<std::string> left_out;
};
welm::Expected<Document, std::string> load_file(const fs::path& path, Loaded& loaded,
                                                bool deferred, bool readable = false) {
    auto bytes = read_file(path);
    if (!bytes) return welm::unexpected(bytes.error());
    loaded = Loaded{};
    loaded.bytes = std::move(*bytes);
    automerge_doc::LoadOptions options;
    options.drop_damaged_tail = true;
    options.load_what_is_readable = readable;
    options.defer_history_check = deferred;
    std::size_t kept = loaded.bytes.size();
    options.on_dropped_tail = [&](const std::string& why, std::size_t loaded_bytes) {
        loaded.damaged_tail = why;
        loaded.torn = automerge_doc::codec::cut_short(
            std::span<const std::uint8_t>(loaded.bytes).subspan(loaded_bytes));
        kept = loaded_bytes;
    };
    options.on_left_out = [&](const std::string& why, std::size_t, std::size_t) {
        loaded.left_out.push_back(why);
    };
    auto doc = Document::load(loaded.bytes, {}, std::move(options));
    if (!doc) return welm::unexpected(doc.error().message);
    loaded.bytes.resize(kept);
    return std::move(*doc);
}

class Store final : public DocumentStore {
  public:
    // `writer`: none for a document kept in memory only.
    Store(Document doc, std::unique_ptr<StoreWriter> writer, const PersistOptions& options)
        : doc_(std::move(doc)),
          writer_(std::move(writer)),
          interval_(options.save_interval),
          report_(reporter(options)) {
        saved_heads_ = doc_.heads();
    }

    automerge_doc::Document& document() override { return doc_; }

    void before_frame(std::chrono::steady_clock::time_point) override {
        if (companion_) companion_->before_frame(doc_);
    }

    // The UI thread's part of a save: the changes since the last one, handed to the writer.
    void after_frame(std::chrono::steady_clock::time_point now,
                     const std::optional<widget::Heads>&) override {
        if (companion_) companion_->after_frame(doc_);
        if (!writer_) return;
        take_problems();
        if (history_failed()) return;
        if (last_attempt_ && now - *last_attempt_ < interval_) return;
        hand_over(now);
    }

    std::string companion_status() const override {
        return companion_ ? companion_->status() : "{}";
    }

    void close() override {
        companion_.reset();
        if (!writer_) return;
        if (!history_failed()) hand_over(std::chrono::steady_clock::now());
        flush();
    }

    std::optional<fs::path> data_directory() const override {
        if (!writer_) return std::nullopt;
        return writer_->path().parent_path();
    }

    void flush() {
        if (!writer_) return;
        writer_->flush();
        take_problems();
    }

    // flush(), and until no compaction runs.
    void settle() {
        if (!writer_) return;
        writer_->settle();
        take_problems();
    }

    StoreWriter* writer() { return writer_.get(); }

    // Starts the options' companion for the store's directory.
    void start_companion(const PersistOptions& options) {
        if (writer_ && options.companion) companion_ = options.companion(writer_->path().parent_path(), doc_);
    }

    // Whether a problem is also shown to the user in the window, or only reported.
    enum class Shown : bool { No, Yes };
    void report(const std::string& message, Shown shown = Shown::Yes) {
        if (!reported_.insert(message).second) return;
        report_(message);
        if (shown == Shown::Yes) notices_.push_back(message);
    }

    std::vector<std::string> notices() const override { return notices_; }

  private:
    void hand_over(std::chrono::steady_clock::time_point now) {
        auto heads = doc_.heads();
        if (heads == saved_heads_) return;
        last_attempt_ = now;
        writer_->append(doc_.save_incremental());
        saved_heads_ = std::move(heads);
    }

    // A history found not to match its stored heads after the load: the store goes aside, with
    // what was appended since, and nothing is written any more.
    bool history_failed() {
        if (history_failed_) return true;
        const automerge_doc::HistoryCheck check = doc_.history_check();
        if (check.state != automerge_doc::HistoryCheck::State::Failed) return false;
        history_failed_ = true;
        hand_over(std::chrono::steady_clock::now());
        writer_->move_aside("the history of the stored document does not match its heads (" +
                            check.problem + ")");
        return true;
    }

    void take_problems() {
        for (const std::string& p : writer_->take_problems()) report(p);
    }

    Document doc_;
    std::unique_ptr<StoreWriter> writer_;
    std::chrono::milliseconds interval_;
    Report report_;
    std::set<std::string> reported_;
    std::vector<std::string> notices_;
    std::vector<automerge_doc::ChangeHash> saved_heads_;
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
    bool history_failed_ = false;
    std::unique_ptr<StoreCompanion> companion_;
};

std::unique_ptr<StoreWriter> writer_for(const fs::path& store, std::optional<std::uint64_t> size,
                                        const PersistOptions& options) {
    return std::make_unique<StoreWriter>(
        StoreWriter::Config{store, size, options.compact_after, {}, {}});
}

}  // namespace

OpenedStore open(std::string_view, const PersistOptions& options) {
    return std::unique_ptr<DocumentStore>(
        std::make_unique<Store>(Document::create(), nullptr, options));
}

namespace {

std::unique_ptr<Store> open_store(const PersistOptions& options, const fs::path& legacy_path) {
    const fs::path store = legacy_path.parent_path() / kStoreFile;
    // Saves killed half way leave their temporary files: nothing reads them.
    atomic_file::remove_stale_temporaries(store);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(store, ec);
    const bool store_exists = fs::exists(status);
    if (ec && status.type() != fs::file_type::not_found) {
        auto s = std::make_unique<Store>(Document::create(), nullptr, options);
        s->report("cannot look for " + store.string() + ": " + ec.message() +
                  "; the document is kept in memory only");
        return s;
    }

    if (store_exists) {
        // The usual start: the store loads, its history checked after the load.
        Loaded loaded;
        auto doc = load_file(store, loaded, true);
        if (doc && !loaded.damaged_tail) {
            const std::uint64_t size = loaded.bytes.size();
            return std::make_unique<Store>(std::move(*doc), writer_for(store, size, options), options);
        }
        if (doc && loaded.torn) {
            // The last append was cut short by a crash: it was never finished, so nothing of the
            // user's is in it. What comes before it is checked now and becomes the store.
            doc = load_file(store, loaded, false);
            if (doc && loaded.torn) {
                auto writer = writer_for(store, std::nullopt, options);
                StoreWriter& w = *writer;
                auto s = std::make_unique<Store>(std::move(*doc), std::move(writer), options);
                s->report("the last save to " + store.string() +
                              " was cut short and is left out (" + loaded.damaged_tail.value_or("") + ")",
                          Store::Shown::No);
                w.replace(std::move(loaded.bytes));
                s->flush();
                return s;
            }
        }
        // Damage: whatever can be read of the file loads, the file itself is kept as it is under
        // another name (the new store is written beside it), and the user is told.
        const std::string problem = doc ? loaded.damaged_tail.value_or("") : doc.error();
        doc = load_file(store, loaded, false, true);
        std::vector<std::string> left_out = std::move(loaded.left_out);
        if (doc && loaded.damaged_tail) left_out.push_back(*loaded.damaged_tail);
        auto aside = move_aside(store);
        if (!aside) {
            auto s = std::make_unique<Store>(doc ? std::move(*doc) : Document::create(), nullptr,
                                             options);
            s->report("cannot read all of " + store.string() + ": " + problem +
                      "; it cannot be moved aside (" + aside.error() +
                      "), so the document is kept in memory only");
            return s;
        }
        auto writer = writer_for(store, std::nullopt, options);
        StoreWriter& w = *writer;
        if (!doc) {
            auto s = std::make_unique<Store>(Document::create(), std::move(writer), options);
            s->report("cannot read " + store.string() + ": " + problem + "; it is kept as " +
                      aside->string() + ", and the document starts empty");
            return s;
        }
        Bytes salvaged = doc->save();
        auto s = std::make_unique<Store>(std::move(*doc), std::move(writer), options);
        std::string what = left_out.empty() ? problem : left_out.front();
        if (left_out.size() > 1) what += ", and " + std::to_string(left_out.size() - 1) + " more";
        s->report("part of " + store.string() + " is damaged and left out (" + what +
                  "); what could be read is loaded, and the file is kept as " + aside->string());
        w.replace(std::move(salvaged));
        s->flush();
        return s;
    }

    auto writer = writer_for(store, std::nullopt, options);
    if (fs::exists(fs::symlink_status(legacy_path, ec))) {  // an error reads as missing
        Loaded loaded;
        auto doc = load_file(legacy_path, loaded, false);
        if (!doc) {
            auto s = std::make_unique<Store>(Document::create(), std::move(writer), options);
            s->report("cannot read " + legacy_path.string() + ": " + doc.error() +
                      "; the document starts empty and the file is left as it is");
            return s;
        }
        StoreWriter& w = *writer;
        auto s = std::make_unique<Store>(std::move(*doc), std::move(writer), options);
        if (loaded.damaged_tail) {
            s->report("the end of " + legacy_path.string() + " is damaged and left out (" +
                      *loaded.damaged_tail + ")");
        }
        // The migration happens once: the store holds the document from now on.
        w.replace(std::move(loaded.bytes));
        s->flush();
        return s;
    }

    return std::make_unique<Store>(Document::create(), std::move(writer), options);
}

}  // namespace

OpenedStore open_migrating(std::string_view, const PersistOptions& options,
                           const fs::path& legacy_path) {
    if (options.locate_only) {
        options.locate_only(legacy_path.parent_path());
        return welm::unexpected(std::string("only the data directory was asked for"));
    }
    if (options.claim_directory) {
        auto claimed = options.claim_directory(legacy_path.parent_path());
        if (!claimed) return welm::unexpected(std::move(claimed).error());
    }
    std::unique_ptr<Store> store = open_store(options, legacy_path);
    store->start_companion(options);
    return std::unique_ptr<DocumentStore>(std::move(store));
}

void flush(DocumentStore& store) {
    if (auto* s = dynamic_cast<Store*>(&store)) s->settle();
}

}  // namespace welm_ui::persist
