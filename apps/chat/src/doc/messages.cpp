/*
 * Writes messages, reactions, pins and drafts into the shared document, and checks a new message
 * before it is sent. insert_message appends a map to the channel's list under "messages", and
 * write_message_fields fills it through small put helpers that drop the errors of single writes; a
 * failure to create an object stops the writer with invariant_failed and a short label. Each
 * writer builds a message_index::MessageWrite for the channel before changing a list or a message
 * map, passing the message's handle when it edits an existing one, and insert_message and
 * delete_message report their append or delete to it. validate_send_message holds the sending
 * rules; insert_message itself only rechecks that the id is unused.
 */
#include "doc/messages.h"

#include <variant>

#include "doc/agent_work.h"
#include "doc/message_index.h"
#include "doc/readers.h"
#include "model/emoji.h"
#include "model/json_forms.h"
#include "text_splice/text_splice.h"

namespace chat {

namespace {

using automerge_doc::ObjType;

// Inclusive bound for the width and height of images and videos: 16,384 passes and 16,385 fails.
constexpr std::uint32_t kMaxImageSide = 16'384;
// Inclusive byte bound for videos and files; an image's byte size is never checked here.
constexpr std::uint64_t kMaxAttachmentBytes = 33'554'432;  // 32 MiB

// The next code point of valid UTF-8 at text[i] (advancing i), or none for invalid bytes.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& i) {
    // Reads byte k past the start at i without a bounds check, so callers keep i below
    // text.size(); bytes past the lead byte are read only after the length check below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char c = byte(0);
    std::size_t n;
    char32_t cp;
    char32_t min;
    // ASCII is one byte and needs no further checks.
    if (c < 0x80) {
        ++i;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it
        // fails.
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (10xxxxxx) or a lead byte of F8 or above.
        return std::nullopt;
    }
    // A sequence cut off by the end of the text.
    if (text.size() - i < n) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return std::nullopt;
        // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        cp = (cp << 6) | (byte(k) & 0x3F);
    }
    // Rejects overlong encodings, values past U+10FFFF and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    // i moves only on success; on failure it stays put, so a caller must stop rather than loop.
    i += n;
    return cp;
}

// Name and blob rules apply to every kind. Images must be 1 to 16,384 pixels on each side, videos
// may give 0 for unknown sides, and only videos and files have their byte size checked.
bool valid_attachment(const Attachment& attachment) {
    if (!validate_attachment_name(attachment_name(attachment))) return false;
    if (!validate_blob_id(attachment_blob(attachment))) return false;
    const auto size_ok = [](std::uint64_t size) {
        return size >= 1 && size <= kMaxAttachmentBytes;
    };
    if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
        return image->w >= 1 && image->w <= kMaxImageSide && image->h >= 1 &&
               image->h <= kMaxImageSide;
    }
    if (const auto* video = std::get_if<VideoAttachment>(&attachment)) {
        // A video's size in pixels may be unknown (0).
        return size_ok(video->size) && video->w <= kMaxImageSide && video->h <= kMaxImageSide;
    }
    // Neither image nor video, so the variant holds a file.
    return size_ok(std::get<FileAttachment>(attachment).size);
}

// Appends at index length(list), so a list keeps the order in which entries were added.
DocResult<ObjId> append_map(Document& doc, const ObjId& list, std::string_view label) {
    auto made = doc.insert_object(list, doc.length(list), ObjType::Map);
    if (!made) return invariant_failed(label, made.error());
    return std::move(*made);
}

DocResult<ObjId> new_object(Document& doc, const ObjId& map, std::string_view key, ObjType type,
                            std::string_view label) {
    auto made = doc.put_object(map, key, type);
    if (!made) return invariant_failed(label, made.error());
    return std::move(*made);
}

// Errors of single writes are discarded: the writer goes on with its next step.
void put(Document& doc, const ObjId& map, std::string_view key, automerge_doc::Scalar value) {
    (void)doc.put(map, key, std::move(value));
}

void put_str(Document& doc, const ObjId& map, std::string_view key, std::string_view value) {
    put(doc, map, key, std::string(value));
}

void put_i64(Document& doc, const ObjId& map, std::string_view key, std::int64_t value) {
    put(doc, map, key, value);
}

