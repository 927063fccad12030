// The document store: which file a document comes from, when it is saved, what happens to files
// that cannot be read, and what a crash in the middle of a save leaves behind.
#include "welm_ui/persist/persist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "automerge_doc/codec/chunk.h"
#include "automerge_doc/document.h"
#include "automerge_doc/tests/support/sample_docs.h"

namespace welm_ui::persist {
namespace {

namespace fs = std::filesystem;
using automerge_doc::Bytes;
using automerge_doc::Document;
using automerge_doc::ObjId;
using Clock = std::chrono::steady_clock;

class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "welm-persist-XXXXXX").string();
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

void write(const fs::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

const fs::path kReferenceFiles = AUTOMERGE_DOC_FIXTURES;

// A saved document whose root "from" holds `value`.
Bytes document_from(const std::string& value) {
    Document doc = Document::create();
    (void)doc.put(ObjId::root(), "from", value);
    return doc.save();
}

Bytes cat(const Bytes& a, const Bytes& b, const Bytes& c = {}) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

std::string from_of(Document& doc) {
    auto v = doc.get(ObjId::root(), "from");
    if (!v || !*v) return "";
    const auto* s = std::get_if<automerge_doc::Scalar>(&**v);
    const auto* text = s ? std::get_if<std::string>(s) : nullptr;
    return text ? *text : "?";
}

std::vector<fs::path> set_aside(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("document.automerge.bad-", 0) == 0) out.push_back(e.path());
    }
    return out;
}

struct Opened {
    std::unique_ptr<DocumentStore> store;
    std::vector<std::string> reports;
};

Opened open_in(const fs::path& dir, std::uint64_t compact_after = 0) {
    Opened o;
    PersistOptions options;
    options.compact_after = compact_after;
    options.report = [&o](const std::string& m) { o.reports.push_back(m); };
    auto s = open_migrating("so.welm.test", options, dir / "workspace.automerge");
    EXPECT_TRUE(s);
    if (s) o.store = std::move(*s);
    return o;
}

