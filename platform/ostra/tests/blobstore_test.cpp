/*
 * Exercises the file store and the process-wide free functions with small limits on a fresh
 * directory per test. The fixture names each directory after the process id and the test, clears
 * it before and after, and uninstalls the process-wide store in TearDown so no test inherits
 * another's. Cases cover ids and layout, lookups by any id, damage and its mending, the three
 * limits, bookkeeping rebuilt from disk, checked puts, eviction, the remote, roots that cannot be
 * used, many threads at once and the default root.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <thread>

#include "ostra/blobstore.h"

namespace ostra {
namespace {

namespace fs = std::filesystem;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// "abc" and the empty input: the two classic SHA-256 test vectors.
constexpr std::string_view kAbcId =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kEmptyId =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class BlobStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("ostra-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
    }
    void TearDown() override {
        blobstore::set_store(nullptr);
        fs::remove_all(root_);
    }

    // Defaults: 1024-byte blobs, 4096 bytes in all, soft count 8 and hard count 16, stored under
    // root_/blobs.
    std::shared_ptr<FsBlobStore> make(std::uint64_t max_blob = 1024, std::uint64_t total = 4096,
                                      std::uint64_t soft = 8, std::uint64_t hard = 16) {
        return std::make_shared<FsBlobStore>(root_ / "blobs", max_blob, total, soft, hard);
    }

    // Counts every regular file at any depth, so a leftover temporary file would show as an extra
    // one.
    std::size_t files_under_root() const {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(root_)) n += e.is_regular_file();
        return n;
    }

    fs::path root_;
};

TEST_F(BlobStoreTest, IdIsLowerCaseSha256AndTheFileSitsUnderItsFirstTwoDigits) {
    auto store = make();
    EXPECT_EQ(blob_id_for(bytes_of("abc")), kAbcId);
    EXPECT_EQ(blob_id_for({}), kEmptyId);

    auto id = store->put(bytes_of("abc"));
    ASSERT_TRUE(id) << id.error().message;
    EXPECT_EQ(*id, kAbcId);
    // The first two digits of the abc id, ba, name the shard directory and the other 62 the file.
    EXPECT_TRUE(fs::is_regular_file(root_ / "blobs" / "ba" / std::string(kAbcId.substr(2))));
    EXPECT_EQ(files_under_root(), 1u);  // no temporary file left behind
}

TEST_F(BlobStoreTest, GetAnswersTheBytesOrNotFound) {
    auto store = make();
    ASSERT_TRUE(store->put(bytes_of("abc")));

    auto got = store->get(kAbcId);
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->has_value());
    EXPECT_EQ(**got, bytes_of("abc"));

    // Upper-case digits name the same blob.
    std::string upper(kAbcId);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto again = store->get(upper);
    ASSERT_TRUE(again && again->has_value());

    // Missing and malformed ids are simply not found.
    for (std::string_view id : {kEmptyId, std::string_view("abc"), std::string_view(""),
                                std::string_view("../../../../../../../../../etc/passwd"),
                                std::string_view("zz7816bf8f01cfea414140de5dae2223b00361a396177a"
                                                 "9cb410ff61f20015ad")}) {
        auto none = store->get(id);
        ASSERT_TRUE(none) << id;
        EXPECT_FALSE(none->has_value()) << id;
        EXPECT_FALSE(store->has(id)) << id;
    }
    EXPECT_TRUE(store->has(kAbcId));
}

TEST_F(BlobStoreTest, ADamagedFileIsRefusedAndAFreshPutMendsIt) {
    auto store = make();
    ASSERT_TRUE(store->put(bytes_of("hello blob")));
    const std::string id = blob_id_for(bytes_of("hello blob"));
    const fs::path file = store->path_of(id);

    // Each write leaves a file that no longer hashes to the id: one byte changed, cut short, one
    // byte more, and empty.
    for (std::string_view damage : {std::string_view("hellO blob"), std::string_view("hello"),
                                    std::string_view("hello blob!"), std::string_view("")}) {
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << damage;
        }
        auto got = store->get(id);
        ASSERT_FALSE(got) << damage;
        EXPECT_EQ(got.error().kind, Error::Kind::Damaged);
    }

    // The put writes the file again although it exists, so get then finds the original bytes.
    ASSERT_TRUE(store->put(bytes_of("hello blob")));
    auto mended = store->get(id);
    ASSERT_TRUE(mended && mended->has_value());
    EXPECT_EQ(**mended, bytes_of("hello blob"));
}

TEST_F(BlobStoreTest, AnOversizedFileInPlaceOfABlobIsRefusedWithoutReadingItWhole) {
    auto store = make(/*max_blob=*/16);
    const std::string id = blob_id_for(bytes_of("x"));
    fs::create_directories(store->path_of(id).parent_path());
    std::ofstream(store->path_of(id)) << "x";
    // resize_file pads the file to 1 MiB, far above the 16-byte limit, so get refuses it on its
    // fstat size without reading it.
    fs::resize_file(store->path_of(id), 1 << 20);
    auto got = store->get(id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, Error::Kind::Damaged);
}