void put_u64(Document& doc, const ObjId& map, std::string_view key, std::uint64_t value) {
    // The document holds signed 64-bit integers; read_attachment casts the value back to unsigned,
    // and read_mentions clamps negatives to 0.
    put(doc, map, key, static_cast<std::int64_t>(value));
}

// One map under "attachment" whose "kind" names the variant; read_attachment maps "image", "video"
// and "file" back to it. Images store no "size".
DocStatus write_attachment(Document& doc, const ObjId& msg, const Attachment& attachment) {
    auto att = new_object(doc, msg, "attachment", ObjType::Map, "att");
    if (!att) return welm::unexpected(std::move(att).error());
    if (const auto* image = std::get_if<ImageAttachment>(&attachment)) {
        put_str(doc, *att, "kind", "image");
        put_str(doc, *att, "name", image->name);
        put_str(doc, *att, "blob", image->blob);
        put_i64(doc, *att, "w", image->w);
        put_i64(doc, *att, "h", image->h);
    } else if (const auto* video = std::get_if<VideoAttachment>(&attachment)) {
        put_str(doc, *att, "kind", "video");
        put_str(doc, *att, "name", video->name);
        put_str(doc, *att, "blob", video->blob);
        put_i64(doc, *att, "w", video->w);
        put_i64(doc, *att, "h", video->h);
        put_u64(doc, *att, "size", video->size);
    } else {
        const auto& file = std::get<FileAttachment>(attachment);
        put_str(doc, *att, "kind", "file");
        put_str(doc, *att, "name", file.name);
        put_str(doc, *att, "blob", file.blob);
        put_u64(doc, *att, "size", file.size);
    }
    return {};
}

// Each (emoji, user) pair is a flat entry of its own; read_reactions does the grouping by emoji.
DocStatus append_reaction_entry(Document& doc, const ObjId& reactions, std::string_view emoji,
                                std::string_view user) {
    auto entry = append_map(doc, reactions, "rxentry");
    if (!entry) return welm::unexpected(std::move(entry).error());
    put_str(doc, *entry, "emoji", emoji);
    put_str(doc, *entry, "user", user);
    return {};
}

// Records the text as it stood before an edit, with the edit's timestamp.
DocStatus append_history_entry(Document& doc, const ObjId& history, std::int64_t ts,
                               std::string_view text) {
    auto record = append_map(doc, history, "hrec");
    if (!record) return welm::unexpected(std::move(record).error());
    put_i64(doc, *record, "ts", ts);
    put_str(doc, *record, "text", text);
    return {};
}

// A diffed splice changes only the differing span; its result is ignored.
void replace_text(Document& doc, const ObjId& text, std::string_view content) {
    (void)text_splice::splice_text_diffed(doc, text, content);
}

// The fields of a new message after its "id", in their order.
DocStatus write_message_fields(Document& doc, const ObjId& msg, const Message& message) {
    put_str(doc, msg, "author", message.author);
    put_i64(doc, msg, "ts", message.ts);
    // A root message stores an empty parent, which the readers read as none.
    put_str(doc, msg, "parent", message.parent.value_or(std::string()));
    put(doc, msg, "edited", message.edited);
    // The text object is created even for an empty text; the splice runs only when there is
    // content.
    auto text = new_object(doc, msg, "text", ObjType::Text, "text");
    if (!text) return welm::unexpected(std::move(text).error());
    if (!message.text.empty()) (void)doc.splice_text(*text, 0, 0, message.text);

    // The list exists even with no reactions. Each user of a Reaction becomes its own entry: a
    // Reaction with 3 users writes 3 entries.
    auto reactions = new_object(doc, msg, "reactions", ObjType::List, "rx");
    if (!reactions) return welm::unexpected(std::move(reactions).error());
    for (const Reaction& reaction : message.reactions) {
        for (const std::string& user : reaction.users) {
            if (auto ok = append_reaction_entry(doc, *reactions, reaction.emoji, user); !ok)
                return ok;
        }
    }

    // Mention offsets are stored as they come, with no check against the text's length.
    auto mentions = new_object(doc, msg, "mentions", ObjType::List, "mentions");
    if (!mentions) return welm::unexpected(std::move(mentions).error());
    for (const Mention& mention : message.mentions) {
        auto entry = append_map(doc, *mentions, "mention");
        if (!entry) return welm::unexpected(std::move(entry).error());
        put_str(doc, *entry, "user", mention.user);
        put_u64(doc, *entry, "start", mention.start);
        put_u64(doc, *entry, "len", mention.len);
        put(doc, *entry, "agent", mention.is_agent);
    }

    // A reference that the document refuses (invalid UTF-8) is left out.
    if (message.reference) put_str(doc, msg, "reference", encode_resource_ref(*message.reference));
    // A failure from write_agent_work stops the writer before history and attachment are written.
    if (message.work) {
        if (auto ok = write_agent_work(doc, msg, *message.work); !ok) return ok;
    }

    auto history = new_object(doc, msg, "history", ObjType::List, "hist");
    if (!history) return welm::unexpected(std::move(history).error());
    for (const EditHistoryEntry& entry : message.history) {
        if (auto ok = append_history_entry(doc, *history, entry.ts, entry.text); !ok) return ok;
    }

    // The attachment goes last, and its status becomes the result of the whole write.
    if (message.attachment) return write_attachment(doc, msg, *message.attachment);
    return {};
}

}  // namespace

