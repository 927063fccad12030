/*
 * Tests the attachment workers. This covers the listing worker, the import worker's failure texts,
 * confinement to a directory, the size limit, the store's refusal and read-back check, and the
 * gated start of an import on AttachmentImportState. Most tests run a worker directly on the test
 * thread with a channel of capacity one and read its single result with try_recv. The last two
 * start real worker threads and poll for results. The fixture installs a FsBlobStore under a
 * temporary root for each test and clears the global store afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "attachments/demo_images.h"
#include "attachments/images.h"
#include "attachments/workers.h"
#include "ostra/blobstore.h"

namespace chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Polls without waiting, as the per-frame sync does, until a result comes (or a generous limit).
template <class T>
std::optional<T> poll(welm::Receiver<T>& results) {
    // Makes at most 60,000 tries with a 1 ms sleep each, so it waits at least a minute before
    // giving up.
    for (int frame = 0; frame < 60 * 1000; ++frame) {
        if (auto result = results.try_recv()) return result;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

class Workers : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("chat-workers-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "files");
        // The store as the program configures it.
        ostra::blobstore::set_store(std::make_shared<ostra::FsBlobStore>(
            root_ / "blobs", 33'554'432, 268'435'456, 8'192, 16'384));
    }
    void TearDown() override {
        ostra::blobstore::set_store(nullptr);
        fs::remove_all(root_);
    }

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path path = root_ / "files" / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    // Runs the import worker for one path and answers its result.
    static ImportResult import(const fs::path& path, std::uint64_t request = 5,
                               std::optional<fs::path> confine_to = std::nullopt) {
        // import_attachment_worker runs on this thread and has sent its one result by the time it
        // returns, so try_recv needs no wait.
        auto [tx, rx] = welm::bounded_channel<ImportResult>(1);
        import_attachment_worker(tx, path, request, std::move(confine_to));
        auto result = rx.try_recv();
        EXPECT_TRUE(result.has_value());
        // A missing result has already failed the test; the default ImportResult only lets the
        // caller go on.
        return result ? std::move(*result) : ImportResult{};
    }

    // Empty for a successful import, so success compares like an error text.
    static std::string error_of(const ImportResult& r) { return r.file ? "" : r.file.error(); }

    fs::path root_;
};

TEST_F(Workers, ListingWorkerReportsTheFilesOrThatTheWorkspaceIsUnavailable) {
    auto [tx, rx] = welm::bounded_channel<ListingResult>(1);

    // An empty directory is a success with an empty list; the request number is echoed unchanged.
    list_workspace_files_worker(tx, root_ / "files", 3);
    auto empty = rx.try_recv();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->request, 3u);
    ASSERT_TRUE(empty->files);
    EXPECT_TRUE(empty->files->empty());

    write("one.png", {1});
    list_workspace_files_worker(tx, root_ / "files", 4);
    auto one = rx.try_recv();
    ASSERT_TRUE(one && one->files);
    EXPECT_EQ(one->request, 4u);
    ASSERT_EQ(one->files->size(), 1u);
    EXPECT_EQ((*one->files)[0].name, "one.png");

    // collect_files alone would give an empty list for both a missing directory and a regular
    // file. The worker reports both as an error instead.
    for (const fs::path& bad : {root_ / "missing", root_ / "files" / "one.png"}) {
        list_workspace_files_worker(tx, bad, 9);
        auto failed = rx.try_recv();
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->request, 9u);
        ASSERT_FALSE(failed->files);
        EXPECT_EQ(failed->files.error(), "workspace is unavailable") << bad;
    }
}

TEST_F(Workers, ImportFailuresGiveTheirTexts) {
    const fs::path fifo = root_ / "files" / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("nowhere.png", root_ / "files" / "dangling.png");
    const fs::path over = write("over.bin", {});
    // resize_file puts the file one byte past the limit without any write of its contents.
    fs::resize_file(over, kMaxAttachmentBytes + 1);

    // A dangling link gives the same text as a missing file. A directory, a fifo and an oversized
    // file share a single text.
    const struct {
        fs::path path;
        const char* error;
    } cases[] = {
        {root_ / "files" / "missing.png", "file is unavailable"},
        {root_ / "files" / "dangling.png", "file is unavailable"},
        {root_ / "files", "file is not shareable or exceeds 32 MiB"},
        {fifo, "file is not shareable or exceeds 32 MiB"},  // and never waits for a writer
        {over, "file is not shareable or exceeds 32 MiB"},
        {write("empty.png", {}), "file is empty"},
        // A regular file that cannot be read: its size says 0, reading from the start fails.
        {"/proc/self/mem", "could not read file"},
    };
    for (const auto& c : cases) {
        const ImportResult r = import(c.path, 11);
        EXPECT_EQ(r.request, 11u);
        EXPECT_EQ(error_of(r), c.error) << c.path;
    }
    // The blob directory never appears, which shows that no failing case reached the store.
    EXPECT_FALSE(fs::exists(root_ / "blobs"));  // nothing was stored
}

TEST_F(Workers, AConfinedImportTakesOnlyFilesWhoseRealPlaceIsInsideTheDirectory) {
    const fs::path dir = root_ / "files";
    write("inside.txt", {'i'});
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "sub" / "deep.txt") << "d";
    fs::create_directories(root_ / "files-other");
    std::ofstream(root_ / "files-other" / "near.txt") << "n";
    std::ofstream(root_ / "secret.txt") << "s";
    fs::create_symlink(root_ / "secret.txt", dir / "link-out.txt");
    fs::create_symlink("sub/deep.txt", dir / "link-in.txt");
    // up points to the root, so dir/up/secret.txt leaves the directory through a link in the
    // middle of the path.
    fs::create_symlink(root_, dir / "up");
    const fs::path fifo = root_ / "outside.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink(fifo, dir / "pipe-out");
    // alias names the same directory and is used both in an imported path and as confine_to.
    fs::create_directory_symlink(dir, root_ / "alias");  // the directory under another name

    // The cases are decided by where a file really lies. Paths through "alias" pass in either
    // role. "..", links leading out, and the sibling files-other, whose name starts with the
    // directory's own, are all outside.
    const struct {
        fs::path path;
        fs::path confine_to;
        const char* error;  // nullptr: imported
    } cases[] = {
        {dir / "inside.txt", dir, nullptr},
        {dir / "sub" / "deep.txt", dir, nullptr},
        {dir / "link-in.txt", dir, nullptr},
        {root_ / "alias" / "inside.txt", dir, nullptr},
        {dir / "inside.txt", root_ / "alias", nullptr},
        {"/etc/passwd", dir, "file is outside the attachment directory"},
        {"/proc/self/environ", dir, "file is outside the attachment directory"},
        {root_ / "secret.txt", dir, "file is outside the attachment directory"},
        {dir / "link-out.txt", dir, "file is outside the attachment directory"},
        {dir / ".." / "secret.txt", dir, "file is outside the attachment directory"},
        {dir / "up" / "secret.txt", dir, "file is outside the attachment directory"},
        {root_ / "files-other" / "near.txt", dir, "file is outside the attachment directory"},
        // Refused before anything opens the pipe for reading, so nothing waits for a writer.
        {dir / "pipe-out", dir, "file is outside the attachment directory"},
        {dir / "missing.txt", dir, "file is unavailable"},
        {dir, dir, "file is not shareable or exceeds 32 MiB"},
        {dir / "inside.txt", root_ / "no-such-dir", "workspace is unavailable"},
    };
    for (const auto& c : cases) {
        const ImportResult r = import(c.path, 3, c.confine_to);
        EXPECT_EQ(error_of(r), c.error ? c.error : "") << c.path << " in " << c.confine_to;
        // What the import would refuse is told at once, before a worker starts.
        const std::optional<std::string> told = attachment_import_refusal(c.path, c.confine_to);
        EXPECT_EQ(told.has_value(), c.error != nullptr) << c.path << " in " << c.confine_to;
        // Only the outside text is compared exactly. For other refusals the wording of
        // attachment_import_refusal may differ, as the two checks below show.
        if (told && c.error && std::string_view(c.error).starts_with("file is outside")) {
            EXPECT_EQ(*told, c.error);
        }
    }
    write("empty.txt", {});
    // An empty file is refused up front with the same text as the import, while a directory gets
    // its own wording.
    EXPECT_EQ(attachment_import_refusal(dir / "empty.txt", dir), "file is empty");
    EXPECT_EQ(attachment_import_refusal(dir, dir), "file is not a regular file");
    // The name is the one asked for, not the descriptor the file was read through.
    const ImportResult linked = import(dir / "link-in.txt", 3, dir);
    ASSERT_TRUE(linked.file);
    EXPECT_EQ(linked.file->name, "link-in.txt");
    // The blob holds the target's content, "d", read through the link.
    EXPECT_EQ(linked.file->blob, ostra::blob_id_for(Bytes{'d'}));
}

TEST_F(Workers, AFileOfExactlyTheLimitImports) {
    const fs::path at_limit = write("big.bin", {});
    // Exactly kMaxAttachmentBytes passes, so the limit is inclusive. The resized file reads as
    // zeros, which the blob id confirms.
    fs::resize_file(at_limit, kMaxAttachmentBytes);
    const ImportResult r = import(at_limit);
    ASSERT_TRUE(r.file) << r.file.error();
    EXPECT_EQ(r.file->size, kMaxAttachmentBytes);
    EXPECT_EQ(r.file->name, "big.bin");
    EXPECT_EQ(r.file->blob, ostra::blob_id_for(Bytes(kMaxAttachmentBytes, 0)));
    EXPECT_TRUE(ostra::blobstore::has(r.file->blob));
}

TEST_F(Workers, ImportedFilesCarryNameSizeDimensionsAndVideoFlag) {
    const Bytes png = *encode_png(paint_shared_shot());
    const Bytes text = {'h', 'i'};
    // 620 x 400 is paint_shared_shot's size. Dimensions stay 0 for bytes that are not an image,
    // and is_video follows the name's extension even when the content is text.
    const struct {
        std::string name;
        const Bytes& bytes;
        ImportedFile expected;
    } cases[] = {
        {"shot.png", png, {ostra::blob_id_for(png), "shot.png", png.size(), 620, 400, false}},
        // Sniffed by content: the upper-case extension changes only the name tests.
        {"photo.PNG", png, {ostra::blob_id_for(png), "photo.PNG", png.size(), 620, 400, false}},
        {"movie.webm", text, {ostra::blob_id_for(text), "movie.webm", 2, 0, 0, true}},
        {"notes.txt", text, {ostra::blob_id_for(text), "notes.txt", 2, 0, 0, false}},
        {"odd\xff.txt", text, {ostra::blob_id_for(text), "odd\uFFFD.txt", 2, 0, 0, false}},
    };
    for (const auto& c : cases) {
        const ImportResult r = import(write(c.name, c.bytes));
        ASSERT_TRUE(r.file) << c.name << ": " << r.file.error();
        EXPECT_EQ(*r.file, c.expected) << c.name;
        auto stored = ostra::blobstore::get(r.file->blob);
        ASSERT_TRUE(stored && stored->has_value());
        // The stored blob must match what was written byte for byte.
        EXPECT_EQ(**stored, c.bytes);
    }
}

// A store that keeps what it is given but answers reads with something else.
class UnfaithfulStore : public ostra::BlobStore {
public:
    // put returns the id the bytes would have without keeping them, and get answers answer_
    // whatever id is asked. So put and has succeed while the read-back differs.
    explicit UnfaithfulStore(std::optional<Bytes> answer) : answer_(std::move(answer)) {}
    ostra::Result<std::optional<Bytes>> get(std::string_view) const override { return answer_; }
    ostra::Result<ostra::BlobId> put(std::span<const std::uint8_t> bytes) override {
        return ostra::blob_id_for(bytes);
    }
    ostra::Result<ostra::BlobId> put_checked(std::string_view,
                                             std::span<const std::uint8_t> bytes) override {
        return put(bytes);
    }
    ostra::Result<std::uint64_t> evict_unreferenced(
        const std::function<bool(std::string_view)>&) override {
        return std::uint64_t{0};
    }
    bool has(std::string_view) const override { return true; }

private:
    std::optional<Bytes> answer_;
};

TEST_F(Workers, ImportFailsWhenTheStoreRefusesOrAnswersOtherBytes) {
    const fs::path file = write("a.txt", {'a', 'b', 'c'});

    // A store set up so that it refuses this 3-byte file, and then no store at all, both give the
    // refusal text.
    ostra::blobstore::set_store(
        std::make_shared<ostra::FsBlobStore>(root_ / "small", 2, 1024, 8, 16));
    EXPECT_EQ(error_of(import(file)), "shared content store refused the attachment");
    ostra::blobstore::set_store(nullptr);
    EXPECT_EQ(error_of(import(file)), "shared content store refused the attachment");

    // No bytes, one byte changed and one byte short all give the verification text. The import
    // compares what it reads back after the put with the file's bytes.
    for (const std::optional<Bytes>& answer :
         {std::optional<Bytes>(), std::optional<Bytes>(Bytes{'a', 'b', 'C'}),
          std::optional<Bytes>(Bytes{'a', 'b'})}) {
        ostra::blobstore::set_store(std::make_shared<UnfaithfulStore>(answer));
        EXPECT_EQ(error_of(import(file)), "shared byte verification failed");
    }
}

TEST_F(Workers, AWorkerWhoseAppIsGoneDropsItsResult) {
    auto [tx, rx] = welm::bounded_channel<ImportResult>(1);
    // The channel's only slot is filled and the receiver dropped, so the worker's send cannot
    // succeed. Reaching SUCCEED shows the worker returned.
    ASSERT_TRUE(tx.send(ImportResult{}));  // an earlier result nobody took
    { auto gone = std::move(rx); }
    import_attachment_worker(tx, write("a.txt", {'a'}), 1);  // returns instead of waiting
    SUCCEED();
}

TEST_F(Workers, StartingAnImportIsGatedAndOneAtATime) {
    const fs::path file = write("a.txt", {'a'});
    AttachmentImportState app;

    // Without write permission nothing changes: there is no pending import, no counter step and no
    // status.
    EXPECT_FALSE(start_attachment_import(app, /*write_permitted=*/false, "u_me", "c_1", file));
    EXPECT_FALSE(app.pending_import);
    EXPECT_EQ(app.import_counter, 0u);
    EXPECT_FALSE(app.attachment_status);

    ASSERT_TRUE(start_attachment_import(app, true, "u_me", "c_1", file));
    // The request is the counter's value before the step, 0, and the counter then reads 1.
    EXPECT_EQ(app.pending_import, (PendingImport{"c_1", "u_me", 0}));
    EXPECT_EQ(app.import_counter, 1u);
    EXPECT_EQ(app.attachment_status, "Preparing attachment\xe2\x80\xa6");

    // A second import while one is pending changes nothing.
    app.attachment_status = "status";
    EXPECT_FALSE(start_attachment_import(app, true, "u_me", "c_2", file));
    EXPECT_EQ(app.pending_import, (PendingImport{"c_1", "u_me", 0}));
    EXPECT_EQ(app.import_counter, 1u);
    EXPECT_EQ(app.attachment_status, "status");

    // The worker started by start_attachment_import delivers into app.import_results with request
    // number 0.
    auto result = poll(app.import_results);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->request, 0u);
    EXPECT_TRUE(result->file);

    AttachmentImportState exhausted;
    exhausted.import_counter = std::numeric_limits<std::uint64_t>::max();
    // At the maximum the counter is neither stepped nor wrapped to 0, and the start is refused
    // with a status text.
    EXPECT_FALSE(start_attachment_import(exhausted, true, "u_me", "c_1", file));
    EXPECT_EQ(exhausted.attachment_status,
              "Attachment import unavailable: request counter exhausted");
    EXPECT_FALSE(exhausted.pending_import);
    EXPECT_EQ(exhausted.import_counter, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(Workers, APickedFileIsListedImportedVerifiedAndResolvesToTheSameBytes) {
    const Bytes png = *encode_png(paint_call_grid());
    write("notes.txt", {'n'});
    write("Grid.png", png);

    // Listing, on a worker thread.
    auto [listing_tx, listing_rx] = welm::bounded_channel<ListingResult>(1);
    ASSERT_TRUE(start_listing_worker(listing_tx, root_ / "files", 7));
    auto listing = poll(listing_rx);
    ASSERT_TRUE(listing && listing->files);
    EXPECT_EQ(listing->request, 7u);
    ASSERT_EQ(listing->files->size(), 2u);
    // Lower-cased, "grid.png" sorts before "notes.txt", so the PNG comes first.
    const AttachableFile picked = (*listing->files)[0];
    EXPECT_EQ(picked.name, "Grid.png");
    EXPECT_EQ(picked.size, png.size());

    // Import, on a worker thread.
    AttachmentImportState app;
    // Starting from 41 makes the request number differ from a default 0, so the match with
    // pending_import means something.
    app.import_counter = 41;
    ASSERT_TRUE(start_attachment_import(app, true, "u_me", "c_general", picked.path));
    auto imported = poll(app.import_results);
    ASSERT_TRUE(imported);
    ASSERT_TRUE(app.pending_import);
    EXPECT_EQ(imported->request, app.pending_import->request);
    ASSERT_TRUE(imported->file) << imported->file.error();
    // 640 x 360 comes from the PNG's content, and the blob id is that of the listed file's bytes.
    EXPECT_EQ(*imported->file,
              (ImportedFile{ostra::blob_id_for(png), "Grid.png", png.size(), 640, 360, false}));

    // The image source answers exactly the imported bytes.
    EXPECT_EQ(resolve_image_source(attachment_image_url(imported->file->blob)), png);
}

}  // namespace
}  // namespace chat