// Which document each combination of files gives, what becomes of the files, and what is reported.
TEST(Persist, OpensTheStoreOrMigratesTheLegacyDocument) {
    const std::string text = "not a document";
    const Bytes garbage(text.begin(), text.end());
    const Bytes store_doc = document_from("store");
    const Bytes legacy_doc = document_from("legacy");
    Bytes cut_store = store_doc;
    {
        // The store with a change chunk appended and cut short: its end is damaged.
        Document more = *Document::load(store_doc);
        (void)more.put(ObjId::root(), "more", true);
        const Bytes extra = more.save_incremental();
        cut_store.insert(cut_store.end(), extra.begin(), extra.end() - 3);
    }
    struct Row {
        const char* name;
        std::optional<Bytes> store;
        std::optional<Bytes> legacy;
        std::string from;         // what the opened document holds
        bool store_written;       // a store exists after opening (before any edit)
        std::size_t set_aside;    // files moved aside
        std::size_t reports;
        bool shown;               // the window tells the user
    };
    const std::vector<Row> rows = {
        {"neither", std::nullopt, std::nullopt, "", false, 0, 0, false},
        {"store only", store_doc, std::nullopt, "store", true, 0, 0, false},
        {"legacy only", std::nullopt, legacy_doc, "legacy", true, 0, 0, false},
        {"both", store_doc, legacy_doc, "store", true, 0, 0, false},
        {"damaged legacy", std::nullopt, garbage, "", false, 0, 1, true},
        {"damaged store", garbage, legacy_doc, "", false, 1, 1, true},
        // What a kill in the middle of an append leaves: ordinary recovery, no copy kept.
        {"store with a cut last append", cut_store, legacy_doc, "store", true, 0, 1, false},
        {"store with zeros after it", cat(store_doc, Bytes(4096, 0)), std::nullopt, "store", true, 0, 1, false},
        {"store with a few zeros after it", cat(store_doc, Bytes(3, 0)), std::nullopt, "store", true, 0, 1, false},
        // Bytes that no write of the store leaves: damage, loaded up to there and kept.
        {"store with junk after it", cat(store_doc, garbage), std::nullopt, "store", true, 1, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const fs::path store = dir.path() / "document.automerge";
        const fs::path legacy = dir.path() / "workspace.automerge";
        if (row.store) write(store, *row.store);
        if (row.legacy) write(legacy, *row.legacy);

        Opened o = open_in(dir.path());
        ASSERT_TRUE(o.store);
        Document& doc = o.store->document();
        EXPECT_EQ(from_of(doc), row.from);
        EXPECT_EQ(o.store->data_directory(), dir.path());
        EXPECT_EQ(fs::exists(store), row.store_written);
        EXPECT_EQ(o.reports.size(), row.reports) << (o.reports.empty() ? "" : o.reports[0]);
        EXPECT_EQ(!o.store->notices().empty(), row.shown);
        const auto aside = set_aside(dir.path());
        ASSERT_EQ(aside.size(), row.set_aside);
        if (!aside.empty()) {
            EXPECT_EQ(read(aside[0]), *row.store);  // kept byte for byte
        }
        if (row.store_written) {
            auto stored = Document::load(read(store));
            ASSERT_TRUE(stored) << stored.error().message;
            EXPECT_EQ(stored->heads(), doc.heads());
        }

        // An edit lands in the store; the legacy file is never written.
        (void)doc.put(ObjId::root(), "edit", true);
        o.store->close();
        auto saved = Document::load(read(store));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(from_of(*saved), row.from);
        EXPECT_EQ(saved->heads(), doc.heads());
        if (row.legacy) {
            EXPECT_EQ(read(legacy), *row.legacy);
        } else {
            EXPECT_FALSE(fs::exists(legacy));
        }

        // The next start finds the store.
        Opened again = open_in(dir.path());
        EXPECT_TRUE(again.reports.empty());
        EXPECT_EQ(again.store->document().heads(), doc.heads());
    }
}

// Seventeen of the longest messages, one pattern repeated, stand for over a million ops in a few
// kilobytes: the store loads them all (what a load may cost is bounded, not how well the store
// compresses).
TEST(Persist, AStoreOfLongRepetitiveTextsLoads) {
    TempDir dir;
    std::string longest;
    for (int k = 0; k < 32'768; ++k) longest += "= ";
    {
        // The store as a compaction writes it: one document chunk.
        Document doc = Document::create();
        for (int m = 0; m < 17; ++m) {
            const ObjId t = *doc.put_object(ObjId::root(), "m" + std::to_string(m), automerge_doc::ObjType::Text);
            ASSERT_TRUE(doc.splice_text(t, 0, 0, longest));
            doc.commit();
        }
        write(dir.path() / "document.automerge", doc.save());
    }
    EXPECT_LT(fs::file_size(dir.path() / "document.automerge"), 65'536u);
    Opened o = open_in(dir.path());
    EXPECT_TRUE(o.reports.empty()) << (o.reports.empty() ? "" : o.reports[0]);
    Document& doc = o.store->document();
    for (int m = 0; m < 17; ++m) {
        auto t = doc.get(ObjId::root(), "m" + std::to_string(m));
        ASSERT_TRUE(t && *t) << m;
        EXPECT_EQ(*doc.text(std::get<automerge_doc::ObjRef>(**t).id), longest) << m;
    }
    EXPECT_TRUE(set_aside(dir.path()).empty());
}

// Saves killed half way leave temporary files beside the store; opening the store removes them,
// and nothing else.
TEST(Persist, RemovesTheTemporariesOfKilledSaves) {
    TempDir dir;
    const std::vector<std::pair<std::string, bool>> names = {
        {".document.automerge.tmp-0a1b2c3d4e", true},
        {".document.automerge.tmp-zzzzzzzzzz", true},
        {".document.automerge.tmp-0a1b2c3d4", false},    // one character short
        {".document.automerge.tmp-0a1b2c3d4eX", false},  // one too many
        {".document.automerge.tmp-0A1B2C3D4E", false},   // not what the store writes
        {"document.automerge.tmp-0a1b2c3d4e", false},
        {".workspace.automerge.tmp-0a1b2c3d4e", false},  // the legacy file's: never written
        {".chat.png.tmp-0a1b2c3d4e", false},
        {".document.automerge.bad-1700000000", false},
    };
    for (const auto& [name, ours] : names) write(dir.path() / name, Bytes{1, 2, 3});
    fs::create_directory(dir.path() / ".document.automerge.tmp-dddddddddd");  // named as ours, not a file
    write(dir.path() / "document.automerge", document_from("store"));

    Opened o = open_in(dir.path());
    EXPECT_EQ(from_of(o.store->document()), "store");
    EXPECT_TRUE(o.reports.empty());
    for (const auto& [name, ours] : names) EXPECT_EQ(fs::exists(dir.path() / name), !ours) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ".document.automerge.tmp-dddddddddd"));
}

// A legacy document as the reference library writes it (a save with incremental saves appended,
// two actors) migrates with its history: the store holds the same heads.
TEST(Persist, MigratesAReferenceWrittenLegacyDocument) {
    TempDir dir;
    const Bytes legacy = read(kReferenceFiles / "documents" / "incremental.automerge");
    ASSERT_FALSE(legacy.empty());
    write(dir.path() / "workspace.automerge", legacy);
    Opened o = open_in(dir.path());
    EXPECT_TRUE(o.reports.empty());
    auto expected = Document::load(legacy);
    ASSERT_TRUE(expected);
    EXPECT_EQ(o.store->document().heads(), expected->heads());
    auto stored = Document::load(read(dir.path() / "document.automerge"));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->heads(), expected->heads());
    EXPECT_EQ(stored->changes(), expected->changes());
    EXPECT_EQ(read(dir.path() / "workspace.automerge"), legacy);
}

