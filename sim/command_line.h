#ifndef SIM_COMMAND_LINE_H
#define SIM_COMMAND_LINE_H

// The command line shared by robot_sim and the tools: every refusal is one
// line on standard error and exit status 2, --help goes to standard output
// with 0.
#include "sim/world_config.h"

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <string>

namespace sim {

// An output file whose directory exists, so the run's result can be written.
inline const CLI::Validator OutputFile(
    [](std::string &path) {
        std::filesystem::path dir = std::filesystem::path(path).parent_path();
        if (dir.empty()) {
            dir = ".";
        }
        return std::filesystem::is_directory(dir)
                   ? std::string()
                   : "no directory " + dir.string() + " to write " + path + " in";
    },
    "FILE");

// Parses argv into app. -1 when the run goes on, otherwise the exit status.
inline int parse_command_line(CLI::App &app, int argc, char **argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::ParseError &error) {
        if (error.get_exit_code() == 0) {
            return app.exit(error);
        }
        std::cerr << app.get_name() << ": " << error.what() << " (" << app.get_name()
                  << " --help lists the options)\n";
        return 2;
    }
}

// Loads the world file a --world option named into config, which keeps the
// built-in world when path is empty. -1 when the run goes on, otherwise the
// exit status.
inline int load_world_option(const CLI::App &app, const std::string &path, WorldConfig &config) {
    if (path.empty()) {
        return -1;
    }
    try {
        config = load_world(path);
        return -1;
    } catch (const WorldError &error) {
        std::cerr << app.get_name() << ": " << error.what() << "\n";
        return 2;
    }
}

} // namespace sim

#endif
