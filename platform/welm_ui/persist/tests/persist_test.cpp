// The document store: which file a document comes from, when it is saved, what happens to files
// that cannot be read, and what a crash in the middle of a save leaves behind.
#include "welm_ui/persist/persist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "automerge_doc/document.h"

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

Opened open_in(const fs::path& dir) {
    Opened o;
    PersistOptions options;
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
    };
    const std::vector<Row> rows = {
        {"neither", std::nullopt, std::nullopt, "", false, 0, 0},
        {"store only", store_doc, std::nullopt, "store", true, 0, 0},
        {"legacy only", std::nullopt, legacy_doc, "legacy", true, 0, 0},
        {"both", store_doc, legacy_doc, "store", true, 0, 0},
        {"damaged legacy", std::nullopt, garbage, "", false, 0, 1},
        {"damaged store", garbage, legacy_doc, "", false, 1, 1},
        {"store with a damaged end", cut_store, legacy_doc, "store", true, 1, 1},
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

    // Nothing changed: nothing is written, not even when closing.
    o.store->after_frame(t0, std::nullopt);
    EXPECT_FALSE(fs::exists(store));

    (void)doc.put(ObjId::root(), "n", std::int64_t{1});
    o.store->after_frame(t0, std::nullopt);
    ASSERT_TRUE(fs::exists(store));
    const Bytes first = read(store);

    (void)doc.put(ObjId::root(), "n", std::int64_t{2});
    o.store->after_frame(t0 + std::chrono::milliseconds(400), std::nullopt);
    EXPECT_EQ(read(store), first);  // too soon
    o.store->after_frame(t0 + std::chrono::milliseconds(1100), std::nullopt);
    const Bytes second = read(store);
    EXPECT_NE(second, first);

    // The heads did not move: no save, however much time passes.
    (void)doc.get(ObjId::root(), "n");
    o.store->after_frame(t0 + std::chrono::seconds(10), std::nullopt);
    EXPECT_EQ(read(store), second);

    // Closing saves what the interval held back.
    (void)doc.put(ObjId::root(), "n", std::int64_t{3});
    o.store->after_frame(t0 + std::chrono::milliseconds(10100), std::nullopt);
    (void)doc.put(ObjId::root(), "n", std::int64_t{4});
    o.store->close();
    auto saved = Document::load(read(store));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->heads(), doc.heads());
    EXPECT_TRUE(o.reports.empty());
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
        ASSERT_TRUE(doc) << "round " << round << ": " << doc.error().message;
        auto n = doc->get(ObjId::root(), "n");
        ASSERT_TRUE(n && *n);
        const auto value = std::get<std::int64_t>(std::get<automerge_doc::Scalar>(**n));
        EXPECT_GE(value, last_seen) << "round " << round;
        last_seen = value;
    }
}

}  // namespace
}  // namespace welm_ui::persist