TEST(Persist, SavesOnlyChangesAtMostOncePerIntervalAndWhenClosed) {
    TempDir dir;
    const fs::path store = dir.path() / "document.automerge";
    Opened o = open_in(dir.path());
    Document& doc = o.store->document();
    const auto t0 = Clock::now();

    // Writes happen on the store's own thread: flush() waits for them.
    const auto frame = [&](Clock::time_point at) {
        o.store->after_frame(at, std::nullopt);
        flush(*o.store);
    };
    // Nothing changed: nothing is written, not even when closing.
    frame(t0);
    EXPECT_FALSE(fs::exists(store));

    (void)doc.put(ObjId::root(), "n", std::int64_t{1});
    frame(t0);
    ASSERT_TRUE(fs::exists(store));
    const Bytes first = read(store);

    (void)doc.put(ObjId::root(), "n", std::int64_t{2});
    frame(t0 + std::chrono::milliseconds(400));
    EXPECT_EQ(read(store), first);  // too soon
    frame(t0 + std::chrono::milliseconds(1100));
    const Bytes second = read(store);
    EXPECT_NE(second, first);

    // The heads did not move: no save, however much time passes.
    (void)doc.get(ObjId::root(), "n");
    frame(t0 + std::chrono::seconds(10));
    EXPECT_EQ(read(store), second);

    // Closing saves what the interval held back.
    (void)doc.put(ObjId::root(), "n", std::int64_t{3});
    frame(t0 + std::chrono::milliseconds(10100));
    (void)doc.put(ObjId::root(), "n", std::int64_t{4});
    o.store->close();
    auto saved = Document::load(read(store));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->heads(), doc.heads());
    EXPECT_TRUE(o.reports.empty());
}

// Records what the store tells it and writes into the document around frames.
class RecordingCompanion final : public StoreCompanion {
  public:
    explicit RecordingCompanion(std::vector<std::string>& events) : events_(events) {}
    ~RecordingCompanion() override { events_.push_back("end"); }
    void before_frame(Document& doc) override {
        events_.push_back("before");
        (void)doc.put(ObjId::root(), "from", std::string("elsewhere"));
    }
    void after_frame(Document&) override { events_.push_back("after"); }
    std::string status() const override { return R"({"peers":0})"; }

  private:
    std::vector<std::string>& events_;
};

