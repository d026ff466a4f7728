#include "sim/camera.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

using namespace camera_model;

constexpr double pi = 3.141592653589793;

// Edges are drawn on a grid this many times finer and averaged down, so a
// pixel that an edge crosses gets its share of ink.
constexpr int supersample = 4;
constexpr int fill_shift = 8;

// Wall points closer to the lens plane than this are cut away before
// projecting; they lie far outside the frame anyway.
constexpr double near_cm = 0.1;

constexpr double paper_grey = 228;
constexpr double ink_grey = 32;
constexpr double surround_grey = 96;

// A box of a glyph, in units of the digit's size: a runs from the digit's
// left edge (0) to its right edge (1) as a reader facing the wall sees it,
// b from its top (0) to its bottom (1).
struct Box {
    double a0, b0, a1, b1;
};

// Block-face glyphs for a reader that probes two rows (at 1/4 and 3/4 of the
// height) and the centre column. Every bar keeps clear of those rows by at
// least a tenth of the height, and every stroke that must be found there
// covers the probed stretch, so blur and a few degrees of perspective do not
// flip a probe.
constexpr double stroke = 0.25; // vertical strokes, of the width
constexpr double bar = 0.14;    // horizontal bars, of the height
constexpr double mid_top = 0.43;
constexpr double mid_bottom = 0.57;

constexpr Box top{0, 0, 1, bar};
constexpr Box middle{0, mid_top, 1, mid_bottom};
constexpr Box bottom{0, 1 - bar, 1, 1};
constexpr Box upper_left{0, 0, stroke, mid_bottom};
constexpr Box upper_right{1 - stroke, 0, 1, mid_bottom};
constexpr Box lower_left{0, mid_top, stroke, 1};
constexpr Box lower_right{1 - stroke, mid_top, 1, 1};
// The 7's hook: ink in the upper left quarter, ending well above the middle.
constexpr Box hook{0, 0, stroke, 0.38};
// The 1 is as wide as the other digits (the reader wants a digit-sized box):
// a centre stem, which also inks both centre crossings, a flag reaching the
// left quarter at the upper row, and a full-width foot.
constexpr Box stem{0.35, 0, 0.65, 1};
constexpr Box flag{0, 0.12, 0.4, 0.38};

const std::vector<Box> &glyph(char digit) {
    static const std::array<std::vector<Box>, 10> glyphs = {{
        {top, upper_left, lower_left, upper_right, lower_right, bottom},
        {stem, flag, bottom},
        {top, upper_right, middle, lower_left, bottom},
        {top, upper_right, middle, lower_right, bottom},
        {upper_left, upper_right, middle, lower_right},
        {top, upper_left, middle, lower_right, bottom},
        {top, upper_left, middle, lower_left, lower_right, bottom},
        {top, hook, upper_right, lower_right},
        {top, upper_left, upper_right, middle, lower_left, lower_right, bottom},
        {top, upper_left, upper_right, middle, lower_right, bottom},
    }};
    return glyphs.at(static_cast<size_t>(digit - '0'));
}

using Polygon = std::vector<cv::Point2d>;

// Keeps the part of a convex polygon where the linear function inside >= 0.
template <typename Inside> Polygon clip(const Polygon &polygon, Inside inside) {
    Polygon kept;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const cv::Point2d &p = polygon[i];
        const cv::Point2d &q = polygon[(i + 1) % polygon.size()];
        double gp = inside(p);
        double gq = inside(q);
        if (gp >= 0) {
            kept.push_back(p);
        }
        if ((gp >= 0) != (gq >= 0)) {
            kept.push_back(p + (q - p) * (gp / (gp - gq)));
        }
    }
    return kept;
}

Polygon rectangle(double x0, double z0, double x1, double z1) {
    return {{x0, z0}, {x1, z0}, {x1, z1}, {x0, z1}};
}

