// Our detection beside a general reader, Tesseract (digits only), on the same
// frames: the simulator's camera over the reading map's distances, headings
// and noise, and walls with the same digits printed in a common font
// (DejaVu Sans Bold) seen square at the same distances. For each reader, the
// leftmost digits read right and the time per frame; the result is one JSON
// object on standard output, for bench_report. Both readers get the frame
// from memory: this program stands in for the capture and the codec, as
// bench_detect does, so that our time is the detection's compute, as
// Tesseract's is its own.
#include "bench/common/held_frame.h"
#include "bench/common/quiet.h"
#include "sim/camera.h"
#include "sim/world_config.h"
#include "vision/number_detect.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <leptonica/allheaders.h>
#include <nlohmann/json.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

const char *kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct Frame {
    std::string name;
    int distance;
    cv::Mat image;
};

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The reading map's grid, thinned: 5 distances x 3 headings x 2 noises.
std::vector<Frame> simulator_frames(const sim::WorldConfig &config) {
    std::vector<Frame> frames;
    unsigned seed = 1;
    for (double noise : {0.0, 4.0}) {
        for (int distance : {50, 60, 75, 100, 150}) {
            for (double heading : {-10.0, 0.0, 10.0}) {
                char name[64];
                std::snprintf(name, sizeof name, "%d cm %+g° noise %g", distance, heading, noise);
                frames.push_back({name, distance,
                                  sim::render_view(config, sim::Pose{0, double(distance), heading},
                                                   noise, config.camera_blur, seed++)});
            }
        }
    }
    return frames;
}

