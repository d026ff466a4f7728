// Image capture with stills and videos standing in for the cameras, in this
// process and through the relocatable object.
#include "vision/get_img.h"

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets $ROBOT_CAMERA while it lives and puts the old value back.
class CameraSeam {
  public:
    // Copies the old value into old_ before setenv runs, since the pointer from getenv may stop
    // being valid once the environment changes. A variable that was not set leaves old_ empty.
    explicit CameraSeam(const std::string &sources) {
        const char *old = std::getenv("ROBOT_CAMERA");
        if (old != nullptr) {
            old_ = old;
        }
        setenv("ROBOT_CAMERA", sources.c_str(), 1);
    }
    ~CameraSeam() {
        // Tells "was not set" from "was set to an empty string": the first is removed again, the
        // second is put back as it was.
        if (old_) {
            setenv("ROBOT_CAMERA", old_->c_str(), 1);
        } else {
            unsetenv("ROBOT_CAMERA");
        }
    }
    // A copy would restore the environment a second time, perhaps after another seam had set it.
    CameraSeam(const CameraSeam &) = delete;
    CameraSeam &operator=(const CameraSeam &) = delete;

  private:
    std::optional<std::string> old_;
};

// A still of one colour, so that what a capture wrote tells its source.
cv::Mat still(int width, int height, const cv::Scalar &colour) {
    // cv::Mat takes rows before columns, so height comes first; the colour is in OpenCV's blue,
    // green, red order.
    return cv::Mat(height, width, CV_8UC3, colour);
}

// Writes through a temporary name and a rename, as the simulator does.
void replace_still(const std::string &path, const cv::Mat &image) {
    // The extension is repeated at the end because imwrite picks its encoder by it: camera.jpg is
    // first written as camera.jpg.part.jpg.
    std::string temporary = path + ".part" + fs::path(path).extension().string();
    ASSERT_TRUE(cv::imwrite(temporary, image));
    // The temporary file lies in the same directory, so the rename swaps the whole picture in at
    // once and a reader meets the old still or the new one, not half of one.
    fs::rename(temporary, path);
}

// Checks a capture by size, channel count and mean colour. The mean may be off by 4 a channel
// because JPEG does not keep exact values. The ASSERT leaves this helper alone, so the calling
// test goes on after an unreadable file.
void expect_frame(const std::string &path, int width, int height, const cv::Scalar &colour) {
    // Read unchanged, or imread would turn a grey file into three channels and the channel check
    // below could not fail.
    cv::Mat frame = cv::imread(path, cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(frame.empty()) << path;
    EXPECT_EQ(frame.size(), cv::Size(width, height));
    EXPECT_EQ(frame.channels(), 3);
    cv::Scalar mean = cv::mean(frame);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(mean[c], colour[c], 4) << "channel " << c;
    }
}

const cv::Scalar kRed(0, 0, 255), kBlue(255, 0, 0), kGreen(0, 255, 0);