TEST_F(BlobStoreTest, LimitsAreInclusiveAndRefusalsStoreNothing) {
    // Trace with 8-byte blobs, 20 bytes and 3 blobs at most: 8 a is stored (1 blob, 8 bytes); 9 b
    // is too large; 8 c brings 16 bytes; 5 d fails as 16 exceeds 20 - 5; 4 e fits exactly at 3
    // blobs and 20 bytes.
    auto store = make(/*max_blob=*/8, /*total=*/20, /*soft=*/1, /*hard=*/3);
    EXPECT_TRUE(store->put(Bytes(8, 'a')));  // exactly the largest blob
    auto big = store->put(Bytes(9, 'b'));
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, Error::Kind::TooLarge);

    EXPECT_TRUE(store->put(Bytes(8, 'c')));  // 16 of 20 bytes
    auto over_budget = store->put(Bytes(5, 'd'));
    ASSERT_FALSE(over_budget);
    EXPECT_EQ(over_budget.error().kind, Error::Kind::Full);
    EXPECT_TRUE(store->put(Bytes(4, 'e')));  // exactly 20 bytes, 3 blobs

    // Storing content that is already there adds nothing to either limit.
    EXPECT_TRUE(store->put(Bytes(8, 'a')));
    // The empty blob is new, so it would be a fourth blob against a hard count of 3 and is refused
    // by the count check.
    auto over_count = store->put(Bytes{});
    ASSERT_FALSE(over_count);
    EXPECT_EQ(over_count.error().kind, Error::Kind::Full);

    EXPECT_EQ(files_under_root(), 3u);
}

TEST_F(BlobStoreTest, BookkeepingStartsFromWhatIsAlreadyOnDisk) {
    ASSERT_TRUE(make()->put(bytes_of("one")));
    ASSERT_TRUE(make()->put(bytes_of("two")));
    // Stray files in the root are not blobs.
    std::ofstream(root_ / "blobs" / "notes.txt") << "x";

    // The first put here scans the two blobs left by the earlier stores; notes.txt is skipped as
    // it is not a two-digit shard. A third blob would make 3 against a hard count of 2, while
    // rewriting two stays at 2.
    auto store = make(1024, 4096, 1, /*hard=*/2);
    auto third = store->put(bytes_of("three"));
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, Error::Kind::Full);
    EXPECT_TRUE(store->put(bytes_of("two")));
}