// The pinhole in the world's frame: wall points (x along the wall, z up from
// the lens height) to continuous image coordinates (pixel edges at integers).
class Lens {
  public:
    explicit Lens(const Pose &pose) {
        double h = pose.heading_deg * pi / 180;
        sin_ = std::sin(h);
        cos_ = std::cos(h);
        x_ = pose.x_cm + robot_shape::camera_ahead_cm * sin_;
        y_ = pose.y_cm - robot_shape::camera_ahead_cm * cos_;
    }

    // Distance of the lens from the wall plane; <= 0 when it is at or past it.
    double standoff() const { return y_; }

    // Depth of wall point x along the optical axis.
    double depth(double x) const { return (x - x_) * sin_ + y_ * cos_; }

    cv::Point2d project(const cv::Point2d &wall) const {
        double dx = wall.x - x_;
        double across = -cos_ * dx + sin_ * y_; // towards the image's right
        double depth = sin_ * dx + cos_ * y_;
        return {width_px / 2.0 + focal_px * across / depth,
                height_px / 2.0 - focal_px * wall.y / depth};
    }

  private:
    double sin_ = 0, cos_ = 1, x_ = 0, y_ = 0;
};

void fill(cv::Mat &canvas, const Lens &lens, const Polygon &wall_polygon, double grey) {
    Polygon seen =
        clip(wall_polygon, [&](const cv::Point2d &p) { return lens.depth(p.x) - near_cm; });
    if (seen.size() < 3) {
        return;
    }
    Polygon image;
    for (const auto &p : seen) {
        image.push_back(lens.project(p) * supersample);
    }
    // A guard band keeps huge coordinates of grazing views out of the
    // fixed-point fill.
    const double guard = 4.0 * supersample;
    const double right = canvas.cols + guard;
    const double lower = canvas.rows + guard;
    image = clip(image, [&](const cv::Point2d &p) { return p.x + guard; });
    image = clip(image, [&](const cv::Point2d &p) { return right - p.x; });
    image = clip(image, [&](const cv::Point2d &p) { return p.y + guard; });
    image = clip(image, [&](const cv::Point2d &p) { return lower - p.y; });
    if (image.size() < 3) {
        return;
    }
    std::vector<cv::Point> points;
    const double one = 1 << fill_shift;
    for (const auto &p : image) {
        // OpenCV puts integer coordinates on pixel centres.
        points.emplace_back(static_cast<int>(std::lround((p.x - 0.5) * one)),
                            static_cast<int>(std::lround((p.y - 0.5) * one)));
    }
    cv::fillConvexPoly(canvas, points, cv::Scalar(grey), cv::LINE_8, fill_shift);
}

// Wall x of a reader's left edge of each printed digit. The layout's x runs
// along the wall; a reader facing it has +x on the left (the robot's left at
// heading 0), so the first digit of the string stands at the greatest x.
struct Placed {
    char digit;
    double left_x;
};

std::vector<Placed> place_digits(const WorldConfig &config) {
    std::vector<Placed> placed;
    for (const auto &printed : wall_digits(config)) {
        placed.push_back({printed.digit, -printed.left_cm});
    }
    return placed;
}

int hershey_face(const std::string &font) {
    static const std::pair<const char *, int> faces[] = {
        {"hershey_simplex", cv::FONT_HERSHEY_SIMPLEX},
        {"hershey_plain", cv::FONT_HERSHEY_PLAIN},
        {"hershey_duplex", cv::FONT_HERSHEY_DUPLEX},
        {"hershey_complex", cv::FONT_HERSHEY_COMPLEX},
        {"hershey_triplex", cv::FONT_HERSHEY_TRIPLEX},
        {"hershey_script_simplex", cv::FONT_HERSHEY_SCRIPT_SIMPLEX},
    };
    for (const auto &[name, face] : faces) {
        if (font == name) {
            return face;
        }
    }
    throw std::invalid_argument("no such font: " + font);
}