// Pairs source lists with an index that names no usable camera. An empty entry keeps its place in
// the list: in "a,,c" index 1 is the empty one and must fail rather than slide on to c.
TEST(CaptureNoCamera, ResultMinusOneAndFileUntouched) {
    test::TempDir dir;
    std::string a = dir.file("a.png");
    std::string c = dir.file("c.png");
    cv::imwrite(a, still(64, 48, kRed));
    cv::imwrite(c, still(64, 48, kBlue));
    struct Case {
        std::string name;
        std::string sources;
        int device;
    } cases[] = {
        {"index past the list", a, 1},
        {"negative index", a, -1},
        {"far index", a + "," + c, 7},
        {"empty entry", a + ",," + c, 1},
        {"empty last entry", a + ",", 1},
        {"missing still", dir.file("missing.jpg"), 0},
        {"missing file without extension", dir.file("no-camera"), 0},
        {"missing video", dir.file("missing.avi"), 0},
        {"still in a missing directory", dir.file("nodir/x.png"), 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CameraSeam seam(k.sources);
        std::string fresh = dir.file("fresh.jpg");
        std::string old = dir.file("old.jpg");
        // Written anew for each case, so that damage done by one case is not blamed on the next.
        test::write_file(old, "earlier content");
        EXPECT_EQ(get_img(fresh.c_str(), k.device, 640, 480), -1);
        EXPECT_EQ(get_img(old.c_str(), k.device, 640, 480), -1);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_EQ(test::read_file(old), "earlier content");
    }
}

// Three stills of different size, colour and format tell the entries apart. The captures go to the
// same out.jpg in the order 1, 0, 2, so each must also replace the one before it, and an index
// that merely counted calls would fail.
TEST(CaptureSources, EntryNIsIndexN) {
    test::TempDir dir;
    std::string a = dir.file("a.png"), b = dir.file("b.bmp"), c = dir.file("c.jpg");
    cv::imwrite(a, still(64, 48, kRed));
    cv::imwrite(b, still(32, 24, kBlue));
    cv::imwrite(c, still(16, 12, kGreen));
    CameraSeam seam(a + "," + b + "," + c);
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(get_img(out.c_str(), 1, 640, 480), 0);
    expect_frame(out, 32, 24, kBlue);
    ASSERT_EQ(get_img(out.c_str(), 0, 640, 480), 0);
    expect_frame(out, 64, 48, kRed);
    ASSERT_EQ(get_img(out.c_str(), 2, 640, 480), 0);
    expect_frame(out, 16, 12, kGreen);
}

TEST(CaptureSources, StillFormatsAsCameras) {
    test::TempDir dir;
    // One channel at level 100; the capture of it is expected to have three channels of 100 each.
    cv::Mat grey(30, 40, CV_8UC1, cv::Scalar(100));
    struct Case {
        std::string file;
        cv::Mat image;
        cv::Scalar colour;
    } cases[] = {
        {"s.png", still(40, 30, kRed), kRed},
        {"s.PNG", still(40, 30, kBlue), kBlue},
        {"s.jpeg", still(40, 30, kGreen), kGreen},
        {"s.JPG", still(40, 30, kRed), kRed},
        {"s.bmp", still(40, 30, kBlue), kBlue},
        {"s.tiff", still(40, 30, kGreen), kGreen},
        {"grey.png", grey, cv::Scalar(100, 100, 100)},
        {"name with 0 digit.png", still(40, 30, kRed), kRed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string source = dir.file(c.file);
        ASSERT_TRUE(cv::imwrite(source, c.image));
        CameraSeam seam(source);
        std::string out = dir.file("out.jpg");
        // Without this a call that returned 0 but wrote nothing could pass on the picture of the
        // case before. Removing a file that is not there is no error, as on the first pass.
        fs::remove(out);
        ASSERT_EQ(get_img(out.c_str(), 0, 640, 480), 0);
        expect_frame(out, 40, 30, c.colour);
    }
}

TEST(CaptureSources, VideoFileGivesItsFirstFrame) {
    test::TempDir dir;
    std::string video = dir.file("clip.avi");
    {
        // The writer lives in a block of its own, so that it is closed and the AVI file complete
        // before the capture opens it.
        cv::VideoWriter writer(video, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 48));
        // Whether MJPG can be written depends on how OpenCV was built, so its absence skips the
        // test instead of failing it.
        if (!writer.isOpened()) {
            GTEST_SKIP() << "this OpenCV writes no MJPG video";
        }
        // Blue goes first and red second: a red capture would show that a later frame was taken.
        writer.write(still(64, 48, kBlue));
        writer.write(still(64, 48, kRed));
    }
    CameraSeam seam(video);
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(get_img(out.c_str(), 0, 320, 240), 0);
    expect_frame(out, 64, 48, kBlue);
}

// The size passed to get_img does not scale a still: 640x480 asked for as 320x240 stays 640x480,
// 100x50 is not enlarged, and zero, negative or huge values still give 0 and the source's own
// size.
TEST(CaptureSize, TheFileHoldsWhatTheSourceDelivers) {
    test::TempDir dir;
    struct Case {
        int source_width, source_height, width, height;
    } cases[] = {{640, 480, 640, 480},
                 {640, 480, 320, 240},
                 {100, 50, 640, 480},
                 {7, 3, 0, 0},
                 {1, 1, -5, 99999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.source_width) + "x" + std::to_string(c.source_height) +
                     " asked " + std::to_string(c.width) + "x" + std::to_string(c.height));
        std::string source = dir.file("source.png");
        cv::imwrite(source, still(c.source_width, c.source_height, kGreen));
        CameraSeam seam(source);
        std::string out = dir.file("out.jpg");
        ASSERT_EQ(get_img(out.c_str(), 0, c.width, c.height), 0);
        expect_frame(out, c.source_width, c.source_height, kGreen);
    }
}