// The byte length is checked before decoding, so a 300-byte name fails without a scan. Each code
// point must decode and must not be a control character: "a\tb" fails at U+0009.
bool validate_attachment_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxAttachmentNameBytes) return false;
    for (std::size_t i = 0; i < name.size();) {
        const auto cp = next_code_point(name, i);
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
    }
    return true;
}

bool validate_blob_id(std::string_view blob) {
    return blob.size() == 64 && all_hex_digits(blob);
}

// Checks run in order and stop at the first failure.
bool validate_send_message(const Document& doc, std::string_view channel, std::string_view id,
                           std::size_t text_len, std::optional<std::string_view> parent,
                           const std::optional<Attachment>& attachment) {
    auto channels = get_map(doc, ObjId::root(), "channels");
    // The channel must already exist as a map under the root's "channels".
    if (!channels || !get_map(doc, *channels, channel)) return false;
    if (id.empty() || id.size() > kMaxMessageIdBytes) return false;
    if (has_invalid_id_char(id)) return false;
    if (text_len > kMaxMessageTextBytes) return false;
    // Ids are unique across all channels, not only within this one.
    if (find_message_anywhere(doc, id)) return false;
    if (attachment && !valid_attachment(*attachment)) return false;
    // An empty parent counts as no parent.
    if (parent && !parent->empty()) {
        // A parent that is not in the channel passes; one that is must be a root message.
        if (auto root = find_message(doc, channel, *parent)) {
            // A parent with a parent of its own is a reply, so replying to a reply is refused,
            // which keeps threads one level deep.
            if (!get_str(doc, *root, "parent").empty()) return false;
        }
    }
    return true;
}

// An id already used in any channel returns success and writes nothing. The MessageWrite is built
// before the append and told of the new map, then "id" is written before the remaining fields.
DocStatus insert_message(Document& doc, std::string_view channel, std::string_view id,
                         const Message& message) {
    if (find_message_anywhere(doc, id)) return {};
    message_index::MessageWrite write(doc, channel);
    // Creates "messages" and the channel's list when they are missing.
    auto messages = ensure_map(doc, ObjId::root(), "messages");
    if (!messages) return welm::unexpected(std::move(messages).error());
    auto list = ensure_list(doc, *messages, channel);
    if (!list) return welm::unexpected(std::move(list).error());
    auto msg = append_map(doc, *list, "insert msg");
    if (!msg) return welm::unexpected(std::move(msg).error());
    write.appended(*list, *msg);
    put_str(doc, *msg, "id", id);
    return write_message_fields(doc, *msg, message);
}

