// A program of one line, linked with a set of OpenCV's modules whose code it
// never calls (CODEC_LIST aside): what loading the set costs before any work.
// With CODEC_LIST it encodes one small image first, which builds the
// library's codec list as the pipeline's first read or write does. Prints
// its resident, private and file-backed memory in kB, for bench_report.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef CODEC_LIST
#include <opencv2/imgcodecs.hpp>
#include <vector>
#endif

static long status_kb(const char *field) {
    FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long kb = 0;
    size_t length = std::strlen(field);
    while (status != nullptr && std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::atol(line + length + 1);
        }
    }
    if (status != nullptr) {
        std::fclose(status);
    }
    return kb;
}

int main() {
#ifdef CODEC_LIST
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)), jpeg);
#endif
    std::printf("%ld %ld %ld\n", status_kb("VmRSS"), status_kb("RssAnon"), status_kb("RssFile"));
    return 0;
}