// Result 0 does not promise a file. The camera delivers, but img/ is missing, so nothing is
// written and the directory is not made either; a caller has to look for the file itself.
TEST(CaptureFile, DirectoryMissingStillZeroAndNoFile) {
    test::TempDir dir;
    std::string source = dir.file("s.png");
    cv::imwrite(source, still(64, 48, kRed));
    CameraSeam seam(source);
    std::string out = dir.file("img/img_input.jpg");
    EXPECT_EQ(get_img(out.c_str(), 0, 640, 480), 0);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(dir.file("img")));
}

TEST(CaptureFile, EncoderFollowsTheExtension) {
    test::TempDir dir;
    std::string source = dir.file("s.png");
    cv::imwrite(source, still(64, 48, kRed));
    CameraSeam seam(source);
    // The leading bytes that mark each format. None of them is zero, which would cut short the
    // std::string built from the literal.
    struct Case {
        std::string name;
        std::string magic;
    } cases[] = {{"out.jpg", "\xff\xd8\xff"}, {"out.png", "\x89PNG"}, {"out.bmp", "BM"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(get_img(dir.file(c.name).c_str(), 0, 640, 480), 0);
        EXPECT_EQ(test::read_file(dir.file(c.name)).substr(0, c.magic.size()), c.magic);
    }
}

TEST(CaptureFile, TwoCapturesInARow) {
    test::TempDir dir;
    std::string source = dir.file("camera.jpg");
    replace_still(source, still(64, 48, kRed));
    // The seam names the same path throughout while the file behind it is replaced, so a picture
    // kept from the first call would fail the second check in both size and colour.
    CameraSeam seam(source);
    std::string out = dir.file("out.jpg");
    ASSERT_EQ(get_img(out.c_str(), 0, 640, 480), 0);
    expect_frame(out, 64, 48, kRed);
    replace_still(source, still(80, 60, kBlue));
    ASSERT_EQ(get_img(out.c_str(), 0, 640, 480), 0);
    expect_frame(out, 80, 60, kBlue);
}

// A camera that opens but gives no frame: 0, and no file, so an earlier
// frame (a real photograph too) is never read as this one.
TEST(CaptureFile, NoFrameLeavesNoEarlierFrame) {
    test::TempDir dir;
    // Zero bytes, and 300 bytes that are no PNG: both names are accepted as cameras, yet no
    // picture can be decoded from them.
    test::write_file(dir.file("empty.jpg"), "");
    test::write_file(dir.file("garbage.png"), std::string(300, 'x'));
    for (const char *name : {"empty.jpg", "garbage.png"}) {
        SCOPED_TRACE(name);
        CameraSeam seam(dir.file(name));
        std::string fresh = dir.file("fresh.jpg");
        std::string old = dir.file("old.jpg");
        std::string photo = dir.file("photo.jpg");
        // Both earlier files are made again on each pass, because the capture is expected to
        // delete them.
        test::write_file(old, "earlier content");
        ASSERT_TRUE(cv::imwrite(photo, still(64, 48, kBlue)));
        EXPECT_EQ(get_img(fresh.c_str(), 0, 640, 480), 0);
        EXPECT_EQ(get_img(old.c_str(), 0, 640, 480), 0);
        EXPECT_EQ(get_img(photo.c_str(), 0, 640, 480), 0);
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(old));
        EXPECT_FALSE(fs::exists(photo));
    }
}

// A file that can be neither replaced nor removed (it and img/ read-only)
// still holds the earlier frame: the capture fails rather than let it pass
// for this one.
TEST(CaptureFile, AnEarlierFrameThatCannotGoFailsTheCapture) {
    // Permission bits do not hold root back, so the capture would succeed there and the test would
    // prove nothing.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes read-only files";
    }
    test::TempDir dir;
    test::write_file(dir.file("empty.jpg"), "");
    std::string red = dir.file("red.png");
    cv::imwrite(red, still(64, 48, kRed));
    fs::create_directory(dir.file("img"));
    std::string photo = dir.file("img/photo.jpg");
    ASSERT_TRUE(cv::imwrite(photo, still(64, 48, kBlue)));
    // The read-only file stops overwriting, and the directory without write permission stops
    // removal and renaming. The directory keeps its execute bit, or the photo inside could not be
    // reached for the final check.
    fs::permissions(photo, fs::perms::owner_read);
    fs::permissions(dir.file("img"), fs::perms::owner_read | fs::perms::owner_exec);
    // The red still gives a frame that cannot be written; the empty file gives none, so the old
    // photo would have to be removed. Both ways must end in -1 with the blue photo intact.
    for (const std::string &source : {red, dir.file("empty.jpg")}) {
        SCOPED_TRACE(source);
        CameraSeam seam(source);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_img(photo.c_str(), 0, 640, 480), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cannot replace " + photo), std::string::npos) << err;
        expect_frame(photo, 64, 48, kBlue);
    }
    // Gives write permission back so that the directory's content can be deleted. The loop has no
    // ASSERT of its own, so this line is reached even when its checks fail.
    fs::permissions(dir.file("img"), fs::perms::owner_all);
}