// The ink of text drawn at (margin, baseline) on a canvas of size, cropped.
cv::Mat hershey_ink(char digit, int face, double scale, int thickness) {
    const std::string text(1, digit);
    int baseline = 0;
    cv::Size size = cv::getTextSize(text, face, scale, thickness, &baseline);
    int margin = thickness + 4;
    cv::Mat canvas(size.height + baseline + 2 * margin, size.width + 2 * margin, CV_8U,
                   cv::Scalar(0));
    cv::putText(canvas, text, {margin, margin + size.height}, face, scale, cv::Scalar(255),
                thickness, cv::LINE_AA);
    cv::Rect ink = cv::boundingRect(canvas);
    return ink.area() > 0 ? canvas(ink).clone() : cv::Mat();
}

// Ordinary type: the face's digit with strokes stroke_cm thick, its ink
// scaled to the digit height and centred across the cell, as a printer
// sets figures of one size.
cv::Mat type_ink(const WorldConfig &config, char digit, double px_per_cm) {
    int face = hershey_face(config.wall_font);
    int width = std::max(1, static_cast<int>(std::lround(config.digit_width_cm * px_per_cm)));
    int height = std::max(1, static_cast<int>(std::lround(config.digit_height_cm * px_per_cm)));
    int thickness = std::max(1, static_cast<int>(std::lround(config.stroke_cm * px_per_cm)));
    // The face's figure height per unit of scale, from a large thin drawing.
    const double probe_scale = 10;
    cv::Mat thin = hershey_ink('0', face, probe_scale, 1);
    double per_scale = (thin.rows - 1) / probe_scale;
    double scale = std::max(0.05, (height - thickness) / per_scale);
    cv::Mat ink = hershey_ink(digit, face, scale, thickness);
    if (ink.empty()) {
        return cv::Mat(height, width, CV_8U, cv::Scalar(0));
    }
    double fit = static_cast<double>(height) / ink.rows;
    cv::Size sized(std::max(1, static_cast<int>(std::lround(ink.cols * fit))), height);
    cv::resize(ink, ink, sized, 0, 0, cv::INTER_AREA);
    // A wide face's figure keeps its shape and reaches into the gaps.
    int across = std::max(width, sized.width + (sized.width - width) % 2);
    cv::Mat cell(height, across, CV_8U, cv::Scalar(0));
    ink.copyTo(cell(cv::Rect((across - sized.width) / 2, 0, sized.width, height)));
    return cell;
}

// Ordinary type through the lens: the digit's ink, drawn flat at about the
// resolution it is seen with, mapped onto the wall's place in the frame.
void draw_type(cv::Mat &canvas, const Lens &lens, const WorldConfig &config, const Placed &digit) {
    double h = config.digit_height_cm;
    // The ink is drawn flat at a resolution found from the cell's view.
    const cv::Point2d cell_top(digit.left_x, h / 2), cell_bottom(digit.left_x, -h / 2);
    if (lens.depth(digit.left_x) <= near_cm) {
        return;
    }
    double seen_height = cv::norm(lens.project(cell_top) - lens.project(cell_bottom)) * supersample;
    double px_per_cm = std::clamp(seen_height / h, 4.0, 60.0);
    cv::Mat ink = type_ink(config, digit.digit, px_per_cm);
    // Centred on the cell, as wide as the face makes it.
    double w = ink.cols / px_per_cm;
    double centre = digit.left_x - config.digit_width_cm / 2;
    const cv::Point2d corners[4] = {{centre + w / 2, h / 2},
                                    {centre - w / 2, h / 2},
                                    {centre - w / 2, -h / 2},
                                    {centre + w / 2, -h / 2}};
    std::vector<cv::Point2f> seen;
    for (const auto &corner : corners) {
        if (lens.depth(corner.x) <= near_cm) {
            return; // half behind the lens: far outside the frame anyway
        }
        cv::Point2d p = lens.project(corner) * supersample;
        seen.emplace_back(static_cast<float>(p.x - 0.5), static_cast<float>(p.y - 0.5));
    }
    cv::Rect box = cv::boundingRect(seen) & cv::Rect(0, 0, canvas.cols, canvas.rows);
    if (box.area() == 0) {
        return;
    }
    const float cols = static_cast<float>(ink.cols), rows = static_cast<float>(ink.rows);
    const cv::Point2f flat[4] = {
        {-0.5f, -0.5f}, {cols - 0.5f, -0.5f}, {cols - 0.5f, rows - 0.5f}, {-0.5f, rows - 0.5f}};
    std::vector<cv::Point2f> in_box;
    for (const auto &p : seen) {
        in_box.emplace_back(p.x - static_cast<float>(box.x), p.y - static_cast<float>(box.y));
    }
    cv::Mat mapping = cv::getPerspectiveTransform(flat, in_box.data());
    cv::Mat coverage;
    cv::warpPerspective(ink, coverage, mapping, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                        cv::Scalar(0));
    cv::Mat region = canvas(box);
    cv::Mat paper, share;
    region.convertTo(paper, CV_32F);
    coverage.convertTo(share, CV_32F, 1.0 / 255);
    cv::Mat inked = paper.mul(1 - share) + share * ink_grey;
    inked.convertTo(region, CV_8U);
}

