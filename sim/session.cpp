/*
 * Assembles one simulated robot and keeps it running. start() creates a private directory, then
 * the board, the device server and, if wanted, the camera, and finally a ticker thread that
 * advances the world and redraws the frame. environment() needs a started session, since it asks
 * the board and the server for their paths. stop() takes things down with the ticker first and the
 * directory last.
 */
#include "sim/session.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <stdlib.h>
#include <vector>

namespace sim {

namespace {

constexpr auto tick_period = std::chrono::milliseconds(20);

// mkdtemp() fills in the X's in place, so it needs a writable, null-terminated copy of the
// pattern. An unset or empty TMPDIR falls back to /tmp.
std::string make_private_dir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/robot-sim-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot create a directory for the simulator under " + pattern);
    }
    return buffer.data();
}

} // namespace

// World's constructor already traces the start pose, so trace_ has to be declared before world_ in
// the class.
Session::Session(const WorldConfig &config, bool file_camera)
    : world_(config, trace_), file_camera_(file_camera) {}

Session::~Session() {
    // Usually a second call after an explicit stop(), so the stop() of the board and of the device
    // server must bear being called twice.
    stop();
}

void Session::start() {
    dir_ = make_private_dir();
    board_ = std::make_unique<Board>(world_, trace_);
    board_->start();
    devices_ = std::make_unique<DeviceServer>(world_, trace_);
    devices_->start(dir_ + "/devices.sock");
    if (file_camera_) {
        camera_ = std::make_unique<Camera>(world_, trace_, dir_ + "/camera.jpg");
        // Draws a frame now, so that one is there before the program starts.
        camera_->update();
    }
    // Must be set before the thread starts, or tick_loop() could see false and end at once.
    running_ = true;
    ticker_ = std::thread([this] { tick_loop(); });
}

void Session::tick_loop() {
    while (running_) {
        world_.tick();
        if (camera_) {
            camera_->update();
        }
        std::this_thread::sleep_for(tick_period);
    }
}

std::map<std::string, std::string> Session::environment() const {
    // An absent device is a path where nothing exists, so opening it fails.
    const WorldConfig &config = world_.config();
    std::string camera = config.camera_present ? dir_ + "/camera.jpg" : dir_ + "/no-camera";
    std::string board = config.board_fault == "absent" ? dir_ + "/no-board" : board_->device_path();
    return {
        {"ROBOT_SERIAL_DEVICE", board}, {"ROBOT_SIM", devices_->path()}, {"ROBOT_CAMERA", camera}};
}

bool Session::settle(double max_wait_s) {
    // The sum is in floating point, so a very long wait does not overflow the clock's integer
    // count.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(max_wait_s);
    while (world_.motion() != Motion::none) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(tick_period);
    }
    return true;
}

void Session::stop() {
    running_ = false;
    // Once joined, the ticker no longer touches the world or the camera. A thread still joinable
    // at destruction would end the process.
    if (ticker_.joinable()) {
        ticker_.join();
    }
    if (devices_) {
        devices_->stop();
    }
    if (board_) {
        board_->stop();
    }
    if (!dir_.empty()) {
        // Errors are swallowed because this also runs from the destructor, which must not throw.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

} // namespace sim