// The wall's digits as DejaVu Sans Bold prints them, at the size the camera
// sees the simulator's digits from distance (their height 12780 / (d - 18)
// px), on light paper, blurred and noisy as the camera is, seen square.
class FontWall {
  public:
    FontWall() {
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, kFont, 0, &face_) != 0) {
            std::fprintf(stderr, "bench_tesseract: cannot load %s\n", kFont);
            std::exit(1);
        }
    }
    ~FontWall() {
        FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    FontWall(const FontWall &) = delete;
    FontWall &operator=(const FontWall &) = delete;

    cv::Mat render(const sim::WorldConfig &config, int distance, double noise, unsigned seed) {
        double scale = sim::camera_model::focal_px / (distance - 18.0);
        int digit_height = int(config.digit_height_cm * scale);
        int gap = int(config.spacing_cm * scale);
        // A digit is about 0.73 of the em in this face.
        FT_Set_Pixel_Sizes(face_, 0, FT_UInt(digit_height / 0.73));
        std::vector<cv::Mat> glyphs;
        int total = 0;
        for (char c : config.digits) {
            if (c == ' ') {
                continue;
            }
            FT_Load_Char(face_, FT_ULong(c), FT_LOAD_RENDER);
            const FT_Bitmap &bitmap = face_->glyph->bitmap;
            cv::Mat coverage(int(bitmap.rows), int(bitmap.width), CV_8UC1, bitmap.buffer,
                             size_t(bitmap.pitch));
            glyphs.push_back(coverage.clone());
            total += int(bitmap.width) + (glyphs.size() > 1 ? gap : 0);
        }
        cv::Mat grey(sim::camera_model::height_px, sim::camera_model::width_px, CV_8UC1,
                     cv::Scalar(225));
        int x = (grey.cols - total) / 2;
        for (const cv::Mat &glyph : glyphs) {
            int y = (grey.rows - glyph.rows) / 2;
            cv::Rect place(x, y, glyph.cols, glyph.rows);
            cv::Rect inside = place & cv::Rect(0, 0, grey.cols, grey.rows);
            if (inside.area() > 0) {
                cv::Mat target = grey(inside);
                cv::Mat cover = glyph(
                    cv::Rect(inside.x - place.x, inside.y - place.y, inside.width, inside.height));
                for (int r = 0; r < target.rows; r++) {
                    for (int c = 0; c < target.cols; c++) {
                        int a = cover.at<uchar>(r, c);
                        target.at<uchar>(r, c) = uchar((225 * (255 - a) + 30 * a) / 255);
                    }
                }
            }
            x += glyph.cols + gap;
        }
        if (config.camera_blur > 0) {
            cv::GaussianBlur(grey, grey, cv::Size(0, 0), config.camera_blur);
        }
        cv::Mat noisy;
        grey.convertTo(noisy, CV_16SC1);
        cv::Mat speckle(noisy.size(), CV_16SC1);
        cv::theRNG().state = seed;
        cv::randn(speckle, 0, noise);
        noisy += speckle;
        noisy.convertTo(grey, CV_8UC1);
        cv::Mat colour;
        cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
        return colour;
    }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

std::vector<Frame> font_frames(const sim::WorldConfig &config) {
    FontWall wall;
    std::vector<Frame> frames;
    unsigned seed = 1;
    for (double noise : {0.0, 4.0}) {
        for (int distance : {50, 60, 75, 100, 150}) {
            char name[64];
            std::snprintf(name, sizeof name, "%d cm noise %g", distance, noise);
            frames.push_back({name, distance, wall.render(config, distance, noise, seed++)});
        }
    }
    return frames;
}

// The leftmost of the digits a reader found, by the left edge of each
// symbol, or -1.
struct Symbol {
    int left;
    int digit;
};

int leftmost(const std::vector<Symbol> &symbols) {
    int best = -1, best_left = 0;
    for (const Symbol &s : symbols) {
        if (best < 0 || s.left < best_left) {
            best = s.digit;
            best_left = s.left;
        }
    }
    return best;
}

// Our detection as align_read_run runs it, but for the files: no display,
// standard input at its end so that every key wait goes straight on, its
// lines on /dev/null.
int our_leftmost(const Frame &f) {
    bench::held_frame = f.image;
    bench::OnDevNull in(STDIN_FILENO);
    bench::OnDevNull out(STDOUT_FILENO);
    bench::OnDevNull err(STDERR_FILENO);
    number_detect(f.distance);
    int digit = -1;
    number_get(&digit);
    return digit;
}

// Tesseract through its C++ API, the model loaded once: sparse text (the
// wall has a few marks, not a page), digits only.
class TesseractReader {
  public:
    TesseractReader() {
        if (api_.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
            std::fprintf(stderr, "bench_tesseract: no English model for Tesseract\n");
            std::exit(1);
        }
        api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        api_.SetVariable("tessedit_char_whitelist", "0123456789");
    }
    ~TesseractReader() { api_.End(); }
    TesseractReader(const TesseractReader &) = delete;
    TesseractReader &operator=(const TesseractReader &) = delete;

    int read(const cv::Mat &colour) {
        cv::Mat grey;
        cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
        api_.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
        api_.Recognize(nullptr);
        std::vector<Symbol> symbols;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_SYMBOL));
                int left, top, right, bottom;
                if (text && text[0] >= '0' && text[0] <= '9' &&
                    it->BoundingBox(tesseract::RIL_SYMBOL, &left, &top, &right, &bottom)) {
                    symbols.push_back({left, text[0] - '0'});
                }
            } while (it->Next(tesseract::RIL_SYMBOL));
        }
        return leftmost(symbols);
    }

  private:
    tesseract::TessBaseAPI api_;
};

// The frame as a grey PGM: the codec is this program's stand-in, and
// Tesseract reads the frame as grey in any case.
void write_pgm(const cv::Mat &colour, const std::string &path) {
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << grey.cols << " " << grey.rows << "\n255\n";
    for (int y = 0; y < grey.rows; y++) {
        out.write(reinterpret_cast<const char *>(grey.ptr(y)), grey.cols);
    }
}

// The `tesseract` command as a user runs it on a saved frame, its word boxes
// as TSV (the model loads at every run).
int tesseract_command(const cv::Mat &colour, const std::string &dir) {
    std::string pgm = dir + "/frame.pgm";
    write_pgm(colour, pgm);
    std::string command = "tesseract " + pgm +
                          " stdout --psm 11 -c tessedit_char_whitelist=0123456789 tsv "
                          "2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::vector<Symbol> symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::vector<std::string> cols;
        std::string col;
        while (std::getline(fields, col, '\t')) {
            cols.push_back(col);
        }
        if (cols.size() >= 12 && cols[0] == "5" && !cols[11].empty() && cols[11][0] >= '0' &&
            cols[11][0] <= '9') {
            symbols.push_back({std::atoi(cols[6].c_str()), cols[11][0] - '0'});
        }
    }
    pclose(pipe);
    return leftmost(symbols);
}

