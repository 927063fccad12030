#include "file_io/file_io.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace file_io {
namespace {

// 200,000 bytes, more than one read chunk, in an anonymous in-memory file.
std::vector<std::uint8_t> sample() {
    std::vector<std::uint8_t> bytes(200'000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    return bytes;
}

// A descriptor for the caller to own.
int sample_file() {
    const int fd = ::memfd_create("file_io_test", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(write_all(fd, sample()));
    return fd;
}

TEST(FileIo, WritesAllAndReadsBackUpToTheLimit) {
    const std::vector<std::uint8_t> bytes = sample();
    const Fd fd(sample_file());

    ::lseek(fd.get(), 0, SEEK_SET);
    std::vector<std::uint8_t> read{0xff};  // appended to, not replaced
    ASSERT_TRUE(read_up_to(fd.get(), bytes.size(), read));
    ASSERT_EQ(read.size(), bytes.size() + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 1, read.end()), bytes);

    // Past the limit it stops early: more than the limit, less than the whole file.
    ::lseek(fd.get(), 0, SEEK_SET);
    std::vector<std::uint8_t> head;
    ASSERT_TRUE(read_up_to(fd.get(), 10, head));
    EXPECT_GT(head.size(), 10u);
    EXPECT_LT(head.size(), bytes.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
}

TEST(FileIo, ClosesOnceAndFailuresLeaveErrno) {
    Fd fd(sample_file());
    EXPECT_TRUE(fd.close());
    EXPECT_EQ(fd.get(), -1);
    EXPECT_TRUE(fd.close());  // closing again does nothing

    const std::vector<std::uint8_t> bytes{1, 2, 3};
    std::vector<std::uint8_t> out;
    errno = 0;
    EXPECT_FALSE(write_all(-1, bytes));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(read_up_to(-1, 10, out));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(out.empty());
}

TEST(FileIo, ReadsAWholeFileIntoAString) {
    const std::vector<std::uint8_t> bytes = sample();
    const Fd fd(sample_file());
    const std::string path = "/proc/self/fd/" + std::to_string(fd.get());
    EXPECT_EQ(read_file(path), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(read_file("/nonexistent/file_io_test"), std::nullopt);
}

}  // namespace
}  // namespace file_io