TEST(Persist, ACompanionRunsBesideAStoreKeptInADirectory) {
    TempDir dir;
    std::vector<std::string> events;
    fs::path seen;
    PersistOptions options;
    options.companion = [&](const fs::path& data_dir,
                            Document& doc) -> std::unique_ptr<StoreCompanion> {
        seen = data_dir;
        EXPECT_EQ(doc.change_count(), 0u);
        return std::make_unique<RecordingCompanion>(events);
    };
    auto store = open_migrating("so.welm.test", options, dir.path() / "workspace.automerge");
    ASSERT_TRUE(store);
    EXPECT_EQ(seen, dir.path());
    EXPECT_EQ((*store)->companion_status(), R"({"peers":0})");
    const auto now = Clock::now();
    (*store)->before_frame(now);
    (*store)->after_frame(now, std::nullopt);
    (*store)->close();
    EXPECT_EQ(events, (std::vector<std::string>{"before", "after", "end"}));
    // What came in from outside is saved like a local change.
    Document saved = *Document::load(read(dir.path() / "document.automerge"));
    EXPECT_EQ(from_of(saved), "elsewhere");

    // A store in memory has no directory and no companion.
    auto memory = open("so.welm.test", options);
    ASSERT_TRUE(memory);
    EXPECT_EQ((*memory)->companion_status(), "{}");
    EXPECT_EQ(events.size(), 3u);
}

TEST(Persist, AskingForTheDirectoryOnlyOpensNothing) {
    TempDir dir;
    write(dir.path() / "workspace.automerge", document_from("legacy"));
    fs::path located;
    bool companion_started = false;
    PersistOptions options;
    options.locate_only = [&](const fs::path& data_dir) { located = data_dir; };
    options.companion = [&](const fs::path&, Document&) -> std::unique_ptr<StoreCompanion> {
        companion_started = true;
        return nullptr;
    };
    EXPECT_FALSE(open_migrating("so.welm.test", options, dir.path() / "workspace.automerge"));
    EXPECT_EQ(located, dir.path());
    EXPECT_FALSE(companion_started);
    EXPECT_FALSE(fs::exists(dir.path() / "document.automerge"));
}

// Whatever stands in place of the store or the legacy document without being a regular file is
// refused at once with what it is, read no further, and the program goes on with an empty document.
TEST(Persist, WhatIsNoRegularFileInPlaceOfADocumentIsRefusedAtOnce) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        const char* says;
    } kinds[] = {
        {"a directory", [](const fs::path& p) { fs::create_directory(p); }, "it is a directory, not a regular file"},
        {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "it is a FIFO, not a regular file"},
        {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "it is a character device, not a regular file"},
    };
    for (const auto& kind : kinds) {
        for (const char* file : {"document.automerge", "workspace.automerge"}) {
            SCOPED_TRACE(std::string(file) + " is " + kind.name);
            TempDir dir;
            const fs::path path = dir.path() / file;
            kind.make(path);
            const auto started = Clock::now();
            Opened o = open_in(dir.path());
            EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
            ASSERT_TRUE(o.store);
            ASSERT_EQ(o.reports.size(), 1u);
            EXPECT_EQ(o.reports[0].rfind("cannot read " + path.string() + ": " + kind.says, 0), 0u)
                << o.reports[0];
            // The store's place is freed for a new store, what stood there kept beside it; the
            // legacy document is left where it is.
            const bool is_store = std::string(file) == "document.automerge";
            EXPECT_EQ(set_aside(dir.path()).size(), is_store ? 1u : 0u);
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), !is_store);
            (void)o.store->document().put(ObjId::root(), "from", std::string("after"));
            o.store->close();
            auto saved = Document::load(read(dir.path() / "document.automerge"));
            ASSERT_TRUE(saved) << saved.error().message;
            EXPECT_EQ(from_of(*saved), "after");
        }
    }
}

// A directory the options' claim refuses is left untouched: not even the temporaries of killed
// saves are removed, and no store is read or made.
TEST(Persist, ADirectoryIsClaimedBeforeAnythingInItIsOpened) {
    TempDir dir;
    write(dir.path() / ".document.automerge.tmp-0a1b2c3d4e", Bytes{1});
    write(dir.path() / "document.automerge", Bytes{1, 2, 3});  // no document: would go aside
    std::vector<fs::path> claimed;
    PersistOptions options;
    options.claim_directory = [&](const fs::path& data_dir) -> welm::Expected<void, std::string> {
        claimed.push_back(data_dir);
        return welm::unexpected(std::string("taken"));
    };
    auto refused = open_migrating("so.welm.test", options, dir.path() / "workspace.automerge");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "taken");
    EXPECT_EQ(claimed, std::vector<fs::path>{dir.path()});
    EXPECT_TRUE(fs::exists(dir.path() / ".document.automerge.tmp-0a1b2c3d4e"));
    EXPECT_EQ(read(dir.path() / "document.automerge"), (Bytes{1, 2, 3}));
    EXPECT_TRUE(set_aside(dir.path()).empty());

    options.claim_directory = [&](const fs::path&) -> welm::Expected<void, std::string> { return {}; };
    auto opened = open_migrating("so.welm.test", options, dir.path() / "workspace.automerge");
    ASSERT_TRUE(opened);
    EXPECT_FALSE(fs::exists(dir.path() / ".document.automerge.tmp-0a1b2c3d4e"));
}