// What a reader got wrong, by what it read instead: "read nothing in 3
// frames (50 cm, ...)"; a long list of frames is cut short.
class Misses {
  public:
    void add(const Frame &f, int read) { frames_[read].push_back(f.name); }
    std::string describe(size_t total) const {
        if (frames_.empty()) {
            return "every frame read right";
        }
        std::string text;
        for (const auto &[read, names] : frames_) {
            text += text.empty() ? "" : "; ";
            text += (read < 0 ? std::string("read nothing") : "read " + std::to_string(read)) +
                    " in " + std::to_string(names.size()) + " of " + std::to_string(total) + " (";
            for (size_t i = 0; i < names.size() && i < 6; i++) {
                text += (i ? ", " : "") + names[i];
            }
            text += names.size() > 6 ? ", …)" : ")";
        }
        return text;
    }

  private:
    std::map<int, std::vector<std::string>> frames_;
};

json compare(const std::vector<Frame> &frames, int expected, TesseractReader &api,
             const std::string &dir, bool with_command, json &notes, const std::string &set) {
    int ours_right = 0, api_right = 0, cli_right = 0;
    double ours_ms = 0, api_ms = 0, cli_ms = 0;
    Misses ours_misses, api_misses, cli_misses;
    for (const Frame &f : frames) {
        auto start = Clock::now();
        int ours_digit = our_leftmost(f);
        ours_ms += ms_since(start);
        start = Clock::now();
        int api_digit = api.read(f.image);
        api_ms += ms_since(start);
        ours_right += ours_digit == expected;
        api_right += api_digit == expected;
        if (ours_digit != expected) {
            ours_misses.add(f, ours_digit);
        }
        if (api_digit != expected) {
            api_misses.add(f, api_digit);
        }
        if (with_command) {
            start = Clock::now();
            int cli_digit = tesseract_command(f.image, dir);
            cli_ms += ms_since(start);
            cli_right += cli_digit == expected;
            if (cli_digit != expected) {
                cli_misses.add(f, cli_digit);
            }
        }
    }
    double n = double(frames.size());
    json result = {{"frames", frames.size()},
                   {"ours_right", ours_right},
                   {"ours_ms", ours_ms / n},
                   {"api_right", api_right},
                   {"api_ms", api_ms / n}};
    if (with_command) {
        result["cli_right"] = cli_right;
        result["cli_ms"] = cli_ms / n;
    }
    auto note = [&](const std::string &who, const Misses &misses) {
        notes.push_back(who + ", " + set + ": " + misses.describe(frames.size()) + ".");
    };
    note("ours", ours_misses);
    note("Tesseract's API", api_misses);
    if (with_command) {
        note("the `tesseract` command", cli_misses);
    }
    return result;
}

} // namespace

int main() {
    /* As align_read_run has it: a line is a write. */
    setvbuf(stdout, nullptr, _IOLBF, 0);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    sim::WorldConfig config;
    int expected = -1;
    for (char c : config.digits) {
        if (c >= '0' && c <= '9') {
            expected = c - '0';
            break;
        }
    }
    char dir_name[] = "/tmp/bench-tesseract-XXXXXX";
    if (mkdtemp(dir_name) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir = dir_name;
    bool with_command = std::system("tesseract --version > /dev/null 2>&1") == 0;
    json notes = json::array();
    json out;
    {
        TesseractReader api;
        out["sim"] = compare(simulator_frames(config), expected, api, dir, with_command, notes,
                             "the simulator's wall");
        out["font"] = compare(font_frames(config), expected, api, dir, with_command, notes,
                              "DejaVu Sans Bold");
    }
    out["notes"] = notes;
    std::filesystem::remove_all(dir);
    std::cout << out.dump() << "\n";
    return 0;
}
