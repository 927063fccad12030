/*
 * Tests atomic_file against a fresh directory per test. It covers whole-file writes that create
 * parent directories and replace the target, exact permission bits under a zero umask, a
 * Replacement written in parts that shows only after commit, and failures that leave the target as
 * it was. Most checks count the directory's entries, because a leaked temporary file would show up
 * as one extra. The fixture makes the directory with mkdtemp and gives the owner full permissions
 * back before removing it, so a test that took them away still gets cleaned up.
 */
#include "atomic_file/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the six X characters in place, so the template must be a writable
        // string.
        std::string tmpl = (fs::temp_directory_path() / "atomic_file_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // Gives the owner back the write permission a test may have taken away, so remove_all can
        // delete the contents.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
    // Counts the top-level entries of the test directory; a leftover temporary makes the count one
    // more than the files the test wrote.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

TEST_F(AtomicFile, WritesWholeFileCreatingParentsAndReplacing) {
    const fs::path target = dir_ / "a" / "b" / "shot.png";
    ASSERT_TRUE(atomic_file::write_creating_parent(target, bytes("first")));
    EXPECT_EQ(read(target), "first");
    // 3 << 20 is 3 MiB of 'x'.
    const std::string big(3 << 20, 'x');  // more than one write() may take
    ASSERT_TRUE(atomic_file::write_creating_parent(target, bytes(big)));
    EXPECT_EQ(read(target), big);
    // An empty span still creates and renames a file, leaving the target with zero bytes.
    ASSERT_TRUE(atomic_file::write_creating_parent(target, {}));
    EXPECT_EQ(fs::file_size(target), 0u);
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(AtomicFile, PermissionBitsAreExactlyThoseAskedForWhateverTheUmask) {
    const fs::path target = dir_ / "private";
    ASSERT_TRUE(atomic_file::write_creating_parent(target, bytes("open")));
    // With umask 0 a default 0666 would reach group and others; asking for owner read and write
    // must still give exactly those bits, which begin's fchmod ensures.
    const ::mode_t old_mask = ::umask(0);  // a umask that would leave group and others their bits
    const auto first = atomic_file::write_creating_parent(
        target, bytes("secret"), fs::perms::owner_read | fs::perms::owner_write);
    ::umask(old_mask);
    ASSERT_TRUE(first);
    EXPECT_EQ(read(target), "secret");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // Both writes replaced the same file, so only the target remains.
    EXPECT_EQ(entries(), 1u);
}

// A replacement written in parts leaves the file as it was until it is committed, and one dropped
// before that leaves nothing behind.
TEST_F(AtomicFile, AReplacementInPartsTakesThePlaceOfTheFileOnlyWhenCommitted) {
    const fs::path target = dir_ / "store";
    ASSERT_TRUE(atomic_file::write_creating_parent(target, bytes("old")));
    {
        auto dropped = atomic_file::Replacement::begin(target);
        ASSERT_TRUE(dropped);
        ASSERT_TRUE(dropped->write(bytes("never")));
        ASSERT_TRUE(dropped->flush());
        EXPECT_TRUE(atomic_file::is_temporary_name(target, dropped->temporary().filename().string()));
        // Two entries, the target and the flushed temporary; leaving the scope removes the
        // temporary.
        EXPECT_EQ(entries(), 2u);
    }
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);

    auto replacement = atomic_file::Replacement::begin(target);
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(replacement->write(bytes("first part, ")));
    ASSERT_TRUE(replacement->flush());
    ASSERT_TRUE(replacement->write(bytes("second part")));
    EXPECT_EQ(read(target), "old");
    EXPECT_FALSE(replacement->in_place());
    ASSERT_TRUE(replacement->commit());
    EXPECT_TRUE(replacement->in_place());
    EXPECT_EQ(read(target), "first part, second part");
    EXPECT_EQ(entries(), 1u);
    // After commit fd_ is -1, so write fails with EBADF and the committed file keeps its bytes.
    EXPECT_FALSE(replacement->write(bytes("late")));  // committed: nothing more goes in
    EXPECT_EQ(read(target), "first part, second part");
}

TEST_F(AtomicFile, FailureLeavesTargetAndNoTemporaryFile) {
    // Root ignores the directory's missing write permission, so the temporary would be created and
    // the failure would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    const fs::path target = dir_ / "kept.txt";
    ASSERT_TRUE(atomic_file::write_creating_parent(target, bytes("old")));
    // Without write permission on the directory, creating the temporary fails with EACCES before
    // anything is written.
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    auto result = atomic_file::write_creating_parent(target, bytes("new"));
    fs::permissions(dir_, fs::perms::owner_all);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("Permission denied"), std::string::npos) << result.error().message;
    EXPECT_EQ(read(target), "old");
    EXPECT_EQ(entries(), 1u);
}

// A target that is a directory refuses the rename whoever runs the test (root included): the
// failure path runs everywhere, for the whole-file write and for a replacement in parts alike.
TEST_F(AtomicFile, FailureOnADirectoryTargetLeavesItAndNoTemporaryFile) {
    const fs::path target = dir_ / "taken";
    fs::create_directory(target);
    ASSERT_TRUE(atomic_file::write_creating_parent(target / "inside.txt", bytes("kept")));

    // The temporary is created and written, then the rename onto a directory fails with EISDIR,
    // and the message names the target.
    auto whole = atomic_file::write_creating_parent(target, bytes("new"));
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().code, std::errc::is_a_directory) << whole.error().message;
    EXPECT_NE(whole.error().message.find(target.string()), std::string::npos) << whole.error().message;

    auto parts = atomic_file::Replacement::begin(target);
    ASSERT_TRUE(parts);
    ASSERT_TRUE(parts->write(bytes("new")));
    auto committed = parts->commit();
    ASSERT_FALSE(committed);
    // The commit failed at the rename, so in_place stays false and the temporary was unlinked even
    // though its descriptor was already closed.
    EXPECT_FALSE(parts->in_place());
    EXPECT_FALSE(fs::exists(parts->temporary()));

    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read(target / "inside.txt"), "kept");
    // One entry: the directory target itself, with its contents intact.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, ErrorsCarryTheSystemDescription) {
    // A parent that is a regular file cannot hold a directory.
    const fs::path blocker = dir_ / "file";
    ASSERT_TRUE(atomic_file::write_creating_parent(blocker, bytes("x")));
    // create_directories fails because part of the path is a regular file, and the error message
    // carries the system's text.
    auto under_file = atomic_file::write_creating_parent(blocker / "sub" / "out.png", bytes("y"));
    ASSERT_FALSE(under_file);
    EXPECT_NE(under_file.error().message.find("Not a directory"), std::string::npos) << under_file.error().message;

    // The target is an existing directory: the rename fails and the temporary file is removed.
    fs::create_directory(dir_ / "taken");
    fs::create_directory(dir_ / "taken" / "inner");
    auto onto_dir = atomic_file::write_creating_parent(dir_ / "taken", bytes("z"));
    ASSERT_FALSE(onto_dir);
    EXPECT_TRUE(onto_dir.error().code);
    // Two entries, the file and the taken directory, so no temporary remains.
    EXPECT_EQ(entries(), 2u);

    // An empty path is refused by begin with invalid_argument before anything on disk is touched.
    EXPECT_FALSE(atomic_file::write_creating_parent(fs::path(), bytes("z")));
}

}  // namespace
