// The screenshot command line, run as a separate process.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

// Holds the exit status, which stays -1 when the process did not exit normally, together with the
// captured stdout and stderr.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class ScreenshotCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in the buffer itself, which is why it gets tmpl.data(). Each
        // test gets a new directory, and TearDown removes it with everything inside.
        std::string tmpl = (fs::temp_directory_path() / "welm_ui_shot.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    Outcome run(const std::string& arguments) {
        const std::string out = (dir_ / "stdout").string();
        const std::string err = (dir_ / "stderr").string();
        // The arguments pass through the shell unquoted, so shell quoting inside them, such as ''
        // for an empty name, is resolved before the program sees them. Both streams go to files in
        // dir_.
        const std::string command = std::string(WELM_UI_DEMO) + " " + arguments + " >" + out + " 2>" + err;
        const int raw = std::system(command.c_str());
        Outcome r;
        // A process killed by a signal gets -1, which no expected status matches.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read(out);
        r.err = read(err);
        return r;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::uint32_t pixel(cairo_surface_t* s, int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(s);
        // Reads the 32-bit pixel at byte x * 4 of row y, honouring the surface's stride. The mask
        // drops the top byte, leaving 0xRRGGBB from cairo's native-endian ARGB32.
        return *reinterpret_cast<const std::uint32_t*>(data + y * cairo_image_surface_get_stride(s) + x * 4) &
               0xFFFFFF;
    }
    fs::path dir_;
};

TEST_F(ScreenshotCommand, WritesAPngOfTheRequestedSize) {
    // The nested folder does not exist yet, so a successful run shows that the command creates it.
    const fs::path png = dir_ / "nested" / "shot.png";
    const Outcome r = run("--screenshot floating-call-collapse-250 --size 320x200 --text-scale 1.25 --output " +
                      png.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "demo: wrote shot to " + png.string() + "\n");
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(image), 320);
    EXPECT_EQ(cairo_image_surface_get_height(image), 200);
    // The widget's background and its child, placed at 25 % / 25 %, 50 % x 50 %.
    EXPECT_EQ(pixel(image, 316, 4), 0x336699u);
    EXPECT_EQ(pixel(image, 160, 100), 0xFF8000u);
    EXPECT_EQ(pixel(image, 70, 100), 0x336699u);
    cairo_surface_destroy(image);
    // Only the PNG is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(png.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(ScreenshotCommand, DefaultSizeAndFailures) {
    const fs::path png = dir_ / "default.png";
    // The shell passes an empty screenshot name, and the image takes the default size of 1280 x
    // 800.
    Outcome r = run("--screenshot '' --output " + png.string());
    ASSERT_EQ(r.status, 0) << r.err;
    cairo_surface_t* image = cairo_image_surface_create_from_png(png.c_str());
    EXPECT_EQ(cairo_image_surface_get_width(image), 1280);
    EXPECT_EQ(cairo_image_surface_get_height(image), 800);
    cairo_surface_destroy(image);

    // The application's own failure: status 1 with its text.
    r = run("--screenshot narrow");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing screenshot output"), std::string::npos) << r.err;

    // A size too large to render fails cleanly, leaving nothing behind.
    r = run("--screenshot narrow --size 40000x10 --output " + (dir_ / "big.png").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "big.png"));

    // Usage errors: status 2 and the usage text.
    for (const char* bad : {"--bogus", "--screenshot narrow --size 0x5 --output x.png", "--output x.png",
                            "--screenshot narrow --text-scale -2 --output x.png"}) {
        r = run(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("usage: "), std::string::npos) << bad;
        EXPECT_TRUE(r.out.empty()) << bad;
    }
}

}  // namespace
