/*
 * Tests the extension checks, file_name_text and the directory listing, using real files under a
 * temporary directory made for each test. The Listing fixture creates that directory before each
 * test and removes it afterwards. Its file helper writes a file of a given size, creating parent
 * directories, and names reduces results to their display names for comparison.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "attachments/files.h"

namespace chat {
namespace {

namespace fs = std::filesystem;

TEST(Extensions, CompareTheTextAfterTheLastDotExactly) {
    // Each row gives the expected result of both checks. "archive.tar.mp4" counts by its last
    // suffix only, ".png" is an image because the text after its dot is "png", and any change of
    // case or a trailing space defeats the match.
    const struct {
        const char* name;
        bool image;
        bool video;
    } cases[] = {
        {"photo.png", true, false},   {"photo.jpg", true, false},   {"photo.jpeg", true, false},
        {"photo.webp", true, false},  {"photo.gif", true, false},   {"photo.bmp", true, false},
        {"clip.mp4", false, true},    {"clip.webm", false, true},   {"clip.mov", false, true},
        {"clip.mkv", false, true},    {"clip.m4v", false, true},    {"clip.avi", false, true},
        {"clip.ogv", false, true},    {"archive.tar.mp4", false, true},
        {"photo.PNG", false, false},  {"clip.MP4", false, false},   {"png", false, false},
        {"mp4", false, false},        {".png", true, false},        {"photo.", false, false},
        {"photo.png.txt", false, false}, {"", false, false},        {"photo.png ", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_image_extension(c.name), c.image) << c.name;
        EXPECT_EQ(is_video_extension(c.name), c.video) << c.name;
    }
}

TEST(FileNameText, IsTheLastComponentOrNone) {
    EXPECT_EQ(file_name_text("/a/b/photo.png"), "photo.png");
    // The 0xff byte is not valid UTF-8 and comes back as U+FFFD.
    EXPECT_EQ(file_name_text("/a/b/ph\xffoto"), "ph\uFFFDoto");
    // A trailing separator leaves an empty file name, and "/a/.." ends in "..", so both give none
    // just as "" and "/" do.
    for (const char* none : {"", "/", "/a/b/", "..", "/a/.."}) {
        EXPECT_FALSE(file_name_text(none).has_value()) << none;
    }
}

class Listing : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id plus the test name keeps concurrent test runs and tests from sharing a
        // directory. remove_all clears anything an aborted earlier run left behind.
        dir_ = fs::temp_directory_path() /
               ("chat-listing-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void file(const fs::path& rel, std::size_t size = 1) {
        fs::create_directories((dir_ / rel).parent_path());
        std::ofstream(dir_ / rel, std::ios::binary) << std::string(size, 'x');
    }

    static std::vector<std::string> names(const std::vector<AttachableFile>& files) {
        std::vector<std::string> out;
        for (const auto& f : files) out.push_back(f.name);
        return out;
    }

    fs::path dir_;
};

TEST_F(Listing, AnEmptyOrMissingDirectoryGivesNothing) {
    EXPECT_TRUE(list_attachable_files(dir_).empty());
    // A missing directory fails opendir and, like an empty one, gives an empty list.
    EXPECT_TRUE(list_attachable_files(dir_ / "missing").empty());
}

TEST_F(Listing, SortsByLowerCaseNameAndCarriesPathSizeAndVideoFlag) {
    file("B.txt", 10);
    file("a.txt", 20);
    file("\xc3\x89t\xc3\xa9.mp4", 30);  // "Été": lower-cased before comparing
    file("zeta.webm", 40);
    file("\xc3\xa9" "cole.png", 5);  // "école"
    const auto files = list_attachable_files(dir_);
    // The lower-cased keys compare byte-wise: "a.txt" < "b.txt" < "zeta.webm" < the two names
    // starting with the bytes of "é". Of those, "école" sorts first because 'c' < 't'.
    EXPECT_EQ(names(files), (std::vector<std::string>{"a.txt", "B.txt", "zeta.webm",
                                                      "\xc3\xa9" "cole.png",
                                                      "\xc3\x89t\xc3\xa9.mp4"}));
    ASSERT_EQ(files.size(), 5u);
    // a.txt was written with 20 bytes, and its path is the directory joined with the raw name.
    EXPECT_EQ(files[0], (AttachableFile{dir_ / "a.txt", "a.txt", 20, false}));
    EXPECT_EQ(files[1].size, 10u);
    EXPECT_TRUE(files[2].is_video);
    EXPECT_TRUE(files[4].is_video);
}

// The sort key is the full lower case: a capital sigma is final only where it ends a word.
TEST_F(Listing, SortsByTheFullLowerCaseOfGreekNames) {
    file("\u0391\u03a3.txt");   // ΑΣ.txt: "ασ.txt", a letter follows the "."
    file("\u03b1\u03c20.txt");  // ας0.txt
    file("\u03a3.txt");         // Σ.txt: "σ.txt", no letter before the sigma
    file("\u03c2.txt");         // ς.txt
    // The expected order follows the bytes: final sigma U+03C2 encodes just before U+03C3. So
    // "ας0" precedes "ασ" and "ς" precedes "σ".
    EXPECT_EQ(names(list_attachable_files(dir_)),
              (std::vector<std::string>{"\u03b1\u03c20.txt", "\u0391\u03a3.txt", "\u03c2.txt",
                                        "\u03a3.txt"}));
}

TEST_F(Listing, NamesEqualInLowerCaseKeepTheWalkOrder) {
    // All four names lower-case to "x.png". Only the stable sort decides their order, and it must
    // equal the order collect_files walked them.
    for (const char* name : {"x.png", "X.png", "X.PNG", "x.PNG"}) file(name);
    std::vector<AttachableFile> walked;
    collect_files(dir_, [](std::string_view) { return true; }, true, walked);
    EXPECT_EQ(names(list_attachable_files(dir_)), names(walked));
}

TEST_F(Listing, WalksDirectSubdirectoriesButNeverDeeper) {
    file("top.png");
    file("sub/inner.png");
    file("sub/deeper/hidden.png");
    file("other/deep/er/hidden2.png");
    const auto files = list_attachable_files(dir_);
    // hidden.png and hidden2.png lie two or more levels down and are never reached. "inner.png"
    // sorts before "top.png".
    EXPECT_EQ(names(files), (std::vector<std::string>{"inner.png", "top.png"}));
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].path, dir_ / "sub" / "inner.png");
}

TEST_F(Listing, SymbolicLinksAreListedAsEntriesAndNotFollowed) {
    file("target/inside.png");
    fs::create_directory_symlink("target", dir_ / "link-to-dir");
    fs::create_symlink("nowhere.png", dir_ / "dangling.png");
    const auto files = list_attachable_files(dir_);
    // The link to a directory is listed as a file. inside.png comes from walking the real
    // directory "target". The dangling link is listed because lstat describes only the link.
    EXPECT_EQ(names(files), (std::vector<std::string>{"dangling.png", "inside.png", "link-to-dir"}));
    ASSERT_EQ(files.size(), 3u);
    // A symbolic link's own size is the length of its target text, which is 6 here.
    EXPECT_EQ(files[2].size, std::string("target").size());  // the link's own size
}

TEST_F(Listing, NamesThatAreNotUtf8AreShownWithReplacementsAndKeepTheirPath) {
    file("bad\xff.png", 7);
    const auto files = list_attachable_files(dir_);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "bad\uFFFD.png");
    // The display name carries the replacement character, while the path keeps the raw byte and
    // still names the file.
    EXPECT_TRUE(fs::exists(files[0].path));
}

TEST_F(Listing, TwoHundredAreExaminedAndSixtyOffered) {
    for (int i = 0; i < 250; ++i) {
        char name[16];
        // 37 and 250 share no factor, so (i * 37) % 250 takes every value below 250 once. That
        // gives 250 distinct names, created out of order.
        std::snprintf(name, sizeof name, "f%03d.png", (i * 37) % 250);
        file(name);
    }
    std::vector<AttachableFile> walked;
    collect_files(dir_, [](std::string_view) { return true; }, true, walked);
    ASSERT_EQ(walked.size(), 200u);

    // The offer is the first 60 of the examined 200 by name, whatever the file system's order.
    std::vector<std::string> expected = names(walked);
    std::sort(expected.begin(), expected.end());
    expected.resize(60);
    // The names are already lower case, so std::sort on them gives the same order as the listing's
    // lower-cased keys.
    EXPECT_EQ(names(list_attachable_files(dir_)), expected);
}

TEST_F(Listing, TheLimitCountsEntriesOfAllLevelsTogether) {
    for (int i = 0; i < 150; ++i) file("a/" + std::to_string(i) + ".txt");
    for (int i = 0; i < 150; ++i) file("b/" + std::to_string(i) + ".txt");
    std::vector<AttachableFile> walked;
    collect_files(dir_, [](std::string_view) { return true; }, true, walked);
    // Whichever subdirectory is walked first gives 150 entries and the other gives 50.
    EXPECT_EQ(walked.size(), 200u);

    // A full list stops the walk before it starts another level.
    std::vector<AttachableFile> full(200);
    collect_files(dir_, [](std::string_view) { return true; }, true, full);
    EXPECT_EQ(full.size(), 200u);
}

TEST_F(Listing, TheFilterChoosesWhatIsCollected) {
    for (const char* name : {"a.png", "b.txt", "c.gif", "d.mp4", "e.PNG"}) file(name);
    // With is_image_extension as the filter, "e.PNG" is rejected by case, and "b.txt" and "d.mp4"
    // by extension.
    const auto images = list_files_sorted(dir_, is_image_extension);
    EXPECT_EQ(names(images), (std::vector<std::string>{"a.png", "c.gif"}));
}

}  // namespace
}  // namespace chat
