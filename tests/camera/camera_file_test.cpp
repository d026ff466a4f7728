// The camera's frame file: written whole, redrawn only when the robot moved,
// absent when the world has no camera.
#include "sim/camera.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <dirent.h>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

namespace {

// Skips the two entries that stand for the directory and its parent, so an untouched directory
// gives an empty list. A directory that cannot be opened gives an empty list as well. Names come
// in readdir's order, which is unspecified, so comparing two or more of them would need a sort
// first.
std::vector<std::string> entries(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    return names;
}

// Members are built in the order they are declared: the world needs the trace, and the camera
// needs the world, the trace and a path inside the directory. Moving dir or trace below their
// users would hand out unbuilt objects.
struct CameraRig {
    explicit CameraRig(sim::WorldConfig config = {})
        : world(config, trace), camera(world, trace, dir.file("frame.jpg")) {}

    test::TempDir dir;
    sim::Trace trace;
    sim::World world;
    sim::Camera camera;
};

TEST(CameraFile, FirstUpdateWritesAWholeFrameAndNothingElse) {
    CameraRig rig;
    rig.camera.update();
    EXPECT_EQ(rig.camera.frames(), 1u);
    cv::Mat frame = cv::imread(rig.dir.file("frame.jpg"), cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    EXPECT_EQ(entries(rig.dir.path()), std::vector<std::string>{"frame.jpg"})
        << "the temporary file is renamed over the frame";
    auto shots = rig.trace.events("camera");
    // Stops here on a wrong count, since the next lines index the first event.
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(shots[0]["file"], rig.dir.file("frame.jpg"));
    EXPECT_EQ(shots[0]["y"], 80);
}

TEST(CameraFile, RedrawsOnlyWhenThePoseChanged) {
    CameraRig rig(sim::ideal_wheels({}));
    rig.camera.update();
    rig.camera.update();
    EXPECT_EQ(rig.camera.frames(), 1u);

    rig.world.straight(20, 4); // 0.1 s at the built-in 40 cm/s
    // Twice the 0.1 s the run takes, so the robot stands still at 80 - 4 = 76 before the redraw,
    // and the last update finds the same pose.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    rig.camera.update();
    EXPECT_EQ(rig.camera.frames(), 2u);
    auto shots = rig.trace.events("camera");
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_NEAR(shots[1]["y"].get<double>(), 76, 0.5);
    rig.camera.update();
    EXPECT_EQ(rig.camera.frames(), 2u);
}

TEST(CameraFile, AWorldWithoutCameraWritesNothing) {
    sim::WorldConfig config;
    config.camera_present = false;
    CameraRig rig(config);
    rig.camera.update();
    EXPECT_EQ(rig.camera.frames(), 0u);
    EXPECT_TRUE(entries(rig.dir.path()).empty());
    EXPECT_TRUE(rig.trace.events("camera").empty());
}

TEST(CameraFile, AnUnwritablePlaceIsTracedAsAnError) {
    sim::Trace trace;
    sim::World world(sim::WorldConfig{}, trace);
    sim::Camera camera(world, trace, "/nonexistent-dir/frame.jpg");
    camera.update();
    EXPECT_EQ(camera.frames(), 0u);
    EXPECT_FALSE(trace.events("error").empty());
}

} // namespace
