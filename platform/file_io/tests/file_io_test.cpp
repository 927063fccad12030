/*
 * Exercises the file helpers on real descriptors and paths. An anonymous in-memory file filled
 * with a fixed byte pattern checks whole writes, reads that stop past a limit, and descriptor
 * closing. A fixture that makes a fresh temporary directory for each test checks two things: kept
 * files are read only when regular and within size, and every other kind is refused quickly with
 * the path in the message. The directory lock is tried against a second taker in the same process
 * and against a forked child that holds it until killed.
 */
#include "file_io/file_io.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace file_io {
namespace {

// 200,000 bytes, more than one read chunk, in an anonymous in-memory file.
std::vector<std::uint8_t> sample() {
    std::vector<std::uint8_t> bytes(200'000);
    // Byte i holds i * 7 cut to eight bits, so i = 37 gives 259, stored as 3; a byte read into the
    // wrong place shows up as a mismatch.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

// A descriptor for the caller to own.
int sample_file() {
    // The file has no path, and the descriptor closes across exec.
    const int fd = ::memfd_create("file_io_test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The write leaves the file offset at the end, so each test that reads from this descriptor
    // seeks back to the start first.
    EXPECT_TRUE(write_all(fd, sample()));
    return fd;
}

TEST(FileIo, WritesAllAndReadsBackUpToTheLimit) {
    const std::vector<std::uint8_t> bytes = sample();
    const Fd fd(sample_file());

    ::lseek(fd.get(), 0, SEEK_SET);
    std::vector<std::uint8_t> read{0xff};  // appended to, not replaced
    // A limit equal to the file's size reads all 200,000 bytes, which land after the sentinel byte
    // for 200,001 in all.
    ASSERT_TRUE(read_up_to(fd.get(), bytes.size(), read));
    ASSERT_EQ(read.size(), bytes.size() + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 1, read.end()), bytes);

    // Past the limit it stops early: more than the limit, less than the whole file.
    ::lseek(fd.get(), 0, SEEK_SET);
    std::vector<std::uint8_t> head;
    // The first read brings in a whole chunk, which is already more than 10 bytes, so reading
    // stops there; the sample is longer than one chunk, so the head is shorter than the file.
    ASSERT_TRUE(read_up_to(fd.get(), 10, head));
    EXPECT_GT(head.size(), 10u);
    EXPECT_LT(head.size(), bytes.size());
    // What was read must be the file's first bytes, in order.
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
}

TEST(FileIo, ClosesOnceAndFailuresLeaveErrno) {
    Fd fd(sample_file());
    // A successful close leaves the handle holding -1, so a second close, and the destructor, have
    // nothing to close.
    EXPECT_TRUE(fd.close());
    EXPECT_EQ(fd.get(), -1);
    EXPECT_TRUE(fd.close());  // closing again does nothing

    const std::vector<std::uint8_t> bytes{1, 2, 3};
    std::vector<std::uint8_t> out;
    // Cleared first so that the check sees the errno of this call and not one left over from
    // earlier.
    errno = 0;
    EXPECT_FALSE(write_all(-1, bytes));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(read_up_to(-1, 10, out));
    EXPECT_EQ(errno, EBADF);
    // A read that fails at once appends nothing.
    EXPECT_TRUE(out.empty());
}

TEST(FileIo, ReadsAWholeFileIntoAString) {
    const std::vector<std::uint8_t> bytes = sample();
    const Fd fd(sample_file());
    // Opening this link reaches the memfd, which read_file follows to a regular file.
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
    // One byte under the file's size is enough to refuse it.
    EXPECT_EQ(read_file(path, bytes.size() - 1), std::nullopt);
    EXPECT_EQ(read_file("/nonexistent/file_io_test"), std::nullopt);
    // A character device is refused for its type, without reading its endless zeros.
    EXPECT_EQ(read_file("/dev/zero"), std::nullopt);
}

namespace fs = std::filesystem;

class KeptFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, hence the writable buffer.
        std::string pattern = (fs::temp_directory_path() / "file_io_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }

    fs::path dir_;
};

TEST_F(KeptFile, ReadsRegularFilesAndRefusesEverythingElseAtOnce) {
    using Kind = FileError::Kind;
    const fs::path plain = write("plain", "twelve bytes");
    fs::create_symlink(plain, dir_ / "link-to-plain");
    write("empty", "");
    fs::create_directory(dir_ / "directory");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "fifo", dir_ / "link-to-fifo");
    fs::create_symlink("/dev/zero", dir_ / "link-to-zero");
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    const Fd listening(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir_ / "socket").string();
    // sun_path is a fixed array; the strict comparison leaves room for the terminating NUL that
    // the copy below includes.
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    // Binding makes the socket file at the path, which is what read_regular then meets.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    struct Case {
        std::string name;
        std::uint64_t max_bytes;
        std::optional<std::string> text;  // none: refused
        Kind kind;
        std::string says;
    };
    // Limits are chosen so that size never decides a type refusal: the link to /dev/zero allows a
    // gigabyte and is still refused as a device, while "empty" with a limit of 0 reads fine.
    const std::vector<Case> cases = {
        {"plain", 12, "twelve bytes", {}, ""},
        {"link-to-plain", 64, "twelve bytes", {}, ""},
        {"empty", 0, "", {}, ""},
        {"plain", 11, std::nullopt, Kind::TooLarge, "larger than 11 bytes"},
        {"directory", 64, std::nullopt, Kind::NotRegular, "it is a directory, not a regular file"},
        {"fifo", 64, std::nullopt, Kind::NotRegular, "it is a FIFO, not a regular file"},
        {"link-to-fifo", 64, std::nullopt, Kind::NotRegular, "it is a FIFO"},
        {"link-to-zero", 1u << 30, std::nullopt, Kind::NotRegular, "it is a character device"},
        {"socket", 64, std::nullopt, Kind::NotRegular, "it is a socket"},
        {"dangling", 64, std::nullopt, Kind::Missing, "it does not exist"},
        {"absent", 64, std::nullopt, Kind::Missing, "it does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        auto read = read_regular(dir_ / c.name, c.max_bytes);
        // The one-second bound catches a read that blocks on the FIFO or keeps reading the device.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        if (c.text) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(std::string(read->begin(), read->end()), *c.text);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind, c.kind);
        // Every refusal must name the full path in the message and carry the same phrase in both
        // the message and the reason.
        EXPECT_NE(read.error().message.find((dir_ / c.name).string()), std::string::npos)
            << read.error().message;
        EXPECT_NE(read.error().message.find(c.says), std::string::npos) << read.error().message;
        EXPECT_NE(read.error().reason.find(c.says), std::string::npos) << read.error().reason;
    }
}

TEST_F(KeptFile, AnOpenedFileTellsItsSizeAndMode) {
    const fs::path path = write("key", "secret");
    // Set explicitly because the umask decides the mode a new file gets.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    auto opened = open_regular(path);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->size, 6u);
    // The mode also holds the file type bits, so only the permission bits are compared.
    EXPECT_EQ(opened->mode & 0777, 0640u);
    char text[8] = {};
    // The descriptor is at offset 0, so a read of up to 8 bytes returns the 6 written; the zeroed
    // buffer terminates the text.
    EXPECT_EQ(::read(opened->fd.get(), text, sizeof text), 6);
    EXPECT_STREQ(text, "secret");
}

TEST_F(KeptFile, ADirectoryLockIsOneHoldersUntilItIsReleasedOrItsProcessDies) {
    const fs::path data = dir_ / "made" / "data";  // made when missing
    std::optional<DirectoryLock> first;
    {
        auto taken = lock_directory(data);
        ASSERT_TRUE(taken) << taken.error().message;
        // The lock is moved out of the Expected so that it outlives the scope; the second attempt
        // must then meet a lock that is still held.
        first.emplace(std::move(*taken));
    }
    auto second = lock_directory(data);
    ASSERT_FALSE(second);
    EXPECT_TRUE(second.error().held);
    // The holder is read from the lock file and is this process, so a taker in the same process is
    // refused too.
    EXPECT_EQ(second.error().holder, ::getpid());
    EXPECT_NE(second.error().message.find(data.string()), std::string::npos);
    first.reset();
    // The lock taken here is dropped at the end of the statement, leaving the directory free for
    // the child.
    ASSERT_TRUE(lock_directory(data));

    // A holder killed outright leaves the directory free.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child takes the lock and reports with one byte, then waits until killed; _exit skips the
    // test framework's exit handling in the forked copy.
    if (child == 0) {
        auto held = lock_directory(data);
        const char answer = held ? 'y' : 'n';
        if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    // The parent has closed its write end, so a child that dies before writing makes this read
    // return 0 instead of hanging.
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, 'y');
    auto while_held = lock_directory(data);
    ASSERT_FALSE(while_held);
    EXPECT_TRUE(while_held.error().held);
    EXPECT_EQ(while_held.error().holder, child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // SIGKILL gives the child no chance to unlock; the kernel releasing the flock is what frees
    // the directory.
    EXPECT_TRUE(lock_directory(data));
}

// Three refusals: the lock name is a symbolic link to another file, the lock name is a directory,
// and the "directory" is itself a regular file. None of them is held by anyone.
TEST_F(KeptFile, ALockFileThatIsNoPlainFileOfItsOwnIsRefused) {
    write("elsewhere", "");
    fs::create_directory(dir_ / "linked");
    fs::create_symlink(dir_ / "elsewhere", dir_ / "linked" / "lock");
    fs::create_directory(dir_ / "directory");
    fs::create_directory(dir_ / "directory" / "lock");
    write("file", "");
    for (const fs::path& data : {dir_ / "linked", dir_ / "directory", dir_ / "file"}) {
        SCOPED_TRACE(data);
        auto lock = lock_directory(data);
        ASSERT_FALSE(lock);
        EXPECT_FALSE(lock.error().held);
        EXPECT_NE(lock.error().message.find("cannot lock"), std::string::npos);
    }
}

}  // namespace
}  // namespace file_io
