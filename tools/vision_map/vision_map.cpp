// vision_map: renders the wall over a grid of distances, headings and sensor
// noise and runs the real digit detection on every frame, to show where the
// robot reads the leftmost digit right.
#include "sim/camera.h"
#include "sim/command_line.h"
#include "sim/world_config.h"
#include "tools/vision_map/vision_reader.h"

#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

namespace {

// The axes of the map: run renders one frame for each combination of noise, distance and heading,
// all at the same lateral offset. The vectors keep the order given, and print and draw take their
// rows and columns from that order.
struct Grid {
    double lateral_cm = 0;
    std::vector<int> distances;
    std::vector<double> headings;
    std::vector<double> noises;
};

// The order matters: draw uses the value as an index into its colours, and its legend lists the
// texts in the same order.
enum class Outcome { right, wrong, none };

// One noise level: outcomes[distance][heading].
using Table = std::vector<std::vector<Outcome>>;

// Expects a digit from 0 to 9. With 7 on the wall, a reading of 7 is right, 1 is wrong, and the -1
// a Reading starts with, or a value above 9, counts as none.
Outcome judge(const vision_map::Reading &reading, int expected) {
    if (reading.leftmost == expected) {
        return Outcome::right;
    }
    return reading.leftmost >= 0 && reading.leftmost <= 9 ? Outcome::wrong : Outcome::none;
}

char mark(Outcome outcome, int expected) {
    switch (outcome) {
    case Outcome::right:
        return static_cast<char>('0' + expected);
    case Outcome::wrong:
        return 'x';
    case Outcome::none:
        break;
    }
    return '.';
}

// The returned tables follow the order of grid.noises, and within each the rows follow
// grid.distances and the cells grid.headings, so print and draw can index them with the grid's own
// indices.
std::vector<Table> run(const sim::WorldConfig &config, const Grid &grid, int expected,
                       unsigned seed) {
    // One reader serves the whole run, as it holds process-wide settings. It goes when run returns
    // or throws, so a relative PNG path is resolved in the caller's working directory again.
    vision_map::VisionReader reader;
    std::vector<Table> tables;
    unsigned frame = 0;
    for (double noise : grid.noises) {
        Table table;
        for (int distance : grid.distances) {
            std::vector<Outcome> row;
            for (double heading : grid.headings) {
                sim::Pose pose{grid.lateral_cm, static_cast<double>(distance), heading};
                cv::Mat view =
                    sim::render_view(config, pose, noise, config.camera_blur, seed + frame++);
                row.push_back(judge(reader.read(view, distance), expected));
            }
            table.push_back(row);
        }
        tables.push_back(table);
    }
    return tables;
}

// The wall's type as the map names it: the face, and for ordinary type its
// stroke.
std::string font_name(const sim::WorldConfig &config) {
    if (config.wall_font == "block") {
        return "the block glyphs";
    }
    // Large enough: the fixed text takes 12 characters and %g at most 13, plus the terminator.
    char stroke[32];
    snprintf(stroke, sizeof stroke, ", stroke %g cm", config.stroke_cm);
    return config.wall_font + stroke;
}

void print(const sim::WorldConfig &config, const Grid &grid, const std::vector<Table> &tables,
           int expected) {
    printf("vision map: wall \"%s\" in %s, the robot %g cm along the wall from the digits'\n"
           "centre at each distance (cm) and heading (deg), blur %g px; each cell is the\n"
           "leftmost digit read: %d right, x another digit, . none\n",
           config.digits.c_str(), font_name(config).c_str(), grid.lateral_cm, config.camera_blur,
           expected);
    for (size_t n = 0; n < tables.size(); ++n) {
        // The tally starts again for each noise level; with the default grid it is out of 26 * 7 =
        // 182.
        int right = 0;
        int cells = 0;
        printf("\nnoise %g\n  cm \\ deg", grid.noises[n]);
        for (double heading : grid.headings) {
            printf(" %4g", heading);
        }
        printf("\n");
        for (size_t d = 0; d < grid.distances.size(); ++d) {
            printf("%9d", grid.distances[d]);
            for (Outcome outcome : tables[n][d]) {
                printf(" %4c", mark(outcome, expected));
                // The comparison adds 1 for a right reading and 0 otherwise.
                right += outcome == Outcome::right;
                ++cells;
            }
            printf("\n");
        }
        printf("read right: %d of %d\n", right, cells);
    }
}

// Lays the noise levels out as panels side by side, with the title above and the legend below.
// Returns what imwrite reports, so the caller must check it.
bool draw(const std::string &path, const sim::WorldConfig &config, const Grid &grid,
          const std::vector<Table> &tables, int expected) {
    const int cell_w = 34, cell_h = 18, left = 48, top = 58, gap = 24, bottom = 56;
    // With the default grid a panel is 48 + 34 * 7 = 286 px wide, and the image 24 + 3 * (286 +
    // 24) = 954 px wide and 58 + 18 * 26 + 56 = 582 px high.
    const int panel_w = left + cell_w * static_cast<int>(grid.headings.size());
    const int width = gap + static_cast<int>(tables.size()) * (panel_w + gap);
    const int height = top + cell_h * static_cast<int>(grid.distances.size()) + bottom;
    // A small grid would be narrower than the legend: one level with one heading gives 130 px,
    // while the third legend entry starts at 324.
    cv::Mat image(height, std::max(width, 560), CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Scalar ink(40, 40, 40);
    // Indexed by Outcome, in OpenCV's blue, green, red order: green for right, red for wrong,
    // light grey for none.
    const cv::Scalar colours[] = {cv::Scalar(90, 180, 70), cv::Scalar(70, 70, 220),
                                  cv::Scalar(215, 215, 215)};
    // The point given is the left end of the text's baseline, not its top corner, which is why the
    // callers add or subtract a few pixels.
    auto text = [&](const std::string &s, cv::Point at, double scale) {
        cv::putText(image, s, at, cv::FONT_HERSHEY_SIMPLEX, scale, ink, 1, cv::LINE_AA);
    };
    text("digits \"" + config.digits + "\" in " + font_name(config) +
             ": leftmost digit read, by distance (cm, rows) and heading (deg)",
         {gap, 20}, 0.45);
    for (size_t n = 0; n < tables.size(); ++n) {
        int x0 = gap + static_cast<int>(n) * (panel_w + gap);
        char title[32];
        snprintf(title, sizeof title, "noise %g", grid.noises[n]);
        text(title, {x0 + left, 38}, 0.45);
        for (size_t h = 0; h < grid.headings.size(); ++h) {
            char label[16];
            snprintf(label, sizeof label, "%g", grid.headings[h]);
            text(label, {x0 + left + static_cast<int>(h) * cell_w + 4, top - 6}, 0.35);
        }
        for (size_t d = 0; d < grid.distances.size(); ++d) {
            int y = top + static_cast<int>(d) * cell_h;
            text(std::to_string(grid.distances[d]), {x0 + 8, y + cell_h - 5}, 0.35);
            for (size_t h = 0; h < grid.headings.size(); ++h) {
                Outcome outcome = tables[n][d][h];
                // One pixel less than the pitch leaves a white line between cells. In the default
                // grid the cell at n = 1, h = 2, d = 3 has its corner at x = 334 + 48 + 68 = 450,
                // y = 58 + 54 = 112.
                cv::Rect cell(x0 + left + static_cast<int>(h) * cell_w, y, cell_w - 1, cell_h - 1);
                cv::rectangle(image, cell, colours[static_cast<int>(outcome)], cv::FILLED);
                text(std::string(1, mark(outcome, expected)), {cell.x + 13, cell.y + 13}, 0.4);
            }
        }
    }
    const char *legend[] = {"read right", "another digit", "no digit"};
    for (int i = 0; i < 3; ++i) {
        cv::Point at(gap + i * 150, height - 22);
        cv::rectangle(image, cv::Rect(at.x, at.y - 11, 14, 14), colours[i], cv::FILLED);
        text(legend[i], {at.x + 20, at.y}, 0.42);
    }
    return cv::imwrite(path, image);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"Runs the digit detection on rendered views of the wall over a grid of "
                 "distances, headings and camera noise, and maps where it reads right.",
                 "vision_map"};
    std::string world_path;
    std::string png_path;
    std::string digits;
    std::string font;
    double stroke_cm = 0;
    unsigned seed = 1;
    Grid grid;
    // The defaults, 25 to 150 cm in steps of 5, stand unless --distances replaces them; the
    // headings and noises below work the same way.
    for (int d = 25; d <= 150; d += 5) {
        grid.distances.push_back(d);
    }
    grid.headings = {-15, -10, -5, 0, 5, 10, 15};
    grid.noises = {0, 4, 12};
    app.add_option("--world", world_path, "world file for the wall and camera (built-in otherwise)")
        ->check(CLI::ExistingFile);
    app.add_option("--png", png_path, "write the map as a PNG heat map")->check(sim::OutputFile);
    // A CLI11 check returns an empty string to accept the value and an error message to refuse it.
    // "7 3" passes; a string of blanks is refused because any stays false.
    app.add_option("--digits", digits, "digits on the wall, blanks between them (e.g. \"7 3\")")
        ->check([](const std::string &s) {
            bool any = false;
            for (char c : s) {
                if (c != ' ' && (c < '0' || c > '9')) {
                    return std::string("only the digits 0 to 9 and blanks");
                }
                any = any || c != ' ';
            }
            return any ? std::string() : std::string("needs at least one digit");
        });
    app.add_option("--distances", grid.distances, "ranger distances in cm, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(19, 600));
    app.add_option("--headings", grid.headings, "headings in degrees, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(-60, 60));
    app.add_option("--noise", grid.noises, "sensor noise in grey levels, comma-separated")
        ->delimiter(',')
        ->check(CLI::Range(0, 100));
    app.add_option(
        "--lateral", grid.lateral_cm,
        "the robot's offset along the wall from the digits' centre, cm (+: to its left)");
    const auto &fonts = sim::wall_fonts();
    app.add_option("--font", font, "the wall's type (the world's otherwise)")
        ->check(CLI::IsMember(fonts));
    app.add_option("--stroke", stroke_cm, "stroke of ordinary type, cm (the world's otherwise)")
        ->check(CLI::Range(0.1, 50.0));
    app.add_option("--seed", seed, "first seed of the frames' noise");
    // A status of 0 or more ends the program with that exit code; a negative one means go on.
    if (int status = sim::parse_command_line(app, argc, argv); status >= 0) {
        return status;
    }

    sim::WorldConfig config;
    if (int status = sim::load_world_option(app, world_path, config); status >= 0) {
        return status;
    }
    // The options are applied after the world is loaded, so they win over it. An empty string or a
    // stroke of 0 means the option was not given; the check on --stroke admits nothing below 0.1.
    if (!digits.empty()) {
        config.digits = digits;
    }
    if (!font.empty()) {
        config.wall_font = font;
    }
    if (stroke_cm > 0) {
        config.stroke_cm = stroke_cm;
    }
    // The world's own digits do not pass through the check on --digits, so a wall without digits
    // is caught here. For " 73" first is 1 and the expected digit 7.
    size_t first = config.digits.find_first_not_of(' ');
    if (first == std::string::npos) {
        fprintf(stderr, "vision_map: the wall has no digits\n");
        return 2;
    }
    int expected = config.digits[first] - '0';

    std::vector<Table> tables;
    // Covers the reader's failure to make its directory or write a frame, and OpenCV's exceptions,
    // which derive from std::exception.
    try {
        tables = run(config, grid, expected, seed);
    } catch (const std::exception &error) {
        fprintf(stderr, "vision_map: %s\n", error.what());
        return 1;
    }
    print(config, grid, tables, expected);
    // The printed map comes first, so it is still there when the PNG cannot be written.
    if (!png_path.empty() && !draw(png_path, config, grid, tables, expected)) {
        fprintf(stderr, "vision_map: cannot write %s\n", png_path.c_str());
        return 1;
    }
    return 0;
}