TEST(Persist, InMemoryStoreNeverWrites) {
    TempDir dir;
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    {
        auto s = open("so.welm.test", PersistOptions{});
        ASSERT_TRUE(s);
        EXPECT_EQ((*s)->data_directory(), std::nullopt);
        (void)(*s)->document().put(ObjId::root(), "k", true);
        (*s)->after_frame(Clock::now() + std::chrono::hours(1), std::nullopt);
        (*s)->close();
        EXPECT_TRUE((*s)->document().get(ObjId::root(), "k"));
    }
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Persist, AFailingSaveIsReportedOnceAndRetried) {
    TempDir dir;
    // The data directory is a file: nothing can be written below it.
    write(dir.path() / "data", Bytes{1});
    std::vector<std::string> reports;
    PersistOptions options;
    options.report = [&](const std::string& m) { reports.push_back(m); };
    auto s = open_migrating("so.welm.test", options, dir.path() / "data" / "workspace.automerge");
    ASSERT_TRUE(s);
    Document& doc = (*s)->document();
    const auto t0 = Clock::now();
    for (int i = 0; i < 5; ++i) {
        (void)doc.put(ObjId::root(), "n", std::int64_t{i});
        (*s)->after_frame(t0 + std::chrono::seconds(2 * i), std::nullopt);
    }
    (*s)->close();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("cannot save the document"), std::string::npos) << reports[0];
}

// A process that saves in a loop is killed at random moments: the store it leaves is always a
// whole document, the one saved last or the one before it.
TEST(Persist, KillNineLeavesTheOldOrTheNewDocument) {
    TempDir dir;
    const fs::path store = dir.path() / "document.automerge";
    std::mt19937 rng(1234);
    std::int64_t last_seen = -1;
    for (int round = 0; round < 12; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Opened o = open_in(dir.path());
            if (!o.store) _exit(3);
            Document& doc = o.store->document();
            const ObjId text = *doc.put_object(ObjId::root(), "text", automerge_doc::ObjType::Text);
            auto now = Clock::now();
            for (std::int64_t i = 0;; ++i) {
                // Each round's document is a little larger, so that writes take a while.
                (void)doc.put(ObjId::root(), "n", std::int64_t{round} * 1'000'000 + i);
                (void)doc.splice_text(text, 0, 0, std::string(64, static_cast<char>('a' + i % 26)));
                now += std::chrono::seconds(2);
                o.store->after_frame(now, std::nullopt);
            }
        }
        // The first save may take a while (a slow machine, sanitizers): wait for it.
        for (int wait = 0; wait < 1000 && !fs::exists(store); ++wait) usleep(10'000);
        usleep(20'000 + static_cast<useconds_t>(rng() % 60'000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the child ended on its own (" << status << ")";

        ASSERT_TRUE(fs::exists(store)) << "round " << round;
        auto doc = Document::load(read(store));
        if (!doc) {
            // Killed in the middle of an append: all that comes before it is whole.
            automerge_doc::LoadOptions tolerant;
            tolerant.drop_damaged_tail = true;
            doc = Document::load(read(store), {}, tolerant);
        }
        ASSERT_TRUE(doc) << "round " << round << ": " << doc.error().message;
        auto n = doc->get(ObjId::root(), "n");
        ASSERT_TRUE(n && *n);
        const auto value = std::get<std::int64_t>(std::get<automerge_doc::Scalar>(**n));
        EXPECT_GE(value, last_seen) << "round " << round;
        last_seen = value;
    }
}

std::int64_t n_of(Document& doc) {
    auto n = doc.get(ObjId::root(), "n");
    if (!n || !*n) return -1;
    return std::get<std::int64_t>(std::get<automerge_doc::Scalar>(**n));
}

// Runs `work` in a child process and kills it (SIGKILL) a random while after its first report;
// returns the last number it reported, -1 for none. `work` reports through the function it gets.
std::int64_t run_and_kill(std::mt19937& rng, const std::function<void(const std::function<void(std::int64_t)>&)>& work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(fds[0]);
        work([&](std::int64_t n) {
            if (::write(fds[1], &n, sizeof n) != sizeof n) _exit(4);
        });
        _exit(3);
    }
    ::close(fds[1]);
    std::int64_t last = -1;
    // The first report may take a while (a slow machine, sanitizers).
    if (::read(fds[0], &last, sizeof last) != sizeof last) last = -1;
    usleep(10'000 + static_cast<useconds_t>(rng() % 80'000));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own (" << status << ")";
    for (std::int64_t n; ::read(fds[0], &n, sizeof n) == sizeof n;) last = n;
    ::close(fds[0]);
    return last;
}

