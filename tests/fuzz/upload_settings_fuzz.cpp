// The upload's two settings as the environment may hold them: whatever the
// account and host, either the call refuses them before anything starts, or
// scp is started with exactly its file and one destination
// ACCOUNT@HOST:./info/ that no option or second argument can hide in.
#include "server/server.h"
#include "tests/fuzz/check.h"

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string work_dir;
bool started = false;
std::vector<std::string> started_argv;

bool plain(const std::string &value, size_t max) {
    if (value.empty() || value.size() > max || value[0] == '-') {
        return false;
    }
    for (char c : value) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool bracketed_ipv6(const std::string &value) {
    in6_addr address;
    return value.size() > 2 && value.front() == '[' && value.back() == ']' &&
           inet_pton(AF_INET6, value.substr(1, value.size() - 2).c_str(), &address) == 1;
}

} // namespace

extern "C" {

// Takes the place of starting scp: records what would run and says it is
// not there.
int posix_spawnp(pid_t *, const char *file, const posix_spawn_file_actions_t *,
                 const posix_spawnattr_t *, char *const argv[], char *const[]) {
    started = true;
    started_argv.clear();
    started_argv.emplace_back(file);
    for (size_t i = 0; argv[i] != nullptr; ++i) {
        started_argv.emplace_back(argv[i]);
    }
    return 2; // ENOENT
}

int LLVMFuzzerInitialize(int *, char ***) {
    char pattern[] = "/tmp/upload-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
        return -1;
    }
    work_dir = pattern;
    // Should the copy ever start another way, no scp is found to reach a host.
    setenv("PATH", work_dir.c_str(), 1);
    std::atexit([] {
        unlink((work_dir + "/info_number.data").c_str());
        rmdir(work_dir.c_str());
    });
    // The refusal lines are not what is under test.
    stderr = fopen("/dev/null", "w");
    return stderr == nullptr ? -1 : 0;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Account, a NUL, host; each unset when the input holds a further NUL
    // right after it (an unset setting takes its default).
    std::string text(reinterpret_cast<const char *>(data), size);
    size_t cut = text.find('\0');
    std::string user = text.substr(0, cut);
    std::string host = cut == std::string::npos ? "" : text.substr(cut + 1);
    host = host.c_str();
    bool user_set = true, host_set = cut != std::string::npos;
    if (user.empty() && cut != std::string::npos && cut + 1 < size && text[cut + 1] == '\0') {
        user_set = false;
    }
    if (user_set) {
        setenv("ROBOT_UPLOAD_USER", user.c_str(), 1);
    } else {
        unsetenv("ROBOT_UPLOAD_USER");
    }
    if (host_set) {
        setenv("ROBOT_UPLOAD_HOST", host.c_str(), 1);
    } else {
        unsetenv("ROBOT_UPLOAD_HOST");
    }
    started = false;
    int result = server_info_number(7);
    std::string want_user = user_set ? user : "robot";
    std::string want_host = host_set ? host : "upload.local";

    bool user_ok = plain(want_user, 32);
    bool host_ok = plain(want_host, 253) || bracketed_ipv6(want_host);
    if (!started) {
        // Refused: only for a setting that is no plain name.
        FUZZ_CHECK(result == -1);
        FUZZ_CHECK(!user_ok || !host_ok);
        return 0;
    }
    FUZZ_CHECK(user_ok && host_ok);
    FUZZ_CHECK(started_argv.size() == 4);
    FUZZ_CHECK(started_argv[0] == "scp" && started_argv[1] == "scp");
    FUZZ_CHECK(started_argv[2] == "info_number.data");
    FUZZ_CHECK(started_argv[3] == want_user + "@" + want_host + ":./info/");
    return 0;
}
}
