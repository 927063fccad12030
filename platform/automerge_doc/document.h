// A CRDT document in the Automerge data model: maps, tables, lists, text objects and scalars,
// changed through op-based transactions that commit into hashed changes.
//
// Writes are applied at once and collected in an open transaction; commit() (or heads(), or
// apply_changes()) closes it into one change. Reads never create ops. Errors are values: no
// call throws. Not thread-safe, not even for reads (they keep caches): one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "automerge_doc/change.h"
#include "automerge_doc/types.h"

namespace automerge_doc {

// A change that arrives from elsewhere, as a check of received changes sees it (valid for the
// call only).
struct ReceivedChange {
    const ChangeHash& hash;
    const Change& change;
    std::span<const std::uint8_t> contents;  // its change chunk's contents, as hashed
};

// Given the chunk contents of a change being committed, without extra bytes, the extra bytes it
// is to carry (empty: none). They follow the contents and are hashed with them.
using ChangeSigner = std::function<Bytes(std::span<const std::uint8_t> contents)>;
// Passes or refuses one received change; a refusal says why.
using ReceivedCheck = std::function<Result<void>(const ReceivedChange&)>;
// Called once every change of a call passed the check, before any is applied: its refusal fails
// the call as a refused change does (a check may hand work elsewhere and collect it here).
using ReceivedSettle = std::function<Result<void>()>;

struct Options {
    std::optional<Bytes> actor;                   // none: 16 random bytes
    std::function<std::int64_t()> clock_seconds;  // change times; empty: the system clock
};

struct LoadOptions {
    // What a whole load may decode, all its chunks together: rows (ops, successors, preds,
    // changes and deps) and inflated bytes of compressed columns and chunks. A few bytes of
    // compressed, run-length encoded columns can stand for millions of rows; a load past either
    // budget is refused before those rows are read. 0: the machine's ceiling (limits.h), which
    // bounds what a load really costs whatever the size of its input. kRowsPerByte and the
    // others below make a budget in proportion to an input, for callers that want one.
    std::size_t max_rows = 0;
    std::size_t max_inflated = 0;
    static constexpr std::size_t kRowsPerByte = 32;
    static constexpr std::size_t kMinRows = std::size_t{1} << 20;
    static constexpr std::size_t kInflatedPerByte = 64;
    static constexpr std::size_t kMinInflated = std::size_t{32} << 20;
    // Drop a damaged end after at least one sound chunk (a last chunk cut short or failing its
    // checksum, or bytes that are no chunk at all, as a crash can leave them) instead of refusing
    // the whole input; `on_dropped_tail` hears why it was dropped, and how many bytes of the
    // input it loaded (a prefix that loads alone as the same document). Damage followed by a sound
    // chunk still refuses the input.
    bool drop_damaged_tail = false;
    // Load whatever can be read of damaged input (implies drop_damaged_tail): bytes where no sound
    // chunk starts are passed over up to the next place where one does (its magic bytes found
    // again and its checksum right), a sound chunk that cannot be loaded (malformed, past the
    // budget) is left out, and so are the changes whose deps were left out. `on_left_out` hears
    // of each: why, and the bytes of the input it spans (for changes whose deps are missing:
    // none). The input is refused only when no chunk of it can be loaded.
    bool load_what_is_readable = false;
    std::function<void(const std::string& why, std::size_t from, std::size_t to)> on_left_out;
    // Check the history of a document chunk that the input starts with (its changes rebuilt,
    // hashed and held against the stored heads) after load returns, on a thread of its own:
    // the load then costs what reading the ops costs. Until the check ends only the hashes of
    // the heads are known; whatever needs the others (applying changes that name them, changes())
    // waits for it. history_check() tells how it went.
    bool defer_history_check = false;
    std::function<void(const std::string& why, std::size_t loaded_bytes)> on_dropped_tail;
    // Sees every change of a leading document chunk as its history is rebuilt, in stored order;
    // a change it refuses fails the load. Set, the history is checked now (never deferred).
    ReceivedCheck check_change;
};

// What changes from outside may make, whatever carries them (a peer's sync message,
// apply_chunks, apply_changes): rows (ops with their preds or successors, changes and deps) and
// inflated bytes, counted before anything is applied. Both grow with the bytes that carry the
// changes, from a floor that lets any single legitimate change through (a message of the longest
// text the program sends, written or deleted at once) up to a ceiling that holds on this machine
// class. The proportion lets through what the program itself sends, however well it compresses:
// messages of one repeated character come to about 200 rows per byte in a whole document and
// 300 in compressed change chunks. Chunks repeated within one call count once, and their bytes
// earn nothing.
struct IncomingBudget {
    static constexpr std::size_t kRowsPerByte = 384;
    static constexpr std::size_t kMinRows = std::size_t{1} << 18;
    static constexpr std::size_t kMaxRows = std::size_t{1} << 26;
    static constexpr std::size_t kInflatedPerByte = 1024;
    static constexpr std::size_t kMinInflated = std::size_t{16} << 20;
    static constexpr std::size_t kMaxInflated = std::size_t{1} << 30;
    // The maxima are lowered to the machine's load ceiling (limits.h) where that is lower.

