// The capture module on /dev/video0, a v4l2loopback camera fed by the
// simulator's writer: the frame written is the frame photographed.
#include "sim/kernel_devices.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "vision/get_img.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>
#include <thread>

namespace {

// A picture with structure in both directions and every grey level.
cv::Mat pattern(int shift) {
    cv::Mat frame(480, 640, CV_8UC3);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            // Blue is a ramp along x that wraps at 256, green a ramp along y, red a checkerboard
            // of 80 by 60 cells holding 0 or 200. The shift moves blue and red sideways: the top
            // left pixel is (0, 0, 0) at shift 0 and (97, 0, 200) at shift 97, as 97 / 80 is 1, an
            // odd cell.
            frame.at<cv::Vec3b>(y, x) =
                cv::Vec3b(static_cast<uchar>((x + shift) % 256), static_cast<uchar>(y % 256),
                          static_cast<uchar>(((x + shift) / 80 + y / 60) % 2 * 200));
        }
    }
    return frame;
}

// Plays the camera: the current picture, many times a second, as the
// simulator does.
class LoopbackCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        writer_ = std::make_unique<sim::LoopbackWriter>("/dev/video0", 640, 480);
        // The picture is set before the thread starts, so the first write already has a frame.
        show(pattern(0));
        thread_ = std::thread([this] {
            while (running_) {
                {
                    // Held through the write, so show() cannot swap the picture while it goes out.
                    std::lock_guard<std::mutex> lock(mutex_);
                    writer_->write(frame_);
                }
                // The pause is outside the lock, which leaves show() time to take it.
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            }
        });
    }
    void TearDown() override {
        // The thread uses writer_, so it is stopped and joined before the writer goes.
        running_ = false;
        thread_.join();
        writer_.reset();
    }
    void show(const cv::Mat &frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copying a cv::Mat shares its pixels; the clone keeps this frame apart from the caller's.
        frame_ = frame.clone();
    }
    // Frames written before the change may still be queued in the device.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

    // Mean absolute difference over pixels and the three channels: 0 for equal pictures, 3 when
    // one channel alone is off by 9 everywhere. Both pictures must have the same size and type, or
    // absdiff throws.
    static double mean_difference(const cv::Mat &a, const cv::Mat &b) {
        cv::Mat difference;
        cv::absdiff(a, b, difference);
        cv::Scalar mean = cv::mean(difference);
        return (mean[0] + mean[1] + mean[2]) / 3;
    }

    test::ScopedEnv no_override_{"ROBOT_CAMERA", std::nullopt};
    test::ScopedEnv backend_{"OPENCV_VIDEOIO_PRIORITY_LIST", "V4L2"};
    test::TempDir dir_;
    std::unique_ptr<sim::LoopbackWriter> writer_;
    std::mutex mutex_;
    cv::Mat frame_;
    // Read by the writer's thread and cleared by TearDown without the mutex, hence atomic.
    std::atomic<bool> running_{true};
    std::thread thread_;
};

TEST_F(LoopbackCamera, CameraZeroGivesTheFrameWrittenAt640x480) {
    std::string path = dir_.file("img_input.jpg");
    ASSERT_EQ(get_img(path.c_str(), 0, 640, 480), 0);
    cv::Mat photo = cv::imread(path);
    ASSERT_FALSE(photo.empty()) << "no photograph in " << path;
    EXPECT_EQ(photo.cols, 640);
    EXPECT_EQ(photo.rows, 480);
    EXPECT_LT(mean_difference(photo, pattern(0)), 3.0) << "JPEG leaves only small differences";
}

TEST_F(LoopbackCamera, EachCallPhotographsWhatTheCameraSeesThen) {
    std::string path = dir_.file("img_input.jpg");
    ASSERT_EQ(get_img(path.c_str(), 0, 640, 480), 0);
    show(pattern(97));
    settle();
    ASSERT_EQ(get_img(path.c_str(), 0, 640, 480), 0);
    cv::Mat photo = cv::imread(path);
    ASSERT_FALSE(photo.empty());
    EXPECT_LT(mean_difference(photo, pattern(97)), 3.0);
    // The two patterns differ by about 91 on this measure, so a photograph of the old picture
    // cannot pass.
    EXPECT_GT(mean_difference(photo, pattern(0)), 20.0);
}

TEST_F(LoopbackCamera, AnIndexWithNoCameraFailsAndWritesNothing) {
    std::string path = dir_.file("img_input.jpg");
    // The fixture feeds /dev/video0 alone, so index 1 has no writer behind it.
    EXPECT_EQ(get_img(path.c_str(), 1, 640, 480), -1);
    struct stat status;
    EXPECT_NE(stat(path.c_str(), &status), 0);
}

} // namespace
