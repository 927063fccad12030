#include "welm_ui/persist/persist.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file/atomic_file.h"
#include "automerge_doc/document.h"

namespace welm_ui::persist {
namespace {

namespace fs = std::filesystem;
using automerge_doc::Document;

using Report = std::function<void(const std::string&)>;

Report reporter(const PersistOptions& options) {
    if (options.report) return options.report;
    return [](const std::string& message) { std::fprintf(stderr, "welm_ui: %s\n", message.c_str()); };
}

welm::Expected<automerge_doc::Bytes, std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return welm::unexpected("cannot open " + path.string());
    automerge_doc::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return welm::unexpected("cannot read " + path.string());
    return bytes;
}

// The document in `path`. A damaged end is left out and noted in `damaged_tail`.
welm::Expected<Document, std::string> load_file(const fs::path& path, std::optional<std::string>& damaged_tail) {
    auto bytes = read_file(path);
    if (!bytes) return welm::unexpected(bytes.error());
    automerge_doc::LoadOptions options;
    options.drop_damaged_tail = true;
    options.on_dropped_tail = [&](const std::string& why) { damaged_tail = why; };
    auto doc = Document::load(*bytes, {}, std::move(options));
    if (!doc) return welm::unexpected(doc.error().message);
    return std::move(*doc);
}

class Store final : public DocumentStore {
public:
    Store(Document doc, std::optional<fs::path> path, const PersistOptions& options)
        : doc_(std::move(doc)), path_(std::move(path)), interval_(options.save_interval), report_(reporter(options)) {
        saved_heads_ = doc_.heads();
    }

    automerge_doc::Document& document() override { return doc_; }

    void after_frame(std::chrono::steady_clock::time_point now, const std::optional<widget::Heads>&) override {
        if (!path_ || (last_attempt_ && now - *last_attempt_ < interval_)) return;
        save(now, false);
    }

    void close() override {
        if (path_) save(std::chrono::steady_clock::now(), false);
    }

    std::optional<fs::path> data_directory() const override {
        if (!path_) return std::nullopt;
        return path_->parent_path();
    }

    // Writes the document whether or not it changed (a migrated document goes to the store at once).
    void save_now() { save(std::chrono::steady_clock::now(), true); }

    void report(const std::string& message) {
        if (reported_.insert(message).second) report_(message);
    }

private:
    void save(std::chrono::steady_clock::time_point now, bool always) {
        auto heads = doc_.heads();
        if (!always && heads == saved_heads_) return;
        last_attempt_ = now;
        const automerge_doc::Bytes bytes = doc_.save();
        auto written = atomic_file::write_creating_parent(*path_, bytes);
        if (!written) {
            report("cannot save the document: " + written.error().message);
            return;
        }
        saved_heads_ = std::move(heads);
    }

    Document doc_;
    std::optional<fs::path> path_;  // none: in memory only
    std::chrono::milliseconds interval_;
    Report report_;
    std::set<std::string> reported_;
    std::vector<automerge_doc::ChangeHash> saved_heads_;
    std::optional<std::chrono::steady_clock::time_point> last_attempt_;
};

// Moves a store that cannot be read aside, under a name not taken yet; the new path, or why not.
welm::Expected<fs::path, std::string> move_aside(const fs::path& store) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    fs::path aside = store;
    aside += ".bad-" + std::to_string(seconds);
    std::error_code ec;
    for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) {  // an error reads as free
        aside = store;
        aside += ".bad-" + std::to_string(seconds) + "-" + std::to_string(n);
    }
    fs::rename(store, aside, ec);
    if (ec) return welm::unexpected(ec.message());
    return aside;
}

}  // namespace

OpenedStore open(std::string_view, const PersistOptions& options) {
    return std::unique_ptr<DocumentStore>(std::make_unique<Store>(Document::create(), std::nullopt, options));
}

OpenedStore open_migrating(std::string_view, const PersistOptions& options, const fs::path& legacy_path) {
    const fs::path store = legacy_path.parent_path() / kStoreFile;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(store, ec);
    const bool store_exists = fs::exists(status);
    if (ec && status.type() != fs::file_type::not_found) {
        auto s = std::make_unique<Store>(Document::create(), std::nullopt, options);
        s->report("cannot look for " + store.string() + ": " + ec.message() + "; the document is kept in memory only");
        return std::unique_ptr<DocumentStore>(std::move(s));
    }

    if (store_exists) {
        std::optional<std::string> damaged_tail;
        auto doc = load_file(store, damaged_tail);
        if (doc && !damaged_tail) {
            return std::unique_ptr<DocumentStore>(std::make_unique<Store>(std::move(*doc), store, options));
        }
        // The file is kept as it is, under another name; what could be read of it (nothing,
        // or everything but a damaged end) goes on in a new store.
        const std::string problem = doc ? *damaged_tail : doc.error();
        auto aside = move_aside(store);
        if (!aside) {
            auto s = std::make_unique<Store>(Document::create(), std::nullopt, options);
            s->report("cannot read " + store.string() + ": " + problem + "; it cannot be moved aside (" + aside.error() +
                      "), so the document is kept in memory only");
            return std::unique_ptr<DocumentStore>(std::move(s));
        }
        auto s = std::make_unique<Store>(doc ? std::move(*doc) : Document::create(), store, options);
        if (doc) {
            s->report("the end of " + store.string() + " is damaged and left out (" + problem + "); the file is kept as " +
                      aside->string());
            s->save_now();
        } else {
            s->report("cannot read " + store.string() + ": " + problem + "; it is kept as " + aside->string() +
                      ", and the document starts empty");
        }
        return std::unique_ptr<DocumentStore>(std::move(s));
    }

    if (fs::exists(fs::symlink_status(legacy_path, ec))) {  // an error reads as missing
        std::optional<std::string> damaged_tail;
        auto doc = load_file(legacy_path, damaged_tail);
        if (!doc) {
            auto s = std::make_unique<Store>(Document::create(), store, options);
            s->report("cannot read " + legacy_path.string() + ": " + doc.error() +
                      "; the document starts empty and the file is left as it is");
            return std::unique_ptr<DocumentStore>(std::move(s));
        }
        auto s = std::make_unique<Store>(std::move(*doc), store, options);
        if (damaged_tail) s->report("the end of " + legacy_path.string() + " is damaged and left out (" + *damaged_tail + ")");
        s->save_now();  // the migration happens once
        return std::unique_ptr<DocumentStore>(std::move(s));
    }

    return std::unique_ptr<DocumentStore>(std::make_unique<Store>(Document::create(), store, options));
}

}  // namespace welm_ui::persist
