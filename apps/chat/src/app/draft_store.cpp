/*
 * Keeps unsent composer drafts in memory and writes them whole as {"drafts": {key: text}} to one
 * owner-only file. open reads and parses the file once. set records when the first unsaved change
 * happened. save_if_due writes once kDraftsSaveDelay has passed, and save writes at once. The
 * destructor and move assignment call save, so a pending change is written before the store goes
 * away. move_drafts_out moves drafts out of the shared document into the store.
 */
#include "app/draft_store.h"

#include <fcntl.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "atomic_file/atomic_file.h"
#include "doc/access.h"
#include "doc/readers.h"
#include "file_io/file_io.h"
#include "json_records/reader.h"
#include "json_records/writer.h"
#include "utf8/utf8.h"
#include "welm_actions/log.h"

namespace chat {

namespace {

void log_warning(std::string message, const std::filesystem::path& file) {
    namespace log = welm_actions::log;
    log::emit(log::Record{.level = log::Level::Warn,
                          .target = "chat.drafts",
                          .message = std::move(message),
                          .fields = {{"path", file.string()}}});
}

// The drafts of the file's bytes; none when they are not a drafts file.
// A key that comes twice counts with its last value.
std::optional<std::map<std::string, std::string, std::less<>>> parse(const std::vector<std::uint8_t>& bytes) {
    using json_records::Content;
    json_records::Reader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    Content json;
    // The bytes must be a single JSON object with nothing after it.
    if (!reader.parse_content(json) || !reader.end() || json.kind != Content::Kind::Map) return std::nullopt;
    const Content* drafts = nullptr;
    // When "drafts" appears more than once, the last one wins.
    for (std::size_t i = 0; i < json.keys.size(); ++i) {
        if (json.keys[i] == "drafts") drafts = &json.values[i];
    }
    if (drafts == nullptr || drafts->kind != Content::Kind::Map) return std::nullopt;
    std::map<std::string, std::string, std::less<>> out;
    for (std::size_t i = 0; i < drafts->keys.size(); ++i) {
        const Content& value = drafts->values[i];
        // One value that is not a string rejects the whole file.
        if (value.kind != Content::Kind::String) return std::nullopt;
        // An empty text removes an earlier value for the same key, just as set does.
        if (value.string.empty()) {
            out.erase(drafts->keys[i]);
        } else {
            out.insert_or_assign(drafts->keys[i], value.string);
        }
    }
    return out;
}

// Text as the reader takes it back: bytes that are not UTF-8 become U+FFFD.
std::string readable(std::string_view text) {
    return welm::utf8::is_valid(text) ? std::string(text) : welm::utf8::lossy(text);
}

}  // namespace

DraftStore DraftStore::open(std::filesystem::path file) {
    DraftStore store;
    std::vector<std::uint8_t> bytes;
    // A file that cannot be opened, such as one that does not exist yet, gives no drafts and no
    // warning.
    const file_io::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() >= 0) {
        if (!file_io::read_up_to(fd.get(), kMaxDraftsFileBytes, bytes)) {
            log_warning("the drafts cannot be read; starting without them", file);
        } else if (bytes.size() > kMaxDraftsFileBytes) {
            log_warning("the drafts file is too large; starting without drafts", file);
        } else if (auto drafts = parse(bytes)) {
            store.drafts_ = std::move(*drafts);
        } else {
            log_warning("the drafts file is damaged; starting without drafts", file);
        }
    }
    // The path is kept even after a failed read, so the next save replaces the file.
    store.file_ = std::move(file);
    return store;
}

// The moved-from store is left with no file and no pending change, so its destructor writes
// nothing.
DraftStore::DraftStore(DraftStore&& other) noexcept
    : file_(std::exchange(other.file_, std::nullopt)),
      drafts_(std::move(other.drafts_)),
      unsaved_since_(std::exchange(other.unsaved_since_, std::nullopt)) {}

DraftStore& DraftStore::operator=(DraftStore&& other) noexcept {
    if (this != &other) {
        // Writes this store's pending change to its own file before it takes over the other's.
        save();
        file_ = std::exchange(other.file_, std::nullopt);
        drafts_ = std::move(other.drafts_);
        unsaved_since_ = std::exchange(other.unsaved_since_, std::nullopt);
    }
    return *this;
}

DraftStore::~DraftStore() { save(); }

const std::string& DraftStore::get(std::string_view key) const {
    // A static empty string keeps the returned reference valid after the call.
    static const std::string kNone;
    const auto it = drafts_.find(key);
    return it == drafts_.end() ? kNone : it->second;
}

void DraftStore::set(std::string_view key, std::string_view text) {
    const auto it = drafts_.find(key);
    // Removing a missing draft or setting the same text returns early, so no save is scheduled.
    if (text.empty()) {
        if (it == drafts_.end()) return;
        drafts_.erase(it);
    } else if (it == drafts_.end()) {
        drafts_.emplace(std::string(key), std::string(text));
    } else if (it->second != text) {
        it->second.assign(text);
    } else {
        return;
    }
    // Only the first change of a batch is timed, so typing goes on without pushing the write back.
    // Changes at 0 ms and 400 ms are both written at 500 ms.
    if (!unsaved_since_) unsaved_since_ = std::chrono::steady_clock::now();
}

void DraftStore::save_if_due(std::chrono::steady_clock::time_point now) {
    if (unsaved_since_ && now - *unsaved_since_ >= kDraftsSaveDelay) save();
}

void DraftStore::save() {
    if (!unsaved_since_) return;
    // Cleared before writing. After a failed write, nothing is retried until the next set marks a
    // change again.
    unsaved_since_.reset();
    // A memory-only store drops the change here.
    if (!file_) return;
    std::string text;
    json_records::Writer json(text);
    json.begin_object();
    json.key("drafts");
    json.begin_object();
    for (const auto& [key, draft] : drafts_) {
        // Keys and texts are made valid UTF-8 first, so what is written reads back.
        json.key(readable(key));
        json.string(readable(draft));
    }
    json.end_object();
    json.end_object();
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (auto written = atomic_file::write_creating_parent(*file_, bytes, std::filesystem::perms::owner_read |
                                                                             std::filesystem::perms::owner_write);
        !written) {
        log_warning("the drafts cannot be saved: " + written.error().message, *file_);
    }
}

// Only keys that start with "{local_user}::" are copied, and only when the store has no draft for
// that key. Every key is deleted, whoever owns it. For user ana, "ana::general" is moved into an
// empty store and "bo::general" is only deleted. Delete failures are ignored.
std::size_t move_drafts_out(DraftStore& store, automerge_doc::Document& doc, std::string_view local_user) {
    const std::optional<automerge_doc::ObjId> drafts = get_map(doc, automerge_doc::ObjId::root(), "drafts");
    if (!drafts) return 0;
    const std::string own = std::string(local_user) + "::";
    std::size_t moved = 0;
    for (const std::string& key : doc.keys(*drafts)) {
        if (key.starts_with(own) && store.get(key).empty()) {
            const std::string text = read_draft(doc, key);
            if (!text.empty()) {
                store.set(key, text);
                ++moved;
            }
        }
        (void)doc.delete_key(*drafts, key);
    }
    return moved;
}

}  // namespace chat