TEST_F(BlobStoreTest, PutCheckedStoresOnlyBytesThatMatchTheirId) {
    auto store = make();
    auto wrong = store->put_checked(kEmptyId, bytes_of("abc"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, Error::Kind::IdMismatch);
    auto bad = store->put_checked("abc", bytes_of("abc"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Error::Kind::InvalidId);
    // The abc shard directory never appears, since both refusals come before any directory is
    // made.
    EXPECT_FALSE(fs::exists(root_ / "blobs" / "ba"));

    auto right = store->put_checked(kAbcId, bytes_of("abc"));
    ASSERT_TRUE(right);
    EXPECT_EQ(*right, kAbcId);
    EXPECT_TRUE(store->has(kAbcId));
}

TEST_F(BlobStoreTest, EvictionRemovesOnlyUnreferencedBlobsOldestFirstDownToTheSoftCount) {
    auto store = make(1024, 4096, /*soft=*/2, /*hard=*/16);
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i) {
        auto id = store->put(bytes_of("blob " + std::to_string(i)));
        ASSERT_TRUE(id);
        ids.push_back(*id);
        // Distinct ages, oldest first.
        fs::last_write_time(store->path_of(*id),
                            fs::file_time_type::clock::now() - std::chrono::hours(10 - i));
    }
    // Ages run from 10 hours for blob 0 to 6 hours for blob 4; with the two oldest referenced,
    // eviction must pass over them and take blobs 2, 3 and 4, bringing five down to the soft count
    // of 2.
    const std::set<std::string> kept{ids[0], ids[1]};  // the two oldest are referenced
    auto removed = store->evict_unreferenced([&](std::string_view id) {
        // The store may be used from the callback.
        EXPECT_TRUE(store->has(id));
        return kept.count(std::string(id)) > 0;
    });
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 3u);
    for (const auto& id : ids) EXPECT_EQ(store->has(id), kept.count(id) > 0) << id;

    // At or below the soft count nothing goes.
    auto none = store->evict_unreferenced([](std::string_view) { return false; });
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
}

TEST_F(BlobStoreTest, FreeFunctionsUseTheInstalledStore) {
    blobstore::set_store(nullptr);
    auto none = blobstore::put(bytes_of("abc"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Error::Kind::NoStore);
    // Without a store, get is an error rather than an empty answer, so the check is on the Result
    // itself.
    EXPECT_FALSE(blobstore::get(kAbcId));
    EXPECT_FALSE(blobstore::has(kAbcId));
    EXPECT_EQ(blobstore::state(kAbcId), BlobState::Unavailable);

    blobstore::set_store(make());
    auto id = blobstore::put(bytes_of("abc"));
    ASSERT_TRUE(id);
    EXPECT_TRUE(blobstore::has(*id));
    EXPECT_EQ(blobstore::state(*id), BlobState::Decoding);
    // No remote is installed here, so a missing well-formed id is simply Unavailable.
    EXPECT_EQ(blobstore::state(kEmptyId), BlobState::Unavailable);
    auto got = blobstore::get(*id);
    ASSERT_TRUE(got && got->has_value());
    EXPECT_EQ(**got, bytes_of("abc"));
    EXPECT_TRUE(blobstore::put_checked(kEmptyId, {}));
    // Every blob is referenced and only two are held against a soft count of 8, so this succeeds
    // removing none.
    EXPECT_TRUE(blobstore::evict_unreferenced([](std::string_view) { return true; }));
}

// Records what it was asked for and answers a fixed state.
class RecordingRemote final : public RemoteBlobs {
public:
    // Locks because the store may call want from any thread; `answer` is changed by the test
    // between calls.
    BlobState want(std::string_view id) override {
        std::lock_guard lock(mutex);
        asked.emplace_back(id);
        return answer;
    }
    std::mutex mutex;
    std::vector<std::string> asked;
    BlobState answer = BlobState::Fetching;
};

TEST_F(BlobStoreTest, MissingBlobsAreAskedForWhereRemoteBlobsComeFrom) {
    blobstore::set_store(make());
    auto remote = std::make_shared<RecordingRemote>();
    blobstore::set_remote(remote);
    auto here = blobstore::put(bytes_of("abc"));
    ASSERT_TRUE(here);

    EXPECT_EQ(blobstore::state(*here), BlobState::Decoding);
    // Each state or get of the missing id adds one entry to asked.
    EXPECT_EQ(blobstore::state(kEmptyId), BlobState::Fetching);
    remote->answer = BlobState::Unavailable;
    EXPECT_EQ(blobstore::state(kEmptyId), BlobState::Unavailable);
    auto got = blobstore::get(kEmptyId);
    ASSERT_TRUE(got);
    EXPECT_FALSE(got->has_value());
    // Present blobs and malformed ids are never asked for.
    EXPECT_TRUE(blobstore::get(*here));
    EXPECT_EQ(blobstore::state("not-a-blob-id"), BlobState::Unavailable);
    // Three asks for the empty id: two from state and one from get; the present blob and the
    // malformed id added none.
    EXPECT_EQ(remote->asked, (std::vector<std::string>(3, std::string(kEmptyId))));

    blobstore::set_remote(nullptr);
    // With no remote the missing id is Unavailable and nothing more is recorded.
    EXPECT_EQ(blobstore::state(kEmptyId), BlobState::Unavailable);
    EXPECT_EQ(remote->asked.size(), 3u);
}

TEST_F(BlobStoreTest, ARootThatCannotBeCreatedIsAnErrorNotACrash) {
    // A regular file at the root path makes create_directories fail, which put reports as Io.
    std::ofstream(root_.string() + "-file") << "x";  // a file where a directory is needed
    FsBlobStore store(root_.string() + "-file", 1024, 4096, 8, 16);
    auto id = store.put(bytes_of("abc"));
    fs::remove(root_.string() + "-file");
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().kind, Error::Kind::Io);

    // An empty root refuses puts and holds nothing, without touching the file system.
    FsBlobStore rootless("", 1024, 4096, 8, 16);
    EXPECT_FALSE(rootless.put(bytes_of("abc")));
    EXPECT_FALSE(rootless.has(kAbcId));
}