    std::size_t rows = 0;
    std::size_t inflated = 0;

    // The budget of changes carried by `bytes` encoded bytes.
    static IncomingBudget for_bytes(std::size_t bytes);
};

// One visible value of a map key or list element, with the id of the op that wrote it.
struct ValueWithId {
    Value value;
    OpId id;
};

// An object of one document by its place in that document: cheap to copy and compare, valid
// as long as the document (objects are never removed), meaningless for any other document.
// The root map is {0, Map}.
struct ObjHandle {
    std::uint32_t index = 0;
    ObjType type = ObjType::Map;
    bool operator==(const ObjHandle&) const = default;
};

// The type of a scalar, one for each alternative of Scalar.
enum class ScalarType : std::uint8_t {
    Null,
    Bool,
    Int,
    Uint,
    F64,
    Str,
    Bytes,
    Counter,
    Timestamp,
    Unknown
};

// A borrowed look at one visible value: an object's handle, or a scalar read in place (strings
// and bytes as views into the document). Valid until the document next changes.
struct ValueRef {
    enum class Kind : std::uint8_t { None, Object, Scalar };
    Kind kind = Kind::None;
    ScalarType type = ScalarType::Null;  // kind Scalar
    std::uint8_t unknown_code = 0;       // type Unknown: the value's type code
    ObjHandle object;                    // kind Object
    // Bool: 0 or 1; Int; Uint (its bits); Counter: the base value plus every increment,
    // wrapping; Timestamp: milliseconds.
    std::int64_t integer = 0;
    double real = 0;         // F64
    std::string_view bytes;  // Str, Bytes, Unknown

    bool is(ScalarType t) const { return kind == Kind::Scalar && type == t; }
    // An owned copy of the scalar; Null for anything else.
    Scalar to_scalar() const;
};

// Where an object is held: the object that holds it, and its key there when that is a map or a
// table (none in a list or text).
struct ObjPlace {
    ObjId parent;
    std::optional<std::string> key;
};

// How the check of a loaded document's history stands (LoadOptions::defer_history_check).
struct HistoryCheck {
    enum class State : std::uint8_t { Passed, Pending, Failed };
    State state = State::Passed;
    std::string problem;  // Failed: why ("mismatching heads", …)
};

// Where a document stands: which document it is (unique in the process) and a count that
// moves on whenever ops are applied after it was last looked at. Equal revisions mean that the
// document has not changed in between.
struct Revision {
    std::uint64_t document = 0;
    std::uint64_t count = 0;
    bool operator==(const Revision&) const = default;
};

class Document {
  public:
    static Document create(Options options = {});
    // Loads any sequence of chunks: document chunks (their changes rebuilt and checked against
    // their stored heads) and change chunks, plain or compressed. Chunks and changes already
    // present are skipped; the others are applied in causal order. A change whose deps never
    // arrive, a malformed chunk, a refused change, a load past its budget: the whole load fails
    // and nothing is returned.
    static Result<Document> load(std::span<const std::uint8_t> bytes, Options options = {},
                                 LoadOptions load_options = {});

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document();

