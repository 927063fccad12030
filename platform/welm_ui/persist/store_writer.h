// The store file's own threads. The UI thread hands the writer bytes and goes on; it writes them.
//
// A store is a document chunk followed by the change chunks of what changed since, appended as
// they come (written at the end of the file and flushed to disk). When the appended part grows
// past a threshold, a second thread compacts the file while appends go on: it takes the file's
// bytes up to where it ends at that moment, loads them into a document of its own and saves that
// as one document chunk into a temporary file, copies after it what was appended to the file
// meanwhile, and puts it in place of the file (flush, rename, flush of the directory). Appends
// wait only while the last of what was appended is copied and the file is switched: however long
// the compaction takes, what is handed over reaches the disk as soon as it would without one.
// The UI thread's document is never touched here.
//
// What a crash can leave: a whole store up to the last finished append, perhaps followed by part
// of an append (which the store's load leaves out), or a whole compacted store (holding every
// finished append) and a temporary file beside it (removed at the next start).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automerge_doc/types.h"

namespace welm_ui::persist {

class StoreWriter {
  public:
    struct Config {
        std::filesystem::path path;
        // The file as the store was opened: none when it does not exist (the first hand-over
        // creates it), else its size.
        std::optional<std::uint64_t> size;
        // Compact once this many bytes were appended since the last compaction; 0: kCompactAfter,
        // or half the size of the compacted store when that is more.
        std::uint64_t compact_after = 0;
        // Called on the compaction's thread once it has read the file, before it compacts what
        // it read, and once the compacted file is written and flushed, before the last appends
        // are copied into it and it is put in place (tests hold a compaction here).
        std::function<void()> before_compacting;
        std::function<void()> before_switching;
    };
    static constexpr std::uint64_t kCompactAfter = 256 * 1024;

    explicit StoreWriter(Config config);
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;
    // Finishes what it was handed, then stops.
    ~StoreWriter();

    // Change chunks to append.
    void append(automerge_doc::Bytes chunks);
    // A whole new store: `chunks` (any chunks that load as a document) saved as one document
    // chunk, in place of the file. Appends handed over before are dropped (the new store holds
    // them); those after go on top of it.
    void replace(automerge_doc::Bytes chunks);
    // Once what was handed over is written: the file goes aside, under a name not taken yet, and
    // nothing is written any more. Its new path comes as a problem to report.
    void move_aside(std::string why);
    // Waits until everything handed over is on disk (or failed); a compaction may still run.
    void flush();
    // Waits, as flush() does, and until no compaction runs.
    void settle();
    // What went wrong since the last call, each for the store to report.
    std::vector<std::string> take_problems();
    // The store file this writer keeps.
    const std::filesystem::path& path() const { return config_.path; }

  private:
    // A compaction to make: of the file's first `snapshot` bytes, as long as the file is the one
    // of `generation`.
    struct Compaction {
        std::uint64_t snapshot = 0;
        std::uint64_t generation = 0;
    };

    void run();
    void run_compactions();
    bool work_left() const;
    // Each false, with the problem noted, when it could not write; the appended bytes are left in
    // `chunks` then. With file_mutex_ held.
    bool write_appended(automerge_doc::Bytes& chunks);
    bool write_replacement(const automerge_doc::Bytes& chunks);
    std::optional<std::string> move_file_aside(const std::string& why);
    // Asks for a compaction when enough was appended since the last one. With file_mutex_ held.
    void consider_compacting();
    void compact(const Compaction& compaction);
    void problem(std::string what);

    Config config_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable wake_compactor_;
    std::condition_variable idle_;
    automerge_doc::Bytes appends_;  // waiting to be appended (a failed append's bytes stay)
    std::optional<automerge_doc::Bytes> replacement_;
    std::optional<std::string> move_aside_;
    std::vector<std::string> problems_;
    std::optional<Compaction> compaction_;  // asked for, or under way
    bool retry_ = true;  // false after a failed write, until something new is handed over
    bool busy_ = false;
    bool stop_ = false;
    bool done_ = false;  // moved aside: nothing more is written

    // The file as the writer knows it, kept by both threads: held while the file is written or
    // switched. Taken before mutex_ where both are held.
    std::mutex file_mutex_;
    std::optional<std::uint64_t> size_;  // none: no file yet
    std::uint64_t base_ = 0;             // the size after the last compaction (or its start)
    std::uint64_t compacted_ = 0;        // size of the document chunk of the last compaction
    std::uint64_t generation_ = 0;       // counts the files put in place other than by compaction

    std::thread thread_;
    std::thread compactor_;
};

// Moves a store that cannot be read aside, under a name not taken yet ("<store>.bad-<unix
// seconds>", with "-<n>" when that is taken); the new path, or why not. Of the copies set aside
// beside the store, only the kKeptAside newest are kept: older ones are removed.
inline constexpr std::size_t kKeptAside = 3;
welm::Expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& store);

}  // namespace welm_ui::persist
