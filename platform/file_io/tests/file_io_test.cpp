#include "file_io/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace file_io {
namespace {

namespace fs = std::filesystem;

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "file_io_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // 200,000 bytes: more than one read chunk.
    static std::vector<std::uint8_t> sample() {
        std::vector<std::uint8_t> bytes(200'000);
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
        return bytes;
    }

    fs::path dir_;
};

TEST_F(FileIo, WritesAllAndReadsBackUpToTheLimit) {
    const fs::path path = dir_ / "f";
    const std::vector<std::uint8_t> bytes = sample();
    {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_GE(fd.get(), 0);
        ASSERT_TRUE(write_all(fd.get(), bytes));
        EXPECT_TRUE(fd.close());
        EXPECT_EQ(fd.get(), -1);
        EXPECT_TRUE(fd.close());  // closing again does nothing
    }

    Fd whole(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> read{0xff};  // appended to, not replaced
    ASSERT_TRUE(read_up_to(whole.get(), bytes.size(), read));
    ASSERT_EQ(read.size(), bytes.size() + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(read.begin() + 1, read.end()), bytes);

    // Past the limit it stops early: more than the limit, less than the whole file.
    Fd capped(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<std::uint8_t> head;
    ASSERT_TRUE(read_up_to(capped.get(), 10, head));
    EXPECT_GT(head.size(), 10u);
    EXPECT_LT(head.size(), bytes.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
}

TEST_F(FileIo, FailuresLeaveErrno) {
    const fs::path path = dir_ / "f";
    Fd read_only(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_GE(read_only.get(), 0);
    const std::vector<std::uint8_t> bytes{1, 2, 3};
    errno = 0;
    EXPECT_FALSE(write_all(read_only.get(), bytes));
    EXPECT_EQ(errno, EBADF);

    std::vector<std::uint8_t> out;
    errno = 0;
    EXPECT_FALSE(read_up_to(-1, 10, out));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace file_io
