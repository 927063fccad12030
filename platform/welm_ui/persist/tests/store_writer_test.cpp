// The store's writer while it compacts: what is handed over meanwhile reaches the disk at once,
// and the compacted file that takes the place of the old one holds it too.
#include "welm_ui/persist/store_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "automerge_doc/document.h"
#include "welm_ui/persist/persist.h"

namespace welm_ui::persist {
namespace {

namespace fs = std::filesystem;
using automerge_doc::Bytes;
using automerge_doc::Document;
using automerge_doc::ObjId;

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "welm-writer-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The chunk types of a store file, in order (0: document, 1: change, 2: compressed change).
std::vector<int> chunk_types(const Bytes& file) {
    std::vector<int> types;
    for (std::size_t at = 0; at + 9 < file.size();) {
        types.push_back(file[at + 8]);
        std::size_t i = at + 9, length = 0;
        for (int shift = 0; i < file.size(); shift += 7) {
            length |= static_cast<std::size_t>(file[i] & 0x7f) << shift;
            if (!(file[i++] & 0x80)) break;
        }
        at = i + length;
    }
    return types;
}

std::vector<fs::path> temporaries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().find(".tmp-") != std::string::npos)
            out.push_back(e.path());
    }
    return out;
}

// Holds every compaction at its start until released; tells when one got there.
class Gate {
  public:
    std::function<void()> hook() {
        return [this] {
            std::unique_lock lock(mutex_);
            ++arrived_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
        };
    }
    void wait_for_arrival(int n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return arrived_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

// A document with some history, and one more change to it per call.
struct Edits {
    Document doc = Document::create();
    int n = 0;
    Bytes next() {
        (void)doc.put(ObjId::root(), "n", std::int64_t{n});
        (void)doc.put(ObjId::root(), "k" + std::to_string(n),
                      std::string(200, static_cast<char>('a' + n % 26)));
        ++n;
        return doc.save_incremental();
    }
};

TEST(StoreWriter, AppendsReachTheDiskWhileACompactionRunsAndSurviveTheSwitch) {
    TempDir dir;
    const fs::path store = dir.path() / "document.automerge";
    Gate gate, switch_gate;
    Edits edits;
    auto writer = std::make_unique<StoreWriter>(
        StoreWriter::Config{store, std::nullopt, 1, gate.hook(), switch_gate.hook()});
    // Twenty changes in one append, which the compaction reads.
    Bytes first;
    for (int i = 0; i < 20; ++i) {
        const Bytes chunk = edits.next();
        first.insert(first.end(), chunk.begin(), chunk.end());
    }
    writer->append(first);
    writer->flush();
    gate.wait_for_arrival(1);  // the compaction has read the file, and waits

    // Each append is on disk, after what the file held, as soon as it is flushed: while the
    // compaction works, and while it waits to put its file in place.
    Bytes expected = read(store);
    const auto append_and_check = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const Bytes chunk = edits.next();
            expected.insert(expected.end(), chunk.begin(), chunk.end());
            writer->append(chunk);
            writer->flush();
            EXPECT_EQ(read(store), expected) << "append " << i;
        }
    };
    append_and_check(5);
    gate.open();
    switch_gate.wait_for_arrival(1);
    EXPECT_EQ(temporaries(dir.path()).size(), 1u);  // the compacted file, not in place yet
    append_and_check(2);

    switch_gate.open();
    writer->settle();
    EXPECT_TRUE(writer->take_problems().empty());
    EXPECT_TRUE(temporaries(dir.path()).empty());
    // Compacted: one document chunk, and behind it the seven appends the compaction did not read.
    const Bytes compacted = read(store);
    EXPECT_EQ(chunk_types(expected).size(), 27u);
    const std::vector<int> types = chunk_types(compacted);
    ASSERT_EQ(types.size(), 8u);
    EXPECT_EQ(types[0], 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), 0), 1);
    auto loaded = Document::load(compacted);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), edits.doc.heads());

    // The appends go on at the compacted file's end, and the next compactions fold them in.
    for (int i = 0; i < 5; ++i) writer->append(edits.next());
    writer->settle();
    writer.reset();
    auto reloaded = Document::load(read(store));
    ASSERT_TRUE(reloaded) << reloaded.error().message;
    EXPECT_EQ(reloaded->heads(), edits.doc.heads());
    EXPECT_TRUE(temporaries(dir.path()).empty());
}