// Runs the capture in a helper program that prints the result of get_img. Its exit code is 0 even
// when that result is -1, so the printed line is what tells the cases apart.
TEST(CaptureObject, TakesAPictureWhenLinkedAlone) {
    test::TempDir dir;
    std::string source = dir.file("s.png");
    cv::imwrite(source, still(64, 48, kBlue));
    std::string program = test::helper_path("vision_capture_main");
    struct Case {
        std::string name;
        std::string device;
        std::string output;
    } cases[] = {{"camera", "0", "get_img = 0\n"}, {"no camera", "1", "get_img = -1\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // One output name per device, out-0.jpg and out-1.jpg, or the first case's picture would
        // break the second's check that no file exists.
        std::string out = dir.file("out-" + c.device + ".jpg");
        test::ProcessOptions options;
        options.env = {{"ROBOT_CAMERA", source}};
        test::ProcessResult run =
            test::run_process({program, out, c.device, "640", "480"}, options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, c.output);
        if (c.device == "0") {
            expect_frame(out, 64, 48, kBlue);
        } else {
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

// A leftover $ROBOT_CAMERA on the robot would silently stand in for the
// camera: a capture through it says so on standard error, a real one does not.
TEST(CaptureSources, AnOverrideInUseIsSaidOnStandardError) {
    test::TempDir dir;
    std::string a = dir.file("a.png");
    std::string b = dir.file("b.png");
    cv::imwrite(a, still(64, 48, kRed));
    cv::imwrite(b, still(64, 48, kBlue));
    // The common end of the expected line. Index 0 with source a gives "camera 0 is ", the path of
    // a, then this text.
    const std::string said = ": ROBOT_CAMERA is set (unset it to use the camera)\n";
    struct Case {
        std::string name;
        // No value means that the variable is taken out of the child's environment, which differs
        // from setting it to an empty string.
        std::optional<std::string> sources;
        std::string device;
        std::string err; // empty: no line about ROBOT_CAMERA at all
    } cases[] = {
        {"index 0", a, "0", "camera 0 is " + a + said},
        {"index 1", a + "," + b, "1", "camera 1 is " + b + said},
        {"unset", std::nullopt, "0", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::ProcessOptions options;
        if (c.sources) {
            options.env = {{"ROBOT_CAMERA", *c.sources}};
        } else {
            options.unset_env = {"ROBOT_CAMERA"};
            // With no camera here, the capture back-ends' device scan leaks
            // inside their own libraries; that is not what this case is about.
            options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
        }
        test::ProcessResult run = test::run_process(
            {test::helper_path("vision_capture_main"), dir.file("out.jpg"), c.device, "640", "480"},
            options);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // The unset case depends on the machine, which may or may not have a camera, so neither
        // the result nor other messages are checked. With an override the whole of standard error
        // must match, so one extra line fails.
        if (c.err.empty()) {
            EXPECT_EQ(run.err.find("ROBOT_CAMERA"), std::string::npos) << run.err;
        } else {
            EXPECT_EQ(run.out, "get_img = 0\n");
            EXPECT_EQ(run.err, c.err);
        }
    }
}

TEST(CaptureObject, NeedsNoOtherOpenCvLibrary) {
    // Reads the program's dynamic section, whose NEEDED entries name the shared libraries it asks
    // the loader for.
    test::ProcessResult dynamic =
        test::run_process({"readelf", "-d", test::helper_path("vision_capture_main")});
    if (dynamic.exit_code != 0) {
        GTEST_SKIP() << "readelf is not available";
    }
    for (const std::string &line : test::lines_of(dynamic.out)) {
        if (line.find("(NEEDED)") == std::string::npos ||
            line.find("libopencv_") == std::string::npos) {
            continue;
        }
        // The dot after each name ends it, so that a library whose name merely begins the same way
        // does not pass.
        EXPECT_TRUE(line.find("libopencv_core.") != std::string::npos ||
                    line.find("libopencv_videoio.") != std::string::npos ||
                    line.find("libopencv_imgcodecs.") != std::string::npos)
            << line;
    }
}

} // namespace
