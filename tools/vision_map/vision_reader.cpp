/*
 * Feeds rendered frames to the digit detection through a file, in place of a camera and an
 * operator. The constructor makes a temporary directory and redirects the environment, standard
 * input and working directory to suit; each read then overwrites the same frame.jpg and calls the
 * detection with its output silenced. The destructor puts the settings back and deletes the
 * directory.
 */
#include "tools/vision_map/vision_reader.h"

#include "vision/number_detect.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <unistd.h>

namespace vision_map {

namespace {

std::string make_dir() {
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vision-map-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a working directory like " + pattern);
    }
    return pattern;
}

// Sends standard output and error to /dev/null while it lives.
class Silence {
  public:
    Silence() {
        // Text buffered so far must reach the real output before the descriptors change; the
        // destructor flushes first so that the silenced text goes to /dev/null.
        fflush(stdout);
        fflush(stderr);
        out_ = dup(STDOUT_FILENO);
        err_ = dup(STDERR_FILENO);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        close(null);
    }
    ~Silence() {
        fflush(stdout);
        fflush(stderr);
        dup2(out_, STDOUT_FILENO);
        dup2(err_, STDERR_FILENO);
        close(out_);
        close(err_);
    }
    Silence(const Silence &) = delete;
    Silence &operator=(const Silence &) = delete;

  private:
    int out_ = -1;
    int err_ = -1;
};

} // namespace

VisionReader::VisionReader() : dir_(make_dir()), old_cwd_(std::filesystem::current_path()) {
    std::filesystem::create_directory(dir_ + "/img");
    const std::string frame = dir_ + "/frame.jpg";
    for (const char *name : {"ROBOT_CAMERA", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = getenv(name);
        // nullopt records a variable that was unset, as distinct from one set to an empty string.
        saved_env_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    setenv("ROBOT_CAMERA", frame.c_str(), 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    old_stdin_ = dup(STDIN_FILENO);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    close(null);
    std::filesystem::current_path(dir_);
}

VisionReader::~VisionReader() {
    std::error_code ignored;
    // Leaves the directory before it is removed; the error_code overloads keep the destructor from
    // throwing.
    std::filesystem::current_path(old_cwd_, ignored);
    dup2(old_stdin_, STDIN_FILENO);
    close(old_stdin_);
    clearerr(stdin);
    for (const auto &saved : saved_env_) {
        if (saved.value) {
            setenv(saved.name.c_str(), saved.value->c_str(), 1);
        } else {
            unsetenv(saved.name.c_str());
        }
    }
    std::filesystem::remove_all(dir_, ignored);
}

Reading VisionReader::read(const cv::Mat &frame, int distance_cm) {
    if (!cv::imwrite(dir_ + "/frame.jpg", frame)) {
        throw std::runtime_error("cannot write the frame into " + dir_);
    }
    Reading reading;
    {
        // The inner block ends the silence before read returns, and also when the detection
        // throws.
        Silence quiet;
        reading.count = number_detect(distance_cm);
        number_get(&reading.leftmost);
    }
    // A key wait that met the end of input leaves the stream's end-of-file flag set; it is cleared
    // for the next frame.
    clearerr(stdin);
    return reading;
}

} // namespace vision_map