// A missing message or an unchanged text is a successful no-op. The old text goes into history
// before the splice, so history keeps what was replaced.
DocStatus edit_message_text(Document& doc, std::string_view channel, std::string_view id,
                            std::string_view text, std::int64_t ts) {
    auto msg = find_message(doc, channel, id);
    if (!msg) return {};
    const message_index::MessageWrite write(doc, channel, doc.handle(*msg));
    const std::string previous = get_text(doc, *msg, "text");
    if (previous == text) return {};
    auto history = ensure_list(doc, *msg, "history");
    if (!history) return welm::unexpected(std::move(history).error());
    if (auto ok = append_history_entry(doc, *history, ts, previous); !ok) return ok;
    auto text_obj = ensure_text(doc, *msg, "text");
    if (!text_obj) return welm::unexpected(std::move(text_obj).error());
    replace_text(doc, *text_obj, text);
    put(doc, *msg, "edited", true);
    return {};
}

// locate yields the list handle, the position and the map; id_of turns the handle into an ObjId
// for the delete. The MessageWrite is told only when delete_index succeeds. Only this element
// goes, so replies naming it as parent stay in the list.
void delete_message(Document& doc, std::string_view channel, std::string_view id) {
    const std::optional<message_index::Located> found = message_index::locate(doc, channel, id);
    if (!found) return;
    const std::optional<ObjId> list = doc.id_of(found->list);
    if (!list) return;
    message_index::MessageWrite write(doc, channel);
    if (doc.delete_index(*list, found->position)) write.deleted(found->position, found->map);
}

// A linear scan that skips elements which are not maps. The not-found index equals the length,
// which is where an append would go.
std::pair<bool, std::size_t> find_reaction_entry(const Document& doc, const ObjId& reactions,
                                                 std::string_view emoji, std::string_view user) {
    const std::size_t n = doc.length(reactions);
    for (std::size_t i = 0; i < n; ++i) {
        auto entry = get_map_at(doc, reactions, i);
        if (entry && get_str(doc, *entry, "emoji") == emoji &&
            get_str(doc, *entry, "user") == user) {
            return {true, i};
        }
    }
    return {false, n};
}

// The emoji is checked before any lookup. The duplicate check keeps a user from reacting twice
// with the same emoji through this writer.
DocStatus add_reaction(Document& doc, std::string_view channel, std::string_view msg,
                       std::string_view emoji, std::string_view user) {
    if (!is_emoji(emoji)) return {};
    auto message = find_message(doc, channel, msg);
    if (!message) return {};
    const message_index::MessageWrite write(doc, channel, doc.handle(*message));
    auto reactions = ensure_list(doc, *message, "reactions");
    if (!reactions) return welm::unexpected(std::move(reactions).error());
    if (find_reaction_entry(doc, *reactions, emoji, user).first) return {};
    return append_reaction_entry(doc, *reactions, emoji, user);
}

// A message without a reactions list does nothing. Only the first matching entry is removed; an
// equal entry further on stays, and read_reactions still shows the user while one remains.
void remove_reaction(Document& doc, std::string_view channel, std::string_view msg,
                     std::string_view emoji, std::string_view user) {
    auto message = find_message(doc, channel, msg);
    if (!message) return;
    const message_index::MessageWrite write(doc, channel, doc.handle(*message));
    auto reactions = get_list(doc, *message, "reactions");
    if (!reactions) return;
    if (auto [found, index] = find_reaction_entry(doc, *reactions, emoji, user); found) {
        (void)doc.delete_index(*reactions, index);
    }
}

// Skipping an equal value keeps the document unchanged, so its heads do not move.
void set_pinned(Document& doc, std::string_view channel, std::string_view msg, bool pinned) {
    auto message = find_message(doc, channel, msg);
    if (!message) return;
    const message_index::MessageWrite write(doc, channel, doc.handle(*message));
    if (get_bool(doc, *message, "pinned") != pinned) put(doc, *message, "pinned", pinned);
}

// draft_text_object supplies the draft's text object; an error creating it is returned.
DocStatus set_draft(Document& doc, std::string_view key, std::string_view text) {
    auto draft = draft_text_object(doc, key);
    if (!draft) return welm::unexpected(std::move(draft).error());
    replace_text(doc, *draft, text);
    return {};
}

// The text object stays in place with empty content.
DocStatus clear_draft(Document& doc, std::string_view key) {
    return set_draft(doc, key, "");
}

}  // namespace chat