void draw_digits(cv::Mat &canvas, const Lens &lens, const WorldConfig &config) {
    double w = config.digit_width_cm;
    double h = config.digit_height_cm;
    for (const auto &digit : place_digits(config)) {
        if (config.wall_font != "block") {
            draw_type(canvas, lens, config, digit);
            continue;
        }
        for (const Box &box : glyph(digit.digit)) {
            fill(canvas, lens,
                 rectangle(digit.left_x - box.a1 * w, h / 2 - box.b1 * h, digit.left_x - box.a0 * w,
                           h / 2 - box.b0 * h),
                 ink_grey);
        }
    }
}

// Marks no digit-sized box can hold: a dot, a block far too big, two bars
// far too thin and a small triangle, beside and below the digits. Their
// places shift a little with the world's seed, never from frame to frame.
void draw_clutter(cv::Mat &canvas, const Lens &lens, const WorldConfig &config) {
    double reach = 0;
    for (const auto &digit : place_digits(config)) {
        reach = std::max(
            {reach, std::abs(digit.left_x), std::abs(digit.left_x - config.digit_width_cm)});
    }
    std::mt19937 rng(config.seed);
    std::uniform_real_distribution<double> jitter(-3, 3);
    auto at = [&](double x, double z) { return cv::Point2d(x + jitter(rng), z + jitter(rng)); };

    cv::Point2d dot = at(reach + 20, 20);
    fill(canvas, lens, rectangle(dot.x - 1.25, dot.y - 1.25, dot.x + 1.25, dot.y + 1.25), ink_grey);
    cv::Point2d block = at(-(reach + 45), 5);
    fill(canvas, lens, rectangle(block.x - 20, block.y - 20, block.x + 20, block.y + 20), ink_grey);
    cv::Point2d rule = at(0, -30);
    fill(canvas, lens, rectangle(rule.x - 20, rule.y - 0.75, rule.x + 20, rule.y + 0.75), ink_grey);
    cv::Point2d post = at(reach + 45, 0);
    fill(canvas, lens, rectangle(post.x - 1, post.y - 22, post.x + 1, post.y + 22), ink_grey);
    cv::Point2d corner = at(-(reach + 12), 22);
    fill(canvas, lens, {corner, {corner.x - 5, corner.y}, {corner.x - 2.5, corner.y + 4.3}},
         ink_grey);
}

} // namespace

cv::Mat digit_ink(const WorldConfig &config, char digit, double px_per_cm) {
    if (config.wall_font != "block") {
        return type_ink(config, digit, px_per_cm);
    }
    int width = std::max(1, static_cast<int>(std::lround(config.digit_width_cm * px_per_cm)));
    int height = std::max(1, static_cast<int>(std::lround(config.digit_height_cm * px_per_cm)));
    cv::Mat cell(height, width, CV_8U, cv::Scalar(0));
    for (const Box &box : glyph(digit)) {
        cv::Point top_left(static_cast<int>(std::lround(box.a0 * width)),
                           static_cast<int>(std::lround(box.b0 * height)));
        cv::Point bottom_right(static_cast<int>(std::lround(box.a1 * width)),
                               static_cast<int>(std::lround(box.b1 * height)));
        cv::rectangle(cell, cv::Rect(top_left, bottom_right), cv::Scalar(255), cv::FILLED);
    }
    return cell;
}