TEST_F(BlobStoreTest, ManyThreadsPutAndGetAtOnce) {
    // Limits of 64 KiB per blob, 16 MiB in all, soft 64 and hard 91; each content is about 1010
    // bytes, so only the count can be reached.
    auto shared = make(1 << 16, 1 << 24, 64, 91);
    blobstore::set_store(shared);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // Each thread puts and at once reads back, so reads run while other threads write.
            for (int i = 0; i < 20; ++i) {
                // Half the content is common to all threads.
                const Bytes content = bytes_of("content " + std::to_string(i % 2 ? i : t * 100 + i) +
                                               std::string(1000, static_cast<char>('a' + i)));
                auto id = blobstore::put(content);
                ASSERT_TRUE(id) << id.error().message;
                auto got = blobstore::get(*id);
                ASSERT_TRUE(got && got->has_value()) << (got ? "missing" : got.error().message);
                EXPECT_EQ(**got, content);
            }
        });
    }
    for (auto& t : threads) t.join();
    // 10 shared blobs and 10 per thread: the count is exact, so one more fits and two do not.
    ASSERT_TRUE(shared->put(bytes_of("one more")));
    EXPECT_FALSE(shared->put(bytes_of("two more")));
}

TEST(DefaultRoot, IsUnderTheUserDataDirectory) {
    const char* saved_xdg = std::getenv("XDG_DATA_HOME");
    const char* saved_home = std::getenv("HOME");
    // Copied because the setenv calls below may overwrite the strings getenv returned.
    const std::string xdg = saved_xdg ? saved_xdg : "";
    const std::string home = saved_home ? saved_home : "";

    ::setenv("XDG_DATA_HOME", "/data/kim", 1);
    ::setenv("HOME", "/home/kim", 1);
    EXPECT_EQ(FsBlobStore::default_root(), fs::path("/data/kim/welm/blobs"));
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);  // not an absolute path: ignored
    EXPECT_EQ(FsBlobStore::default_root(), fs::path("/home/kim/.local/share/welm/blobs"));
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(FsBlobStore::default_root(), fs::path("/home/kim/.local/share/welm/blobs"));

    // Restores the environment as it was, unsetting HOME only if it was unset before.
    if (saved_xdg) ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    if (saved_home) {
        ::setenv("HOME", home.c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
}

}  // namespace
}  // namespace ostra