    // ---- reads (never create ops) ----

    // The winning value of a map (or table) key; none when the key has no visible value.
    // Refused: an unknown object, or one that is not a map or table.
    Result<std::optional<Value>> get(const ObjId& map, std::string_view key) const;
    // The value of the visible element at `index` of a list or text object; none when
    // index >= length. Refused: an unknown object, or one that is not a list or text.
    Result<std::optional<Value>> get(const ObjId& list, std::size_t index) const;

    // Every visible value of a key or element, ascending by op id (the winner is last).
    Result<std::vector<ValueWithId>> get_all(const ObjId& map, std::string_view key) const;
    Result<std::vector<ValueWithId>> get_all(const ObjId& list, std::size_t index) const;

    // Visible keys of a map or table, ascending by UTF-8 bytes; empty for anything else.
    std::vector<std::string> keys(const ObjId& map) const;
    // Visible keys of a map or table, visible elements of a list, code points of a text;
    // 0 for an unknown object.
    std::size_t length(const ObjId& obj) const;
    // The whole content of a text object (an element that is not a string reads as U+FFFC).
    Result<std::string> text(const ObjId& text) const;
    std::optional<ObjType> object_type(const ObjId& obj) const;
    // Where an object is held (also after it was overwritten or deleted); none for the root and
    // for an unknown object. Cost: the keys of the map that holds it.
    std::optional<ObjPlace> place_of(const ObjId& obj) const;

    // ---- borrowed reads: no copies and no allocation, for readers that walk much of the
    // document often. A handle, a ref or a view that does not fit (another kind of object, a
    // handle of another document) reads as nothing. ----

    static ObjHandle root_handle() { return {}; }
    // The handle of an object of this document; none for an unknown id.
    std::optional<ObjHandle> handle(const ObjId& obj) const;
    // The id of the object behind a handle; none for a handle that names no object.
    std::optional<ObjId> id_of(ObjHandle obj) const;
    // The winning value of a map (or table) key; kind None when there is none.
    ValueRef get_ref(ObjHandle map, std::string_view key) const;
    // The visible element at `index` of a list or text object; kind None past the end.
    ValueRef get_ref(ObjHandle list, std::size_t index) const;
    // Every visible element of a list or text object, in order, into `out` (cleared first):
    // one walk, cheaper than get_ref for each index.
    void list_refs(ObjHandle list, std::vector<ValueRef>& out) const;
    // Calls f(value) for every visible element of a list or text object, in order: the same as
    // list_refs, without a vector. f must not change the document.
    template <class F>
    void for_each_element(ObjHandle list, F&& f) const {
        using Fn = std::remove_reference_t<F>;
        visit_elements(
            list, [](void* fn, const ValueRef& v) { (*static_cast<Fn*>(fn))(v); },
            const_cast<void*>(static_cast<const void*>(&f)));
    }
    // Every visible key of a map (or table) with its winning value, ascending by key bytes, into
    // `out` (cleared first). The keys are views into the document.
    void map_refs(ObjHandle map, std::vector<std::pair<std::string_view, ValueRef>>& out) const;
    // Calls f(key, value) for every visible key of a map (or table) with its winning value,
    // ascending by key bytes: the same as map_refs, without a vector. f must not change the
    // document.
    template <class F>
    void for_each_field(ObjHandle map, F&& f) const {
        using Fn = std::remove_reference_t<F>;
        visit_fields(
            map,
            [](void* fn, std::string_view key, const ValueRef& v) {
                (*static_cast<Fn*>(fn))(key, v);
            },
            const_cast<void*>(static_cast<const void*>(&f)));
    }
    // Visible keys, elements or code points, as length(ObjId).
    std::size_t length(ObjHandle obj) const;

    // ---- change stamps: for caches of what was read ----