cv::Mat render_view(const WorldConfig &config, const Pose &pose, double noise, double blur,
                    unsigned seed) {
    Lens lens(pose);
    cv::Mat canvas(height_px * supersample, width_px * supersample, CV_8U,
                   cv::Scalar(surround_grey));
    // A lens pressed to the wall sees nothing but the dark surround.
    if (lens.standoff() > near_cm) {
        fill(canvas, lens,
             rectangle(-wall_half_width_cm, -wall_half_height_cm, wall_half_width_cm,
                       wall_half_height_cm),
             paper_grey);
        draw_digits(canvas, lens, config);
        if (config.camera_clutter) {
            draw_clutter(canvas, lens, config);
        }
    }
    cv::Mat albedo;
    cv::resize(canvas, albedo, cv::Size(width_px, height_px), 0, 0, cv::INTER_AREA);

    // Light falls off towards the lower right, as from a lamp up on the left.
    // Gently: a steeper fall splits the paper of a frame with little ink in
    // two under Otsu's threshold, and a lone thin digit far off goes dark.
    cv::Mat lit(height_px, width_px, CV_32F);
    for (int v = 0; v < height_px; ++v) {
        const unsigned char *in = albedo.ptr<unsigned char>(v);
        float *out = lit.ptr<float>(v);
        for (int u = 0; u < width_px; ++u) {
            double light = 1.02 - 0.12 * u / width_px - 0.04 * v / height_px;
            out[u] = static_cast<float>(in[u] * light);
        }
    }
    if (blur > 0) {
        cv::GaussianBlur(lit, lit, cv::Size(0, 0), blur);
    }
    cv::Mat grain(height_px, width_px, CV_32F, cv::Scalar(0));
    if (noise > 0) {
        cv::RNG rng(seed);
        rng.fill(grain, cv::RNG::NORMAL, 0, noise);
    }
    // Warm paper: the same grain on every channel keeps the grey noise at
    // `noise` levels.
    const std::array<double, 3> tint = {0.94, 1.0, 1.02};
    std::vector<cv::Mat> channels;
    for (double t : tint) {
        cv::Mat channel;
        cv::Mat(lit * t + grain).convertTo(channel, CV_8U);
        channels.push_back(channel);
    }
    cv::Mat frame;
    cv::merge(channels, frame);
    return frame;
}

Camera::Camera(World &world, Trace &trace, std::string frame_path)
    : world_(world), trace_(trace), frame_path_(std::move(frame_path)) {}

void Camera::update() {
    const WorldConfig &config = world_.config();
    if (!config.camera_present) {
        return;
    }
    unsigned long version = world_.pose_version();
    if (drawn_version_ == version) {
        return;
    }
    Pose pose = world_.pose();
    // Fresh grain in every frame, the same series in every run.
    unsigned seed = config.seed * 2654435761u + static_cast<unsigned>(frames_);
    cv::Mat frame = render_view(config, pose, config.camera_noise, config.camera_blur, seed);
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", frame, jpeg);
    drawn_version_ = version;
    if (!write_atomically(jpeg)) {
        trace_.error("camera", "cannot write " + frame_path_ + ": " + std::strerror(errno));
        return;
    }
    ++frames_;
    trace_.event(
        "camera",
        {{"file", frame_path_}, {"x", pose.x_cm}, {"y", pose.y_cm}, {"heading", pose.heading_deg}});
}

bool Camera::write_atomically(const std::vector<unsigned char> &jpeg) {
    std::string temporary = frame_path_ + ".XXXXXX";
    int fd = mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    bool written = fchmod(fd, 0644) == 0;
    size_t done = 0;
    while (written && done < jpeg.size()) {
        ssize_t n = write(fd, jpeg.data() + done, jpeg.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        written = n > 0;
        done += written ? static_cast<size_t>(n) : 0;
    }
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), frame_path_.c_str()) != 0) {
        int saved = errno;
        unlink(temporary.c_str());
        errno = saved;
        return false;
    }
    return true;
}

} // namespace sim