// Killed at random moments while it appends (the store never compacts here), a process leaves a
// store that loads, as the store loads it, with every change it had finished writing: at worst
// the append under way is left out.
TEST(Persist, KillDuringAppendsKeepsEveryFinishedAppend) {
    TempDir dir;
    std::mt19937 rng(99);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t finished = run_and_kill(rng, [&](const auto& report) {
            Opened o = open_in(dir.path(), std::uint64_t{1} << 40);
            Document& doc = o.store->document();
            const ObjId text = *doc.put_object(ObjId::root(), "text", automerge_doc::ObjType::Text);
            auto now = Clock::now();
            for (std::int64_t i = 0;; ++i) {
                const std::int64_t n = std::int64_t{round} * 1'000'000 + i;
                (void)doc.put(ObjId::root(), "n", n);
                (void)doc.splice_text(text, 0, 0, std::string(200, static_cast<char>('a' + i % 26)));
                now += std::chrono::seconds(2);
                o.store->after_frame(now, std::nullopt);
                flush(*o.store);
                report(n);
            }
        });
        ASSERT_GE(finished, 0) << "the child reported nothing";
        Opened o = open_in(dir.path());
        ASSERT_TRUE(o.store);
        EXPECT_GE(n_of(o.store->document()), finished);
        // The only problem such a kill may leave: a cut last append, left out as ordinary
        // recovery, with no copy of the store kept and nothing for the window to show.
        for (const std::string& r : o.reports) EXPECT_NE(r.find("was cut short and is left out"), std::string::npos) << r;
        EXPECT_TRUE(set_aside(dir.path()).empty());
        EXPECT_TRUE(o.store->notices().empty());
    }
}

// Killed at random moments while it compacts after every append (each compaction loads the file,
// saves it whole and puts it in place), a process leaves a store that loads with every change it
// had finished writing, and no temporary file for long.
TEST(Persist, KillDuringCompactionsKeepsEveryFinishedAppend) {
    TempDir dir;
    {
        // A document large enough that compacting it takes a while.
        Opened o = open_in(dir.path());
        Document& doc = o.store->document();
        for (int m = 0; m < 400; ++m) {
            const ObjId t = *doc.put_object(ObjId::root(), "m" + std::to_string(m), automerge_doc::ObjType::Text);
            (void)doc.splice_text(t, 0, 0, std::string(100, static_cast<char>('a' + m % 26)));
            doc.commit();
        }
        o.store->close();
    }
    std::mt19937 rng(7);
    int in_compaction = 0;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::int64_t finished = run_and_kill(rng, [&](const auto& report) {
            Opened o = open_in(dir.path(), 1);
            Document& doc = o.store->document();
            auto now = Clock::now();
            for (std::int64_t i = 0;; ++i) {
                const std::int64_t n = std::int64_t{round} * 1'000'000 + i;
                (void)doc.put(ObjId::root(), "n", n);
                now += std::chrono::seconds(2);
                o.store->after_frame(now, std::nullopt);
                flush(*o.store);
                report(n);
            }
        });
        ASSERT_GE(finished, 0) << "the child reported nothing";
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".tmp-") != std::string::npos) ++in_compaction;
        }
        Opened o = open_in(dir.path());
        ASSERT_TRUE(o.store);
        EXPECT_GE(n_of(o.store->document()), finished);
        for (const std::string& r : o.reports) EXPECT_NE(r.find("was cut short and is left out"), std::string::npos) << r;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
        }
    }
    RecordProperty("kills_while_a_compacted_file_was_being_written", in_compaction);
}