    // This document's revision (see Revision). Reads, commits and saves leave it alone; every
    // applied op (local, received or loaded) moves it on once it has been looked at.
    Revision revision() const;
    // A stamp of the latest change to the object or anything inside it (an op on it or on an
    // object it holds, at any depth): equal to a stamp taken earlier exactly when nothing in
    // it changed since. Comparable only within one document; 0 for a handle that names no
    // object. (The stamp is 32 bits: it would repeat only after 2^32 revisions.)
    std::uint32_t changed_at(ObjHandle obj) const;
    // The content of a text object, as text(); "" for anything else. Valid until the document
    // next changes.
    std::string_view text_view(ObjHandle text) const;

    // ---- writes (pending until the next commit) ----

    // Every put makes an op, also when the key already holds an equal value. Strings must be
    // valid UTF-8; keys must be non-empty valid UTF-8; UnknownScalar values are refused.
    Result<void> put(const ObjId& map, std::string_view key, Scalar value);
    Result<ObjId> put_object(const ObjId& map, std::string_view key, ObjType type);
    // Inserts a new object at `index` (0..length) of a list.
    Result<ObjId> insert_object(const ObjId& list, std::size_t index, ObjType type);
    // Deletes `del` code points at `pos`, then inserts `insert` there. Positions count code
    // points; pos + del must not pass the end; `insert` must be valid UTF-8.
    Result<void> splice_text(const ObjId& text, std::size_t pos, std::size_t del,
                             std::string_view insert);
    // A key with no visible value is left alone: OK, no op.
    Result<void> delete_key(const ObjId& map, std::string_view key);
    // Deletes the visible element at `index` of a list or text object.
    Result<void> delete_index(const ObjId& list, std::size_t index);

    // ---- persistence (each commits the open transaction first) ----

    // The whole document as one document chunk, as the reference library saves it: every
    // change with its ops, columns of 256 bytes or more compressed. Large documents can be
    // encoded on up to `threads` threads (0: as many as the machine has, at most 8): more threads
    // take less time and more CPU.
    Bytes save(unsigned threads = 1);
    // The changes made or received since the last save(), save_incremental() or load(), as
    // change chunks in the order they were applied; empty when there are none. Appended to an
    // earlier save, the result loads as the document of now.
    Bytes save_incremental();

    // ---- history ----

    // Closes the open transaction into a change and returns its hash; none (and no change)
    // when nothing is pending.
    std::optional<ChangeHash> commit(std::optional<std::string> message = std::nullopt);
    // The hashes of the changes no other change depends on, ascending. Commits first.
    std::vector<ChangeHash> heads();
    std::span<const std::uint8_t> actor() const;
    // Every change committed from now on gets its extra bytes from `signer` (none: no extra
    // bytes). Kept when a first sync puts another document in this one's place.
    // `signer_id` names the signer to the document's writers (its public key, say).
    void set_change_signer(ChangeSigner signer, Bytes signer_id = {});
    // The id given with the signer; empty without one.
    std::span<const std::uint8_t> signer_id() const;
    // Every change that arrives through apply_chunks and is not present yet (in change chunks or
    // document chunks) goes past `check` before any change of the call is applied: one refused
    // change fails the call and leaves the document as it was. apply_changes and load() do not
    // use it. Kept as the signer is. `settle`, when given, ends the checks of every such call.
    void set_received_check(ReceivedCheck check, ReceivedSettle settle = {});

    // Every change of the document, in the order it was applied (each after its deps). Rebuilt
    // from the op store on each call.
    std::vector<Change> changes() const;
    std::size_t change_count() const;
    // Applies changes made elsewhere (and commits the open transaction first). Changes already
    // present are skipped; a change whose deps are missing waits until they arrive (also across
    // calls). Each change is all or nothing: one that does not fit (unknown object, element or
    // predecessor, wrong seq or start op, unsupported action) is refused with an error; changes
    // applied before it stay, and the call's other changes are dropped. Changes that bring more
    // rows than the IncomingBudget of their encoded size are refused before any is applied.
    Result<void> apply_changes(std::vector<Change> changes);
    // Changes received but still waiting for their deps.
    std::size_t queued_changes() const;

    // Passed for every document but one loaded with a deferred history check, which is Pending
    // until its check ends, then Passed or Failed; does not wait. A document whose check failed
    // still reads and writes as loaded, but refuses received changes, and changes() gives only
    // the changes made since the load.
    HistoryCheck history_check();