// What puts another file in place while a compaction runs wins: the compaction is dropped.
TEST(StoreWriter, AReplacementOrAMoveAsideDuringACompactionDropsIt) {
    enum class Then { Replace, MoveAside };
    for (const Then then : {Then::Replace, Then::MoveAside}) {
        SCOPED_TRACE(then == Then::Replace ? "replace" : "move aside");
        TempDir dir;
        const fs::path store = dir.path() / "document.automerge";
        Gate gate;
        Edits edits;
        StoreWriter writer(StoreWriter::Config{store, std::nullopt, 1, gate.hook(), {}});
        for (int i = 0; i < 10; ++i) writer.append(edits.next());
        writer.flush();
        gate.wait_for_arrival(1);
        Document other = Document::create();
        (void)other.put(ObjId::root(), "other", true);
        if (then == Then::Replace) {
            writer.replace(other.save());
        } else {
            writer.move_aside("gone");
        }
        writer.flush();
        const Bytes after = read(store);
        gate.open();
        writer.settle();
        EXPECT_TRUE(temporaries(dir.path()).empty());
        if (then == Then::Replace) {
            EXPECT_EQ(read(store), after);
            auto loaded = Document::load(read(store));
            ASSERT_TRUE(loaded) << loaded.error().message;
            EXPECT_EQ(loaded->heads(), other.heads());
            EXPECT_TRUE(writer.take_problems().empty());
        } else {
            EXPECT_FALSE(fs::exists(store));
            const auto problems = writer.take_problems();
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_NE(problems[0].find("gone; the file is kept as"), std::string::npos)
                << problems[0];
        }
    }
}

// Killed at random moments while it appends without pause and compacts after every append, a
// process leaves a store that loads with every append it had finished, whether the kill came
// while a compaction read the file, wrote its own, or switched.
TEST(StoreWriter, KillsDuringCompactionsUnderWayLoseNoFinishedAppend) {
    TempDir dir;
    {
        // Large enough that a compaction takes a while, during which many appends finish.
        Edits seed;
        StoreWriter writer(StoreWriter::Config{
            dir.path() / "document.automerge", std::nullopt, std::uint64_t{1} << 40, {}, {}});
        for (int i = 0; i < 600; ++i) seed.next();
        writer.append(seed.doc.save());
    }
    std::mt19937 rng(5);
    int in_switch = 0;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            ::close(fds[0]);
            auto doc = Document::load(read(dir.path() / "document.automerge"));
            if (!doc) _exit(5);
            const std::uint64_t size = fs::file_size(dir.path() / "document.automerge");
            StoreWriter writer(
                StoreWriter::Config{dir.path() / "document.automerge", size, 1, {}, {}});
            for (std::int64_t i = std::int64_t{round} * 1'000'000;; ++i) {
                (void)doc->put(ObjId::root(), "n", i);
                writer.append(doc->save_incremental());
                writer.flush();
                if (::write(fds[1], &i, sizeof i) != sizeof i) _exit(4);
            }
        }
        ::close(fds[1]);
        std::int64_t last = -1;
        if (::read(fds[0], &last, sizeof last) != sizeof last) last = -1;
        usleep(5'000 + static_cast<useconds_t>(rng() % 150'000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own (" << status << ")";
        for (std::int64_t n; ::read(fds[0], &n, sizeof n) == sizeof n;) last = n;
        ::close(fds[0]);
        ASSERT_GE(last, 0) << "the child reported nothing";
        in_switch += !temporaries(dir.path()).empty();

        std::vector<std::string> reports;
        PersistOptions options;
        options.report = [&](const std::string& m) { reports.push_back(m); };
        auto opened = open_migrating("so.welm.test", options, dir.path() / "workspace.automerge");
        ASSERT_TRUE(opened);
        Document& doc = (*opened)->document();
        auto n = doc.get(ObjId::root(), "n");
        ASSERT_TRUE(n && *n);
        EXPECT_GE(std::get<std::int64_t>(std::get<automerge_doc::Scalar>(**n)), last);
        EXPECT_EQ(doc.length(ObjId::root()), 601u) << "the seeded history is whole";
        // The only problem such a kill may leave: a cut last append.
        for (const std::string& r : reports)
            EXPECT_NE(r.find("is damaged and left out"), std::string::npos) << r;
        EXPECT_TRUE(temporaries(dir.path()).empty());
    }
    RecordProperty("kills_while_a_compacted_file_was_being_written", in_switch);
}

}  // namespace
}  // namespace welm_ui::persist
