// robot_sim's report: its verdict on square is the alignment's own, from the
// last readings, with the true pose beside it.
#include "sim/report.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

struct VerdictCase {
    const char *name;
    std::vector<std::pair<int, int>> readings; // left, right per measurement
    const char *verdict;                       // the report's first line
};

std::vector<json> run_events(const VerdictCase &c) {
    // This is the only pose in the trace, so the true heading is -5 degrees in every case,
    // whatever the readings say.
    std::vector<json> events{
        {{"t", 0.0}, {"ev", "pose"}, {"x", 0.0}, {"y", 50.0}, {"heading", -5.0}}};
    double t = 0.1;
    // Each pair is a left ranging and a right one 0.05 s later, and the next pair starts 0.2 s
    // after the last.
    for (auto [left, right] : c.readings) {
        events.push_back({{"t", t}, {"ev", "ranging"}, {"side", "left"}, {"reading", left}});
        events.push_back(
            {{"t", t + 0.05}, {"ev", "ranging"}, {"side", "right"}, {"reading", right}});
        t += 0.2;
    }
    // The negative amount makes this a run away from the wall, which the report words as a retreat
    // of 30 cm.
    events.push_back({{"t", t}, {"ev", "motion"}, {"kind", "straight"}, {"amount", -30}});
    // A ranging after the last run does not count.
    events.push_back({{"t", t + 1}, {"ev", "ranging"}, {"side", "left"}, {"reading", 90}});
    return events;
}

class ReportVerdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(ReportVerdict, JudgesTheLastReadingsAndGivesTheTrueHeading) {
    const VerdictCase &c = GetParam();
    std::string report = sim::run_report(run_events(c));
    EXPECT_EQ(report.substr(0, report.find('\n')), c.verdict);
    EXPECT_NE(report.find("\ntrue pose then: left ranger "), std::string::npos) << report;
    // Expected in all cases, even with equal readings or none: the true heading is reported beside
    // the verdict and does not decide it.
    EXPECT_NE(report.find("heading off square -5.0 deg\nretreat of 30 cm"), std::string::npos)
        << report;
}

// The limit lies between one_apart, which still passes, and two_apart, which does not. Their first
// pairs would give the opposite verdict (10 cm and 0 cm apart), so a report that judged any but
// the last pair would fail here.
INSTANTIATE_TEST_SUITE_P(
    Readings, ReportVerdict,
    ::testing::Values(
        VerdictCase{"one_apart",
                    {{60, 50}, {51, 50}},
                    "squared up to the wall before the last run: last readings left 51 cm, "
                    "right 50 cm, 1 cm apart (the alignment's test: within 1 cm of each other)"},
        VerdictCase{"equal",
                    {{50, 50}},
                    "squared up to the wall before the last run: last readings left 50 cm, "
                    "right 50 cm, 0 cm apart (the alignment's test: within 1 cm of each other)"},
        VerdictCase{"two_apart",
                    {{50, 50}, {48, 50}},
                    "NOT squared up to the wall before the last run: last readings left 48 cm, "
                    "right 50 cm, 2 cm apart (the alignment's test: within 1 cm of each other)"},
        VerdictCase{"no_echo",
                    {{50, -1}},
                    "NOT squared up to the wall before the last run (last readings left 50 cm, "
                    "right no reading)"},
        VerdictCase{"no_measurement",
                    {},
                    "no ranger reading before the last run, so no verdict on square"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