    // ---- history as a graph, for replication (document_sync.cpp) ----
    //
    // These work from the change log: each change's hash, actor, seq and deps. Ancestry is
    // judged by clocks (the highest seq of each actor among a change's ancestors), kept for
    // every 16th change of each actor and built on first use, so that a question about recent
    // history walks back only to the nearest kept clocks. The encoded changes of what was
    // committed or received since the document was created or loaded are kept (up to a bound);
    // older ones are rebuilt from the op store when asked for.

    // Whether a change is applied (a queued one is not). O(1).
    bool has_change(const ChangeHash& hash) const;
    // The applied changes that are neither among `heads` nor ancestors of them, in the order
    // they were applied (each after its deps). Hashes in `heads` that are not applied are
    // ignored; no heads: every change. Cost: what is returned, plus the walk back from
    // `heads` to kept clocks (and, on first use, one pass over the log).
    std::vector<ChangeHash> changes_since(std::span<const ChangeHash> heads) const;
    // Those of `hashes` that are applied and are among `heads` or ancestors of them, in the
    // order given. Cost: `hashes`, plus the walk back from `heads` to kept clocks.
    std::vector<ChangeHash> covered_by(std::span<const ChangeHash> hashes,
                                       std::span<const ChangeHash> heads) const;
    // The deps of an applied change, ascending; empty for any other hash.
    std::vector<ChangeHash> change_deps(const ChangeHash& hash) const;
    // Going back from `start` through the deps of queued changes: the first hash on each path
    // that is neither applied nor queued, ascending. Cost: the queue, plus the path.
    std::vector<ChangeHash> missing_deps(std::span<const ChangeHash> start) const;
    // The change chunks of applied changes, in the order asked (refused: a hash that is not
    // applied). Kept changes cost their size; any other change costs one pass over the op
    // store for the call, after which it is kept too.
    Result<std::vector<Bytes>> change_chunks(std::span<const ChangeHash> hashes) const;
    // The whole document as one document chunk, as save() writes it, followed by the change
    // chunks of queued changes; unlike save(), nothing is marked saved. Commits first.
    Bytes encode_snapshot();
    // Applies a sequence of chunks as load() reads them (document chunks and change chunks,
    // plain or compressed), with apply_changes' rules: changes already present are skipped,
    // those whose deps are missing wait, each change is all or nothing and a refused one stops
    // the call. Everything is decoded before anything is applied, within the IncomingBudget of
    // `bytes.size()`: input past it is refused with the document as it was. A leading document
    // chunk is loaded as load() reads a store and merged: when it
    // brings more changes than this document has beyond it (a first sync), this document's own
    // changes go over to it and it takes this document's place, keeping its actor and clock
    // (handles taken before are void; object ids stay valid). Commits first.
    Result<void> apply_chunks(std::span<const std::uint8_t> bytes);

    struct Impl;

  private:
    explicit Document(std::unique_ptr<Impl> impl);
    // One pass of load() (save_load.cpp).
    struct LeftOut {
        std::string why;
        std::size_t from = 0;
        std::size_t to = 0;
    };
    struct LoadNotes;
    static Result<Document> load_pass(std::span<const std::uint8_t> bytes, const Options& options,
                                      const LoadOptions& load_options,
                                      const std::vector<LeftOut>& skip, LoadNotes& notes);
    // apply_chunks' way with a document chunk: loaded on its own within `budget`, then merged
    // with this one. `before_merge` runs once the chunk is loaded and checked, before anything is
    // merged; its error stops the merge.
    Result<void> merge_document(std::span<const std::uint8_t> chunk, const IncomingBudget& budget,
                                const std::function<Result<void>()>& before_merge = {});
    Result<void> apply_chunks_within_budget(std::span<const std::uint8_t> bytes);
    void visit_elements(ObjHandle list, void (*visit)(void*, const ValueRef&), void* fn) const;
    void visit_fields(ObjHandle map, void (*visit)(void*, std::string_view, const ValueRef&),
                      void* fn) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace automerge_doc