// A change by an actor of its own, with no deps: it loads whatever else the file holds.
Bytes lone_change(std::uint8_t actor, const std::string& key) {
    automerge_doc::Options options;
    options.actor = Bytes{actor};
    Document doc = Document::create(std::move(options));
    (void)doc.put(ObjId::root(), key, true);
    return doc.save_incremental();
}

bool has(Document& doc, const std::string& key) {
    auto v = doc.get(ObjId::root(), key);
    return v && *v;
}

// Damage in the middle of a store: every sound chunk before and after it loads, the window says
// so, the file is kept byte for byte under a name beside the store, and the new store holds
// what was read (the next start loads it with nothing to report).
TEST(Persist, DamageBetweenSoundChunksKeepsWhatIsReadable) {
    const Bytes before = document_from("store");
    Bytes damaged = lone_change(2, "lost");
    damaged[damaged.size() - 1] ^= 0x5a;
    const Bytes after = lone_change(3, "after");
    const std::string text = "not a chunk at all";
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"a chunk failing its checksum", cat(before, damaged, after)},
        {"bytes that are no chunk", cat(before, Bytes(text.begin(), text.end()), after)},
        {"a chunk cut short", cat(before, Bytes(damaged.begin(), damaged.end() - 4), after)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        const fs::path store = dir.path() / "document.automerge";
        write(store, file);
        Opened o = open_in(dir.path());
        Document& doc = o.store->document();
        EXPECT_EQ(from_of(doc), "store");
        EXPECT_TRUE(has(doc, "after"));
        EXPECT_FALSE(has(doc, "lost"));
        const auto aside = set_aside(dir.path());
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(read(aside[0]), file);
        ASSERT_EQ(o.store->notices().size(), 1u);
        const std::string notice = o.store->notices()[0];
        EXPECT_NE(notice.find("damaged"), std::string::npos) << notice;
        EXPECT_NE(notice.find(aside[0].string()), std::string::npos) << notice;
        flush(*o.store);
        auto stored = Document::load(read(store));
        ASSERT_TRUE(stored) << stored.error().message;
        EXPECT_EQ(stored->heads(), doc.heads());
        o.store->close();

        Opened again = open_in(dir.path());
        EXPECT_TRUE(again.reports.empty());
        EXPECT_TRUE(has(again.store->document(), "after"));
        EXPECT_EQ(set_aside(dir.path()).size(), 1u);
    }
}

// Copies of damaged stores are bounded: the newest few are kept, older ones removed, and files
// that only look alike are left alone.
TEST(Persist, KeepsOnlyTheNewestCopiesOfDamagedStores) {
    TempDir dir;
    const std::vector<std::string> old_copies = {
        "document.automerge.bad-1700000000", "document.automerge.bad-1700000001",
        "document.automerge.bad-1700000001-2", "document.automerge.bad-1700000002"};
    const std::vector<std::string> others = {"document.automerge.bad-", "document.automerge.bad-x",
                                             "workspace.automerge.bad-1600000000",
                                             "document.automerge.bad-1600000000-"};
    for (const std::string& name : old_copies) write(dir.path() / name, Bytes{1});
    for (const std::string& name : others) write(dir.path() / name, Bytes{2});
    const std::string text = "not a document";
    write(dir.path() / "document.automerge", Bytes(text.begin(), text.end()));

    Opened o = open_in(dir.path());
    const auto aside = set_aside(dir.path());
    const auto kept = [&](const std::string& name) { return fs::exists(dir.path() / name); };
    // The new copy and the two newest before it.
    EXPECT_FALSE(kept(old_copies[0]));
    EXPECT_FALSE(kept(old_copies[1]));
    EXPECT_TRUE(kept(old_copies[2]));
    EXPECT_TRUE(kept(old_copies[3]));
    std::size_t ours = 0;
    for (const fs::path& p : aside) ours += read(p) == Bytes(text.begin(), text.end());
    EXPECT_EQ(ours, 1u);
    for (const std::string& name : others) EXPECT_TRUE(kept(name)) << name;
}

