#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char number_file[] = "info_number.data";
const char default_destination[] = "robot@upload.local:./info/";

// Makes one shell word of any text without NUL bytes. Nothing is special inside single quotes
// except the quote itself, so each one closes the word, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'.
std::string sh_quoted(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

// The permissions replace whatever the file was created with, giving 0755, so the umask of the
// test run cannot leave the script without its execute bits.
void write_script(const std::string &path, const std::string &text) {
    test::write_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// Each line with its newline: scripts and configuration files.
std::string joined(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto &line : lines) {
        text += line + "\n";
    }
    return text;
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// One call of server_info_number, made by the probe program linked with
// server.o alone; `result` is empty when the probe did not get to print it.
struct Upload {
    test::ProcessResult process;
    std::optional<int> result;
};

// Entries in `env` are meant for the probe alone; the test's own environment is not changed. The
// working directory matters as much as the environment, because the number file is named without a
// directory.
Upload upload(int number, const std::string &cwd, std::map<std::string, std::string> env,
              std::vector<std::string> unset = {}) {
    test::ProcessOptions options;
    options.cwd = cwd;
    options.env = std::move(env);
    options.unset_env = std::move(unset);
    // A developer may have these set in the shell that runs the tests, which would change the
    // expected destination. They are listed here even when `env` sets them, so the tests with
    // settings count on `env` taking effect over `unset_env`.
    options.unset_env.push_back("ROBOT_UPLOAD_USER");
    options.unset_env.push_back("ROBOT_UPLOAD_HOST");
    options.timeout = 30s;
    Upload call;
    call.process = test::run_process({SERVER_PROBE, std::to_string(number)}, options);
    auto lines = test::lines_of(call.process.out);
    // The probe prints the result last, so earlier output does not disturb it. After a signal, a
    // timeout or a non-zero exit the result stays empty, and an empty optional compares unequal to
    // every number the tests expect.
    if (call.process.exit_code == 0 && !lines.empty()) {
        call.result = std::stoi(lines.back());
    }
    return call;
}

std::string describe(const Upload &call) {
    return "exit " + std::to_string(call.process.exit_code) + ", signal " +
           std::to_string(call.process.signal) + "\nstdout:\n" + call.process.out + "stderr:\n" +
           call.process.err;
}

// A working directory, and a stand-in scp alone on PATH that records each
// start: its arguments, its working directory and the number file as it
// found it. `ending` is the script's last line: how the copy ends.
class Sandbox {
  public:
    // The script sets its own PATH because it inherits one holding only bin(), where head would
    // not be found. Starts are appended, so that they can be counted, while the other records are
    // overwritten by each start. Arguments are each followed by a NUL byte, which keeps blanks and
    // newlines inside them apart from the ends of arguments. Reading at most 100 bytes of the
    // number file lets the script finish even when that file is a link to /dev/full, which can be
    // read without end.
    explicit Sandbox(const std::string &ending = "exit 0") {
        fs::create_directory(work());
        fs::create_directory(bin());
        auto record = [this](const char *name) { return sh_quoted(dir_.file(name)); };
        write_script(bin() + "/scp", joined({
                                         "#!/bin/sh",
                                         "PATH=/usr/bin:/bin",
                                         "echo started >> " + record("starts"),
                                         "printf '%s\\0' \"$@\" > " + record("args"),
                                         "pwd -P > " + record("cwd"),
                                         "head -c 100 info_number.data > " + record("seen"),
                                         ending,
                                     }));
    }
    // One test takes write permission from the working directory, and entries in such a directory
    // cannot be removed by an ordinary user. This body runs before dir_ is destroyed, so the
    // permission is back in time. The error_code overload is used so that no exception leaves the
    // destructor.
    ~Sandbox() {
        std::error_code ignored;
        fs::permissions(work(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }

    std::string work() const { return dir_.file("work"); }
    std::string bin() const { return dir_.file("bin"); }
    std::string in_work(const std::string &name) const { return work() + "/" + name; }

    Upload run(int number, std::map<std::string, std::string> settings = {}) const {
        settings["PATH"] = bin();
        return upload(number, work(), settings);
    }

    // The script creates this record on its first start. Tests that expect 0 rely on read_file
    // giving empty text for a file that is not there.
    size_t starts() const { return test::lines_of(test::read_file(dir_.file("starts"))).size(); }
    std::vector<std::string> args() const {
        std::vector<std::string> out;
        std::istringstream in(test::read_file(dir_.file("args")));
        std::string arg;
        // Splits at the NUL byte that printf put after each argument, so no empty argument appears
        // at the end.
        while (std::getline(in, arg, '\0')) {
            out.push_back(arg);
        }
        return out;
    }
    std::string scp_cwd() const { return test::read_file(dir_.file("cwd")); }
    std::string seen() const { return test::read_file(dir_.file("seen")); }
    std::string number_bytes() const { return test::read_file(in_work(number_file)); }
    // Lists everything in the working directory, so a test can show that nothing except the number
    // file was created there. A set is used because directory_iterator gives no particular order.
    std::set<std::string> work_entries() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(work())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

  private:
    test::TempDir dir_;
};

TEST(UploadTest, WritesTheNumberThenCopiesIt) {
    struct Case {
        const char *label;
        int number;
        // Content of the number file before the call; nullopt means that the file does not exist,
        // which is a different case from an empty file.
        std::optional<std::string> before;
        std::string bytes;
    };
    const Case cases[] = {
        {"seven", 7, std::nullopt, "7\n"},
        {"minus one", -1, std::nullopt, "-1\n"},
        {"zero over an empty file", 0, "", "0\n"},
        {"largest int", INT_MAX, std::nullopt, "2147483647\n"},
        {"smallest int", INT_MIN, std::nullopt, "-2147483648\n"},
        {"longer file before is truncated", 7, "123456789\n", "7\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new sandbox for each row keeps the records and the number file of one row from
        // satisfying the checks of the next.
        Sandbox box;
        if (c.before) {
            test::write_file(box.in_work(number_file), *c.before);
        }
        Upload call = box.run(c.number);
        // ASSERT leaves the whole test, not just this row, because the checks below read records
        // that exist only if scp was started.
        ASSERT_EQ(call.result, 0) << describe(call);
        EXPECT_EQ(box.number_bytes(), c.bytes);
        EXPECT_EQ(box.starts(), 1u);
        EXPECT_EQ(box.args(), (std::vector<std::string>{number_file, default_destination}));
        // The script's pwd -P resolves symbolic links, so the expected path must be made canonical
        // as well; otherwise a temporary directory reached through a link would not match. The
        // newline is the one pwd prints.
        EXPECT_EQ(box.scp_cwd(), fs::canonical(box.work()).string() + "\n");
        // scp must find the file complete: written and closed before it starts.
        EXPECT_EQ(box.seen(), c.bytes);
        EXPECT_EQ(call.process.err, "");
    }
}

// Each accepted row gives the exact destination scp must receive; each refused row must give -1,
// one line on stderr and no scp. The rows sit on both sides of the limits: an account of 32
// characters passes and one of 33 does not, a host of 253 passes and one of 254 does not. The row
// [1:2] has only hex digits and a colon between its brackets and is still refused, so checking the
// characters alone would not be enough.
TEST(UploadTest, SettingsAreCheckedBeforeAnythingStarts) {
    struct Case {
        const char *label;
        std::map<std::string, std::string> settings;
        std::optional<std::string> destination; // none: the setting is refused
    };
    const std::string user = "ROBOT_UPLOAD_USER";
    const std::string host = "ROBOT_UPLOAD_HOST";
    const Case cases[] = {
        {"account", {{user, "pi"}}, "pi@upload.local:./info/"},
        {"account with . _ -", {{user, "up.load_2-b"}}, "up.load_2-b@upload.local:./info/"},
        {"account of 32",
         {{user, std::string(32, 'a')}},
         std::string(32, 'a') + "@upload.local:./info/"},
        {"IPv4 address", {{host, "192.168.1.10"}}, "robot@192.168.1.10:./info/"},
        {"host name with -", {{host, "host-1.lan"}}, "robot@host-1.lan:./info/"},
        {"host name with _", {{host, "up_load"}}, "robot@up_load:./info/"},
        {"host name of 253",
         {{host, std::string(253, 'h')}},
         "robot@" + std::string(253, 'h') + ":./info/"},
        {"IPv6 loopback", {{host, "[::1]"}}, "robot@[::1]:./info/"},
        {"IPv6 address", {{host, "[2001:db8::7]"}}, "robot@[2001:db8::7]:./info/"},
        {"IPv6 with IPv4 tail", {{host, "[::ffff:192.0.2.1]"}}, "robot@[::ffff:192.0.2.1]:./info/"},
        {"both", {{user, "pi"}, {host, "[::1]"}}, "pi@[::1]:./info/"},

        {"account: command after ;", {{user, "x;touch pwned"}}, std::nullopt},
        {"account: command substitution", {{user, "$(touch pwned)"}}, std::nullopt},
        {"account: backquotes", {{user, "`touch pwned`"}}, std::nullopt},
        {"account: option", {{user, "-oProxyCommand=touch pwned"}}, std::nullopt},
        {"account: newline", {{user, "robot\ntouch pwned"}}, std::nullopt},
        {"account: empty", {{user, ""}}, std::nullopt},
        {"account: blank", {{user, "a b"}}, std::nullopt},
        {"account: at sign", {{user, "robot@elsewhere"}}, std::nullopt},
        {"account: colon", {{user, "a:b"}}, std::nullopt},
        {"account: of 33", {{user, std::string(33, 'a')}}, std::nullopt},
        {"account: not ASCII", {{user, "r\xc3\xb6t"}}, std::nullopt},
        {"account: escape sequence", {{user, "\x1b[2Jrobot"}}, std::nullopt},
        {"host: command after ;", {{host, "x;touch pwned"}}, std::nullopt},
        {"host: command substitution", {{host, "$(touch pwned)"}}, std::nullopt},
        {"host: option", {{host, "-oProxyCommand=touch pwned"}}, std::nullopt},
        {"host: newline", {{host, "upload.local\ntouch pwned"}}, std::nullopt},
        {"host: empty", {{host, ""}}, std::nullopt},
        {"host: blank", {{host, "a b"}}, std::nullopt},
        {"host: slash", {{host, "a/b"}}, std::nullopt},
        {"host: port", {{host, "upload.local:22"}}, std::nullopt},
        {"host: of 254", {{host, std::string(254, 'h')}}, std::nullopt},
        {"host: IPv6 without brackets", {{host, "::1"}}, std::nullopt},
        {"host: IPv6 unclosed", {{host, "[::1"}}, std::nullopt},
        {"host: empty brackets", {{host, "[]"}}, std::nullopt},
        {"host: not hex in brackets", {{host, "[::g]"}}, std::nullopt},
        {"host: not an address in brackets", {{host, "[1:2]"}}, std::nullopt},
        {"host: after the brackets", {{host, "[::1]x"}}, std::nullopt},
        {"host: zone in brackets", {{host, "[fe80::1%eth0]"}}, std::nullopt},
        {"host: name in brackets", {{host, "[upload.local]"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        Upload call = box.run(7, c.settings);
        // The number file comes first, whatever the settings.
        EXPECT_EQ(box.number_bytes(), "7\n");
        // The rows with a destination end here with continue; what follows the block applies to
        // refused settings only.
        if (c.destination) {
            ASSERT_EQ(call.result, 0) << describe(call);
            EXPECT_EQ(box.args(), (std::vector<std::string>{number_file, *c.destination}));
            EXPECT_EQ(call.process.err, "");
            continue;
        }
        ASSERT_EQ(call.result, -1) << describe(call);
        EXPECT_EQ(box.starts(), 0u);
        // Several refused values would create a file called pwned if a shell ever ran them.
        // Finding the number file alone shows that none of them was run in this directory.
        EXPECT_EQ(box.work_entries(), std::set<std::string>{number_file});
        const std::string &err = call.process.err;
        // This has to be an ASSERT: with empty output, err.back() below would have no character to
        // return.
        ASSERT_EQ(test::lines_of(err).size(), 1u) << err;
        EXPECT_EQ(err.back(), '\n');
        // rfind with position 0 can match only at the start, so this is a prefix test. Refused
        // rows hold exactly one setting, which makes begin() the refused one.
        EXPECT_EQ(err.rfind(c.settings.begin()->first + " is not ", 0), 0u) << err;
        // Leaves out the final newline, checked above, and wants every other byte to be printable
        // ASCII, 0x20 to 0x7e. The rows with a newline, an escape sequence and non-ASCII bytes
        // would fail here if the value were printed as it came.
        for (size_t i = 0; i + 1 < err.size(); ++i) {
            unsigned char byte = static_cast<unsigned char>(err[i]);
            EXPECT_TRUE(byte >= 0x20 && byte < 0x7f) << "raw byte " << int(byte) << " in " << err;
        }
    }
}

// Compares the complete message. A newline is shown as \x0a and the escape byte as \x1b, while a
// quote or backslash gets a backslash in front. A value of 100 letters is cut to its first 64, and
// the dots stand after the closing quote, so they cannot be taken for part of the value.
TEST(UploadTest, RefusedSettingIsShownEscaped) {
    const std::string user_rule = " (want 1 to 32 of A-Z a-z 0-9 . _ -, not starting with -)\n";
    const std::string host_rule =
        " (want 1 to 253 of A-Z a-z 0-9 . _ -, not starting with -, or [IPv6])\n";
    struct Case {
        const char *variable;
        std::string value;
        std::string line;
    };
    const Case cases[] = {
        {"ROBOT_UPLOAD_HOST", "a b",
         "ROBOT_UPLOAD_HOST is not a host name or address: \"a b\"" + host_rule},
        {"ROBOT_UPLOAD_USER", "a\nb",
         "ROBOT_UPLOAD_USER is not an account name: \"a\\x0ab\"" + user_rule},
        {"ROBOT_UPLOAD_USER", "\x1b[2J",
         "ROBOT_UPLOAD_USER is not an account name: \"\\x1b[2J\"" + user_rule},
        {"ROBOT_UPLOAD_HOST", "say \"hi\"\\",
         "ROBOT_UPLOAD_HOST is not a host name or address: \"say \\\"hi\\\"\\\\\"" + host_rule},
        {"ROBOT_UPLOAD_USER", std::string(100, 'a'),
         "ROBOT_UPLOAD_USER is not an account name: \"" + std::string(64, 'a') + "\"..." +
             user_rule},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Sandbox box;
        Upload call = box.run(7, {{c.variable, c.value}});
        EXPECT_EQ(call.result, -1) << describe(call);
        EXPECT_EQ(call.process.err, c.line);
    }
}

// A refused account must not end the checking early, as the host is reported in the same call. The
// order is fixed too: the account's line comes first, then the host's.
TEST(UploadTest, BothSettingsRefusedGiveOneLineEach) {
    Sandbox box;
    Upload call = box.run(7, {{"ROBOT_UPLOAD_USER", "a;b"}, {"ROBOT_UPLOAD_HOST", "c;d"}});
    EXPECT_EQ(call.result, -1) << describe(call);
    auto lines = test::lines_of(call.process.err);
    ASSERT_EQ(lines.size(), 2u) << call.process.err;
    EXPECT_EQ(lines[0].rfind("ROBOT_UPLOAD_USER is not ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("ROBOT_UPLOAD_HOST is not ", 0), 0u);
    EXPECT_EQ(box.starts(), 0u);
}

TEST(UploadTest, NumberFileThatCannotBeOpenedStopsTheCall) {
    // Ways that fail for root as well as for anyone else.
    struct Case {
        const char *label;
        // Puts the obstacle at the given path before the call. The lambdas capture nothing, which
        // is what lets them convert to a plain function pointer.
        void (*prepare)(const std::string &path);
    };
    // The link's target is relative to the directory holding the link. Opening a dangling link for
    // writing would normally create its target, but here the directory of the target is missing
    // too, so the open fails.
    const Case cases[] = {
        {"a directory in its place", [](const std::string &path) { fs::create_directory(path); }},
        {"a link into a missing directory",
         [](const std::string &path) { fs::create_symlink("missing/info_number.data", path); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Sandbox box;
        c.prepare(box.in_work(number_file));
        Upload call = box.run(7);
        EXPECT_EQ(call.result, -1) << describe(call);
        EXPECT_EQ(box.starts(), 0u);
        EXPECT_EQ(call.process.err, "");
    }
}

TEST(UploadTest, ReadOnlyWorkingDirectoryStopsTheCall) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root writes into a read-only directory all the same";
    }
    Sandbox box;
    // Keeps read and execute permission, so that the probe can still enter the directory and
    // exists() below can look inside; only creating files there is prevented.
    fs::permissions(box.work(), fs::perms::owner_read | fs::perms::owner_exec);
    Upload call = box.run(7);
    EXPECT_EQ(call.result, -1) << describe(call);
    EXPECT_EQ(box.starts(), 0u);
    EXPECT_FALSE(fs::exists(box.in_work(number_file)));
    EXPECT_EQ(call.process.err, "");
}

// A directory in the number file's place cannot be opened for writing, by
// root either.
TEST(UploadTest, UnwritableNumberFileStopsTheCall) {
    Sandbox box;
    fs::create_directory(box.in_work(number_file));
    Upload call = box.run(7);
    EXPECT_EQ(call.result, -1) << describe(call);
    EXPECT_EQ(box.starts(), 0u);
    EXPECT_TRUE(fs::is_directory(box.in_work(number_file)));
    EXPECT_EQ(call.process.err, "");
}

// A wait status holds the exit code in its second byte and the ending signal in the low bits. So
// exit 3 gives 3 << 8, which is 768, and SIGTERM gives the signal number itself, with no core dump
// bit added. The function hands back this whole value and not just the exit code.
TEST(UploadTest, FailedCopyGivesItsWaitStatus) {
    // The status as waitpid reports it, which is what system() would give.
    struct Case {
        const char *ending;
        int status;
    };
    const Case cases[] = {
        {"exit 1", 1 << 8},
        {"exit 3", 3 << 8},
        {"exit 255", 255 << 8},
        {"kill -TERM $$", SIGTERM},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ending);
        Sandbox box(c.ending);
        Upload call = box.run(7);
        EXPECT_EQ(call.result, c.status) << describe(call);
        EXPECT_EQ(box.starts(), 1u);
        // The number file stays in place when the copy fails.
        EXPECT_EQ(box.number_bytes(), "7\n");
    }
}

// glibc's posix_spawn learns why an exec failed through the memory it shares
// with the child; qemu-user runs that child as a plain fork, so there every
// failed exec is a child exiting 127.
bool spawn_reports_exec_errors() {
    char program[] = "/nonexistent/program";
    char *argv[] = {program, nullptr};
    char *envp[] = {nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, envp) != 0) {
        return true;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return false;
}

TEST(UploadTest, ScpThatCannotRunGivesTheShellsStatus) {
    // What system() gave through the shell: 127 for no such program, 126 for
    // one that cannot be executed; -1 would claim no shell could be started.
    struct Case {
        const char *name;
        bool present; // else removed from PATH
        int status;
    };
    // The missing program comes first because the skip in the second row leaves the whole test; in
    // this order the first row has been checked by then. The expected values are 127 << 8, or
    // 32512, and 126 << 8, or 32256.
    const Case cases[] = {{"missing", false, 127 << 8}, {"not executable", true, 126 << 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox box;
        fs::remove(box.bin() + "/scp");
        if (c.present) {
            if (!spawn_reports_exec_errors()) {
                GTEST_SKIP() << "posix_spawn cannot tell a program that is not executable "
                                "from a missing one here (user-mode emulation runs the child "
                                "as a fork)";
            }
            // The stream is a temporary, closed at the end of the statement, so the content is on
            // file before the permissions change. With no execute bit at all, exec is refused even
            // to root.
            std::ofstream(box.bin() + "/scp") << "#!/bin/sh\nexit 0\n";
            fs::permissions(box.bin() + "/scp", fs::perms::owner_read | fs::perms::owner_write);
        }
        Upload call = box.run(7);
        EXPECT_EQ(call.result, c.status) << describe(call);
        EXPECT_EQ(box.number_bytes(), "7\n");
        EXPECT_EQ(call.process.err, "");
    }
}

// /dev/full can be opened for writing, but the data written to it is refused for lack of space.
// The call is expected to start scp all the same and return its status, 0 here, so a result of 0
// tells how the copy ended and not that the number was stored.
TEST(UploadTest, FailedWriteStillStartsTheCopy) {
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Sandbox box;
    fs::create_symlink("/dev/full", box.in_work(number_file));
    Upload call = box.run(7);
    EXPECT_EQ(call.result, 0) << describe(call);
    EXPECT_EQ(box.starts(), 1u);
}

TEST(UploadTest, TerminalSignalDuringTheCopyEndsScpNotTheCaller) {
    // As with system(): Ctrl-C or Ctrl-\ at the terminal, which signals the
    // whole process group, ends scp, and the caller lives on to see its status.
    // The probe runs in a process group of its own, so the stand-in scp plays
    // the terminal by signalling its group.
    struct Case {
        int sig;
        const char *name;
    };
    const Case cases[] = {{SIGINT, "INT"}, {SIGQUIT, "QUIT"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A process number of 0 makes kill signal every process in the sender's group, the probe
        // as well as the script. The probe has set both signals to their default action, so it
        // survives only if the function under test shields it during the copy.
        Sandbox box(std::string("kill -s ") + c.name + " 0");
        Upload call = box.run(7);
        ASSERT_EQ(call.process.signal, 0) << "the caller was ended by the signal";
        ASSERT_TRUE(call.result.has_value()) << describe(call);
        // The macros are needed because SIGQUIT may add the core dump bit to the status, which
        // makes it differ from the plain signal number.
        EXPECT_TRUE(WIFSIGNALED(*call.result)) << *call.result;
        EXPECT_EQ(WTERMSIG(*call.result), c.sig);
    }
}

// Pins the complete list of external symbols the object defines, so a helper that loses its
// internal linkage fails the test. The -C option demangles the names, which is why the expected
// entry shows the parameter type.
TEST(ServerObjectTest, ExportsOnlyTheUploadFunction) {
    auto nm = test::run_process({NM_PROGRAM, "-g", "--defined-only", "-C", SERVER_OBJECT});
    ASSERT_EQ(nm.exit_code, 0) << nm.err;
    std::vector<std::string> exported;
    for (const auto &line : test::lines_of(nm.out)) {
        // "address type name"
        exported.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
    }
    EXPECT_EQ(exported, std::vector<std::string>{"server_info_number(int)"}) << nm.out;
}

// Where a program is on our PATH, or empty.
std::string find_program(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    // An empty entry between colons stands for the current directory, as in the shell.
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Binds to port 0, which the zeroed address holds, so that the kernel picks a free port, and reads
// the choice back with getsockname. The socket is closed before returning, so the number is not
// reserved: another process may take it before sshd does, and PrivateSshd::start() then tries
// again. Returns -1 if any step fails.
int free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// An sshd of the test's own on a loopback port. Every login gets an
// in-process SFTP server that starts in `remote`: scp (OpenSSH 9.0 on) copies
// over SFTP, so the copy is real while the account's own home is never touched.
class PrivateSshd {
  public:
    PrivateSshd(std::string dir, std::string user, std::string remote)
        : dir_(std::move(dir)), user_(std::move(user)), remote_(std::move(remote)) {}
    ~PrivateSshd() { stop(); }
    // The object owns a running process; with a copy, two destructors would stop the same one.
    PrivateSshd(const PrivateSshd &) = delete;
    PrivateSshd &operator=(const PrivateSshd &) = delete;

    // Starts it and waits till it listens; false, with the reason, if not.
    // A port taken between our probe and sshd's bind means another try.
    bool start(std::string *why) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_loopback_port();
            if (port_ < 0) {
                *why = "no free loopback port";
                return false;
            }
            // The port is part of the configuration, so the file is written anew for each attempt.
            write_config();
            spawn();
            switch (wait_listening()) {
            case Outcome::listening:
                return true;
            case Outcome::port_taken:
                // wait_listening() has already reaped the process in this case, so stop() finds
                // nothing to end. After a failure by timeout sshd may still be running, and there
                // the same call really ends it.
                stop();
                continue;
            case Outcome::failed:
                stop();
                *why = "sshd did not start listening:\n" + log();
                return false;
            }
        }
        *why = "every port tried was taken:\n" + log();
        return false;
    }

    int port() const { return port_; }
    std::string log() const { return test::read_file(log_path()); }

  private:
    enum class Outcome { listening, port_taken, failed };

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string log_path() const { return path("sshd.log"); }

    // Everything sshd needs lies under dir_, so the machine's own sshd setup is not used. The
    // forced command starts each session in remote_, which is why a destination of ./info/ ends up
    // there. StrictModes is off so that the modes of the temporary directories cannot make sshd
    // reject the key. The tests look for certain messages in the log, so its level must not be
    // lowered without checking them.
    void write_config() const {
        test::write_file(path("sshd_config"), joined({
                                                  "ListenAddress 127.0.0.1",
                                                  "Port " + std::to_string(port_),
                                                  "HostKey " + path("host_key"),
                                                  "PidFile " + path("sshd.pid"),
                                                  "AuthorizedKeysFile " + path("authorized_keys"),
                                                  "AllowUsers " + user_,
                                                  "PermitRootLogin prohibit-password",
                                                  "PubkeyAuthentication yes",
                                                  "PasswordAuthentication no",
                                                  "KbdInteractiveAuthentication no",
                                                  "UsePAM no",
                                                  "StrictModes no",
                                                  "LogLevel VERBOSE",
                                                  "Subsystem sftp internal-sftp",
                                                  "ForceCommand internal-sftp -d " + remote_,
                                              }));
    }

    // Starts sshd in the foreground with -D, so pid_ is the server itself and can be waited for,
    // and with -e, so its messages go to the log file through stderr. If fork fails, pid_ is -1
    // and wait_listening() reports a failure without waiting.
    void spawn() {
        std::vector<std::string> args = {"/usr/sbin/sshd", "-D", "-e", "-f", path("sshd_config")};
        // The pointers refer to the strings in `args`, which must not change until exec. All of
        // this is built before the fork, so that the child has no memory to allocate.
        std::vector<char *> argv;
        for (auto &arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Truncating matters on a new attempt: messages of the previous sshd would otherwise be
        // taken for those of this one.
        int log_fd = open(log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            // However the test ends, sshd ends with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever arrive. A
            // changed parent process shows this, and the child gives up.
            if (getppid() != parent) {
                _exit(127);
            }
            dup2(null_fd, STDIN_FILENO);
            dup2(log_fd, STDOUT_FILENO);
            dup2(log_fd, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ > 0) {
            // Both sides set the group because either may run first after the fork. By the time
            // stop() signals the group, it exists whichever side was quicker.
            setpgid(pid_, pid_);
        }
        close(log_fd);
        close(null_fd);
    }

    // sshd logs this line right after listen(), so the port accepts from then on.
    Outcome wait_listening() {
        const std::string ready = "Server listening on 127.0.0.1 port " + std::to_string(port_);
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            std::string text = log();
            if (contains(text, ready)) {
                return Outcome::listening;
            }
            int status;
            // An exit before the ready line is final. Setting pid_ to -1 keeps stop() from
            // signalling a process number that is no longer ours. The log is read once more
            // because sshd may have written its reason after `text` was taken.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return contains(log(), "Address already in use") ? Outcome::port_taken
                                                                 : Outcome::failed;
            }
            std::this_thread::sleep_for(10ms);
        }
        return Outcome::failed;
    }

    // Can be called again without effect, since pid_ is -1 once the process has been reaped. It
    // asks with SIGTERM, polls for up to 5 seconds, then sends SIGKILL and waits without a limit,
    // so no child is left behind.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        pid_ = -1;
    }

    std::string dir_, user_, remote_;
    int port_ = -1;
    pid_t pid_ = -1;
};

// A real scp into the test's own sshd, as the account the test runs as.
// ssh reads ~/.ssh/config from the account's home in the password database,
// not from $HOME, so the scp first on PATH is the real one with -F pointing
// at the test's client settings; the arguments from the module pass untouched.
class RealCopyTest : public ::testing::Test {
  protected:
    // Serves as the host setting and as the Host entry in the client configuration, where it is
    // mapped to the loopback address and sshd's port. This is how the copy reaches an unusual port
    // although the setting itself accepts none.
    static constexpr const char *alias = "robot-upload-test";

    // The order matters: the keys and authorized_keys must exist before sshd starts, and the
    // client configuration comes after, because only then is the port known. A skip or a failed
    // ASSERT in here keeps the test body from running, so the bodies can use sshd_ without
    // checking it.
    void SetUp() override {
        const std::string sshd = "/usr/sbin/sshd";
        scp_ = find_program("scp");
        const std::string keygen = find_program("ssh-keygen");
        if (access(sshd.c_str(), X_OK) != 0 || scp_.empty() || keygen.empty()) {
            GTEST_SKIP() << "needs " << sshd << ", scp and ssh-keygen (openssh-server)";
        }
        // internal-sftp splits its arguments at blanks and expands %.
        if (dir_.path().find_first_of(" \t%") != std::string::npos) {
            GTEST_SKIP() << "temporary directory " << dir_.path() << " has blanks or %";
        }
        // getpwuid returns storage that later calls may overwrite, so the name is copied at once.
        const passwd *account = getpwuid(geteuid());
        ASSERT_NE(account, nullptr);
        user_ = account->pw_name;
        // sshd running as root insists on its privilege separation directory.
        if (geteuid() == 0 && mkdir("/run/sshd", 0755) != 0) {
            ASSERT_EQ(errno, EEXIST) << "cannot create /run/sshd";
        }
        for (const char *key : {"host_key", "client_key"}) {
            test::ProcessOptions limit;
            limit.timeout = 30s;
            auto made = test::run_process(
                {keygen, "-q", "-t", "ed25519", "-N", "", "-C", alias, "-f", dir_.file(key)},
                limit);
            ASSERT_EQ(made.exit_code, 0) << made.err;
        }
        test::write_file(dir_.file("authorized_keys"),
                         test::read_file(dir_.file("client_key.pub")));
        fs::create_directory(remote());
        fs::create_directory(work());
        fs::create_directory(dir_.file("bin"));

        sshd_ = std::make_unique<PrivateSshd>(dir_.path(), user_, remote());
        std::string why;
        ASSERT_TRUE(sshd_->start(&why)) << why;

        test::write_file(dir_.file("ssh_config"), joined({
                                                      std::string("Host ") + alias,
                                                      "    HostName 127.0.0.1",
                                                      "    Port " + std::to_string(sshd_->port()),
                                                      "    IdentityFile " + dir_.file("client_key"),
                                                      "    IdentitiesOnly yes",
                                                      "    IdentityAgent none",
                                                      "    StrictHostKeyChecking no",
                                                      "    UserKnownHostsFile /dev/null",
                                                      "    GlobalKnownHostsFile /dev/null",
                                                      "    BatchMode yes",
                                                      "    ConnectTimeout 10",
                                                      "    LogLevel ERROR",
                                                  }));
        // Adds -F in front and passes the module's own arguments on with "$@", unchanged and
        // unsplit. Because of exec the real scp takes the place of the shell, so its exit status
        // or signal is what the caller sees.
        write_script(dir_.file("bin/scp"), "#!/bin/sh\nexec " + sh_quoted(scp_) + " -F " +
                                               sh_quoted(dir_.file("ssh_config")) + " \"$@\"\n");
    }

    // The bin directory must come first on PATH so that the wrapper is found before the installed
    // scp. The agent's variable is removed so that keys of the person running the tests play no
    // part.
    Upload copy(int number, const std::string &user) const {
        return upload(number, work(),
                      {{"PATH", dir_.file("bin") + ":/usr/bin:/bin"},
                       {"ROBOT_UPLOAD_USER", user},
                       {"ROBOT_UPLOAD_HOST", alias}},
                      {"SSH_AUTH_SOCK"});
    }

    std::string remote() const { return dir_.file("remote"); }
    std::string work() const { return dir_.file("work"); }
    std::string arrived() const { return remote() + "/info/" + number_file; }
    bool account_locked() const {
        return contains(sshd_->log(), "not allowed because account is locked");
    }
    // Adds sshd's log to the probe's output, since the reason for a refused login is often found
    // only on the server's side.
    std::string why(const Upload &call) const {
        return describe(call) + "sshd log:\n" + sshd_->log();
    }

    test::TempDir dir_;
    std::string scp_, user_;
    // Declared after dir_, so sshd is stopped before its files go.
    std::unique_ptr<PrivateSshd> sshd_;
};

TEST_F(RealCopyTest, CopiesTheNumberIntoInfoOfTheAccount) {
    fs::create_directory(remote() + "/info");
    Upload call = copy(42, user_);
    // Whether the account is locked shows only in sshd's log after a login was tried, so this
    // check has to follow the copy and precede the one on the result.
    if (account_locked()) {
        GTEST_SKIP() << "sshd without PAM refuses a locked account (" << user_ << ")";
    }
    ASSERT_EQ(call.result, 0) << why(call);
    EXPECT_EQ(test::read_file(arrived()), "42\n");
    EXPECT_EQ(test::read_file(work() + "/" + number_file), "42\n");
}

TEST_F(RealCopyTest, RefusedOrMisdirectedCopyShowsInTheStatus) {
    struct Case {
        const char *label;
        std::string user;
        bool info_exists;
        std::string evidence; // in sshd's log: the copy failed for the row's reason
    };
    // Both rows share one sshd and one remote directory, and their order counts: the second
    // creates info, which has to be missing for the first. The first row is a login that works and
    // a copy that does not; the second never gets past the login.
    const Case cases[] = {
        {"no ./info/ on the host", user_, false, "Accepted publickey for " + user_},
        {"account the host refuses", "robot-upload-stranger", true,
         "Invalid user robot-upload-stranger"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        if (c.info_exists) {
            fs::create_directories(remote() + "/info");
        }
        Upload call = copy(5, c.user);
        if (account_locked()) {
            GTEST_SKIP() << "sshd without PAM refuses a locked account (" << user_ << ")";
        }
        ASSERT_TRUE(call.result.has_value()) << why(call);
        // Any non-zero exit code will do, as the exact number is scp's affair. The evidence from
        // the log shows that the row failed at the intended point and not, for instance, because
        // no connection was made.
        EXPECT_TRUE(WIFEXITED(*call.result) && WEXITSTATUS(*call.result) != 0) << why(call);
        EXPECT_TRUE(contains(sshd_->log(), c.evidence)) << why(call);
        EXPECT_FALSE(fs::exists(arrived()));
        EXPECT_EQ(test::read_file(work() + "/" + number_file), "5\n");
    }
}

} // namespace