// Saves append what changed to the file; once enough was appended, the file is compacted into one
// document chunk in the background. Either way it loads as the document.
TEST(Persist, AppendsChangesAndCompactsThemInTheBackground) {
    TempDir dir;
    const fs::path store = dir.path() / "document.automerge";
    Opened o = open_in(dir.path(), 4096);
    Document& doc = o.store->document();
    const auto t0 = Clock::now();
    const auto save = [&](int i) {
        (void)doc.put(ObjId::root(), "k" + std::to_string(i), std::string(100, 'x'));
        o.store->after_frame(t0 + std::chrono::seconds(2 * (i + 1)), std::nullopt);
        flush(*o.store);
    };
    // How many chunks the file holds.
    const auto chunks = [&] {
        const Bytes file = read(store);
        std::size_t n = 0;
        for (std::span<const std::uint8_t> rest = file; !rest.empty(); ++n) {
            std::size_t i = 9, length = 0;
            for (int shift = 0;; shift += 7) {
                length |= static_cast<std::size_t>(rest[i] & 0x7f) << shift;
                if (!(rest[i++] & 0x80)) break;
            }
            rest = rest.subspan(i + length);
        }
        return n;
    };
    save(0);
    const Bytes first = read(store);
    save(1);
    const Bytes second = read(store);
    ASSERT_GT(second.size(), first.size());
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));  // appended, not rewritten
    EXPECT_EQ(chunks(), 2u);
    for (int i = 2; i < 40; ++i) save(i);  // well past 4096 bytes appended
    EXPECT_LT(chunks(), 38u);
    auto loaded = Document::load(read(store));
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->heads(), doc.heads());
    EXPECT_TRUE(o.reports.empty());
}

// A stored document whose history turns out not to match its stored heads (checked after the
// load): the file goes aside with what was appended since, the problem is reported once, and
// nothing is written any more.
TEST(Persist, AStoreWhoseHistoryFailsItsCheckGoesAside) {
    TempDir dir;
    const fs::path store = dir.path() / "document.automerge";
    Bytes bad = document_from("store");
    // The one stored head's last byte, and the chunk's checksum made right again.
    Bytes contents(bad.begin() + 10, bad.end());
    std::size_t at = 0;
    const std::size_t actors = contents[at++];
    for (std::size_t a = 0; a < actors; ++a) at += 1 + contents[at];
    ASSERT_EQ(contents[at++], 1u);
    contents[at + 31] ^= 1;
    const automerge_doc::ChangeHash sum = automerge_doc::codec::chunk_hash(0, contents);
    std::copy(sum.begin(), sum.begin() + 4, bad.begin() + 4);
    std::copy(contents.begin(), contents.end(), bad.begin() + 10);
    write(store, bad);

    Opened o = open_in(dir.path());
    Document& doc = o.store->document();
    EXPECT_EQ(from_of(doc), "store");
    while (doc.history_check().state == automerge_doc::HistoryCheck::State::Pending) usleep(1000);
    (void)doc.put(ObjId::root(), "edit", true);
    o.store->after_frame(Clock::now(), std::nullopt);
    flush(*o.store);
    o.store->after_frame(Clock::now(), std::nullopt);
    EXPECT_FALSE(fs::exists(store));
    const auto aside = set_aside(dir.path());
    ASSERT_EQ(aside.size(), 1u);
    const Bytes kept = read(aside[0]);
    ASSERT_GE(kept.size(), bad.size());
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(bad.size())), bad);
    ASSERT_EQ(o.reports.size(), 1u);
    EXPECT_NE(o.reports[0].find("does not match its heads"), std::string::npos) << o.reports[0];
    (void)doc.put(ObjId::root(), "more", true);
    o.store->close();
    EXPECT_FALSE(fs::exists(store));
    EXPECT_EQ(o.reports.size(), 1u);
}

}  // namespace
}  // namespace welm_ui::persist
