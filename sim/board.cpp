/*
 * Plays the robot's controller board behind a pseudo-terminal, whose slave side the program opens
 * as its serial port. start() prepares the descriptors and launches a thread; its loop, run(),
 * collects bytes into frames, applies them to the World and writes the answers back, while stop()
 * wakes and joins it before closing anything. A byte passes through take(), handle(), reply(),
 * write_reply() and write_master(), with late answers waiting in pending_ in between. Configured
 * faults bend this path on purpose. port_mutex_ covers the port calls made from other threads, and
 * frames_mutex_ the list of received frames.
 */
#include "sim/board.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

constexpr std::uint8_t start_bit = 0x80;
constexpr std::size_t frame_size = 7;
// Three 16-bit fields make 48 bits, while seven bytes of seven bits hold 49, which leaves the one
// spare bit.
constexpr int payload_bits = 48;
constexpr int field_bits = 16;
constexpr int group_bits = 7;
// After the robot's 50 ms query pause, so the reply is found only by a later read.
constexpr double late_reply_s = 0.080;
// Noise on the line: bit 7 clear, so a frame hunt must skip them.
constexpr std::uint8_t stray_bytes[] = {0x13, 0x2A, 0x05};
constexpr int duty_top = 255;
constexpr int duty_per_speed = 10;
constexpr auto send_raw_limit = std::chrono::seconds(1);

// These codes must match the CMD_ values in robot/request.cpp, since both ends share nothing but
// the wire.
constexpr int code_stop = 1;
constexpr int code_straight = 2;
constexpr int code_rotate = 3;
constexpr int code_linetrace = 4;
constexpr int code_run_state = 10;
constexpr int code_distance = 11;
constexpr int code_battery = 12;
constexpr int code_pwm = 13;
constexpr int code_pwm_sub = 14;

using Bytes = std::array<std::uint8_t, frame_size>;

// Payload bit i (0 = most significant) sits in byte i / 7, at bit 6 - i % 7:
// seven bits per byte below the start bit, the last byte's bit 0 left spare.
int byte_of(int bit) {
    // Payload bit 16, the top bit of val1, lands in byte 16 / 7 = 2 at position 6 - 16 % 7 = 4.
    return bit / group_bits;
}
int position_of(int bit) {
    return group_bits - 1 - bit % group_bits;
}

// Shifts the 48 payload bits into three words, most significant first. The start bit and the spare
// bit never enter, because positions run from 6 down to 0 and the loop ends one bit short of the
// last byte's end.
std::array<int, 3> decode(const Bytes &frame) {
    std::array<unsigned, 3> words{};
    for (int bit = 0; bit < payload_bits; ++bit) {
        unsigned one = (frame[byte_of(bit)] >> position_of(bit)) & 1u;
        words[bit / field_bits] = (words[bit / field_bits] << 1) | one;
    }
    std::array<int, 3> fields{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        // Undoes two's complement: the word 0xFFEC is 65516, and 65516 - 65536 gives -20.
        fields[i] =
            words[i] >= 0x8000u ? static_cast<int>(words[i]) - 0x10000 : static_cast<int>(words[i]);
    }
    return fields;
}

// The inverse of decode(). Fields are cut to 16 bits, so -1 becomes 0xFFFF. The record 2, 20, 20
// becomes 80 00 40 01 20 00 28: the 2 shows as 0x40 in the third byte because its set bit is
// payload bit 14.
Bytes encode(int cmd, int val1, int val2) {
    const unsigned words[3] = {static_cast<unsigned>(cmd) & 0xFFFFu,
                               static_cast<unsigned>(val1) & 0xFFFFu,
                               static_cast<unsigned>(val2) & 0xFFFFu};
    Bytes frame{};
    for (int bit = 0; bit < payload_bits; ++bit) {
        unsigned one = (words[bit / field_bits] >> (field_bits - 1 - bit % field_bits)) & 1u;
        frame[byte_of(bit)] |= static_cast<std::uint8_t>(one << position_of(bit));
    }
    frame[0] |= start_bit;
    return frame;
}

std::string hex(const std::uint8_t *bytes, std::size_t count) {
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += digits;
    }
    return text;
}

// Rounds to the nearest whole number, then holds it within a signed field: 57.6 becomes 58 and
// 40000 becomes 32767 instead of wrapping to a negative value.
int clamp16(double value) {
    return static_cast<int>(std::clamp(std::lround(value), -32768L, 32767L));
}

// A run state is reported with the code of the command that starts that motion; standing still is
// reported as the stop code.
int run_mode_code(Motion motion) {
    switch (motion) {
    case Motion::straight:
        return code_straight;
    case Motion::rotate:
        return code_rotate;
    case Motion::none:
        break;
    }
    return code_stop;
}

// The -1 left behind marks the descriptor as closed, so a repeated call does nothing and the
// checks for master_ < 0 work.
void close_fd(int &fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

} // namespace

Board::Board(World &world, Trace &trace) : world_(world), trace_(trace) {}

Board::~Board() {
    // The thread has to be joined before its std::thread member is destroyed, or the process would
    // be terminated.
    stop();
}

void Board::start() {
    // A thread whose loop has ended by itself is still joinable, so stop() must come before
    // another start() in that case too.
    if (thread_.joinable()) {
        throw std::logic_error("the board is already running");
    }
    auto fail = [this](const std::string &what) {
        // Saved first, because the closes below may change errno before the message is built.
        int error = errno;
        close_fd(slave_);
        close_fd(master_);
        close_fd(wake_);
        close_fd(opens_);
        throw std::runtime_error("board: " + what + ": " + std::strerror(error));
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0) {
        fail("no pseudo-terminal");
    }
    char name[128];
    // The slave side can be opened only after the grant and the unlock.
    if (grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
        fail("cannot unlock the pseudo-terminal");
    }
    path_ = name;
    // Held for the board's life: the program's close then never hangs up the
    // master, and the raw settings stay between two opens.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        fail("cannot open " + path_);
    }
    termios settings{};
    if (tcgetattr(slave_, &settings) != 0) {
        fail("cannot read the settings of " + path_);
    }
    // Without raw mode the terminal layer would treat some frame bytes as line ends or control
    // characters, and its echo would send the board's own replies back to it as input.
    cfmakeraw(&settings);
    settings.c_lflag &= ~(ECHO | ECHONL);
    if (tcsetattr(slave_, TCSANOW, &settings) != 0) {
        fail("cannot set " + path_ + " raw");
    }
    // A full input queue on the program's side must not stall the board.
    int flags = fcntl(master_, F_GETFL);
    if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
        fail("cannot make the master non-blocking");
    }
    // Lets stop() end a poll that has no timeout.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) {
        fail("no eventfd");
    }
    // Watched after our own open, so that only the program's opens reset the board.
    opens_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (opens_ < 0 || inotify_add_watch(opens_, name, IN_OPEN) < 0) {
        fail("cannot watch " + path_ + " for opens");
    }
    // The moment from which port_closes_after_s is counted.
    started_t_ = trace_.now();
    stopping_ = false;
    trace_.event("port_open", {{"device", path_}});
    // Started last, since run() uses the descriptors and started_t_ from its first pass.
    thread_ = std::thread([this] { run(); });
}

std::string Board::device_path() const {
    return path_;
}

// The flag is set before the wake-up, so the woken loop sees it. The descriptors are closed only
// after the join, because run() uses them without the lock. A second call finds no thread and
// nothing left to close.
void Board::stop() {
    if (thread_.joinable()) {
        stopping_ = true;
        std::uint64_t one = 1;
        if (::write(wake_, &one, sizeof one) < 0) {
            trace_.error("board",
                         std::string("cannot wake the board thread: ") + std::strerror(errno));
        }
        thread_.join();
    }
    std::lock_guard<std::mutex> lock(port_mutex_);
    close_fd(master_);
    close_fd(slave_);
    close_fd(wake_);
    close_fd(opens_);
}

std::vector<std::string> Board::frames() const {
    // handle() holds this lock while it works, so a call made meanwhile waits until that frame has
    // been dealt with.
    std::lock_guard<std::mutex> lock(frames_mutex_);
    return frames_;
}

// Puts bytes on the line as they are, outside framing and fault settings, and waits until they
// have reached the program's input queue. The lock is held throughout, so no reply can slip in
// between and disturb the count. With the port closed it does nothing.
void Board::send_raw(const std::vector<std::uint8_t> &bytes) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    if (master_ < 0) {
        return;
    }
    int before = buffered_locked();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t written = ::write(master_, bytes.data() + sent, bytes.size() - sent);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // The master is non-blocking, so a full queue fails at once. Bytes written before that
        // stay in the queue; the rest is given up.
        if (written <= 0) {
            trace_.error("board", "raw bytes not taken by the port: " +
                                      std::to_string(bytes.size() - sent) + " dropped");
            return;
        }
        sent += static_cast<std::size_t>(written);
    }
    trace_.event("raw_out", {{"hex", hex(bytes.data(), bytes.size())}});
    // The kernel hands master writes to the slave a moment later.
    auto deadline = std::chrono::steady_clock::now() + send_raw_limit;
    // If the program reads during the wait, the count may never reach the target; the deadline
    // then ends the loop.
    while (buffered_locked() < before + static_cast<int>(sent) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

int Board::buffered() const {
    std::lock_guard<std::mutex> lock(port_mutex_);
    return buffered_locked();
}

// The caller must hold port_mutex_. The count is taken on the slave side, so it covers what the
// program has yet to read; a closed port counts as 0.
int Board::buffered_locked() const {
    int count = 0;
    if (slave_ < 0 || ioctl(slave_, FIONREAD, &count) != 0) {
        return 0;
    }
    return count;
}

bool Board::port_open() const {
    std::lock_guard<std::mutex> lock(port_mutex_);
    return master_ >= 0;
}

// The board thread's loop. Each pass finds the nearest deadline, sleeps until then or until a
// descriptor stirs, and then handles opens, input, due replies, the end of a reset and the timed
// port close, in that order.
void Board::run() {
    const WorldConfig &config = world_.config();
    std::uint8_t chunk[256];
    while (!stopping_) {
        double now = trace_.now();
        // Infinity stands for nothing due; the timeout then stays -1 and poll waits for a
        // descriptor alone.
        double next_t = std::numeric_limits<double>::infinity();
        for (const auto &pending : pending_) {
            next_t = std::min(next_t, pending.due_t);
        }
        if (master_ >= 0 && config.port_closes_after_s) {
            next_t = std::min(next_t, started_t_ + *config.port_closes_after_s);
        }
        if (boot_due_) {
            next_t = std::min(next_t, deaf_until_t_);
        }
        int timeout_ms = -1;
        if (std::isfinite(next_t)) {
            // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin
            // until the deadline. A deadline already past gives 0.
            timeout_ms = static_cast<int>(std::ceil(std::max(0.0, next_t - now) * 1000));
        }
        pollfd fds[3] = {{wake_, POLLIN, 0}, {opens_, POLLIN, 0}, {master_, POLLIN, 0}};
        // The master is last in the array so that a closed port can be left out by count; the
        // thread still has to hear stop().
        int ready = poll(fds, master_ >= 0 ? 3 : 2, timeout_ms);
        // An interrupted poll carries on with the pass: the ready > 0 tests skip the descriptors,
        // and the timed work is still checked.
        if (ready < 0 && errno != EINTR) {
            trace_.error("board", std::string("poll failed: ") + std::strerror(errno));
            return;
        }
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            std::uint64_t count;
            // The first read sets the counter back to zero and the next one fails, as the
            // descriptor is non-blocking, which ends the loop.
            while (::read(wake_, &count, sizeof count) > 0) {
            }
        }
        // Opens first: the program opens the port before it writes to it.
        watch_opens();
        // Tests for any event, not just input, so that an error or hang-up also reaches the read
        // and is found there.
        if (ready > 0 && master_ >= 0 && fds[2].revents != 0) {
            ssize_t got = ::read(master_, chunk, sizeof chunk);
            // Bytes that arrive during a reset are traced and lost; they do not reach take().
            if (got > 0 && trace_.now() < deaf_until_t_) {
                trace_.event("ignored", {{"hex", hex(chunk, static_cast<std::size_t>(got))},
                                         {"reason", "resetting"}});
            } else if (got > 0) {
                for (ssize_t i = 0; i < got; ++i) {
                    take(chunk[i]);
                }
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Reached on end of file or a real error; an empty queue or an interrupted read
                // just waits for the next pass.
                trace_.error("board", "the port failed; closing it");
                close_port();
            }
        }
        // Read again, because poll may have slept since the pass began.
        now = trace_.now();
        // The stable partition moves due replies to the front without changing their order, so
        // answers leave in the order they were queued.
        auto due = std::stable_partition(pending_.begin(), pending_.end(),
                                         [now](const Pending &p) { return p.due_t <= now; });
        std::vector<Pending> ready_replies(pending_.begin(), due);
        pending_.erase(pending_.begin(), due);
        for (const auto &pending : ready_replies) {
            write_reply(pending.frame, pending.record);
        }
        // The boot bytes go out once per reset, when the deaf time is over.
        if (boot_due_ && now >= deaf_until_t_) {
            boot_due_ = false;
            std::vector<std::uint8_t> boot(config.boot_bytes.begin(), config.boot_bytes.end());
            trace_.event("board_ready", {{"boot_bytes", hex(boot.data(), boot.size())}});
            write_master(boot.data(), boot.size());
        }
        // close_port() makes master_ negative, so this happens once and the expired deadline no
        // longer shortens the poll.
        if (master_ >= 0 && config.port_closes_after_s &&
            now >= started_t_ + *config.port_closes_after_s) {
            close_port();
        }
    }
}

// Drains all queued events first, so several opens found together cause one reset. Once the port
// is closed, opens have no effect.
void Board::watch_opens() {
    // The buffer is read through inotify_event pointers and needs that type's alignment.
    alignas(inotify_event) char events[4096];
    bool opened = false;
    ssize_t got;
    while ((got = ::read(opens_, events, sizeof events)) > 0) {
        for (char *at = events; at < events + got;) {
            auto *event = reinterpret_cast<inotify_event *>(at);
            opened = opened || (event->mask & IN_OPEN) != 0;
            // Events vary in length: a fixed header followed by len bytes of name.
            at += sizeof(inotify_event) + event->len;
        }
    }
    if (opened && master_ >= 0) {
        reset();
    }
}

// Forgets the motion, the half-read frame and the replies not yet sent, then makes the board deaf
// for the configured time: 1500 ms gives 1.5 s from now. Another open within that time starts it
// afresh. A setting of 0 or less turns resets off.
void Board::reset() {
    int reset_ms = world_.config().reset_on_open_ms;
    if (reset_ms <= 0) {
        return;
    }
    world_.stop();
    pending_.clear();
    have_ = 0;
    commanded_ = Motion::none;
    busy_left_ = 0;
    speed_ = 0;
    amount_ = 0;
    deaf_until_t_ = trace_.now() + reset_ms / 1000.0;
    boot_due_ = true;
    trace_.event("board_reset", {{"deaf_s", reset_ms / 1000.0}});
}

// Builds frames one byte at a time. have_ is 0 while looking for a start byte and otherwise counts
// the bytes held, at most six between calls. A start byte begins a new frame even in the middle of
// another, so the board regains step after a lost byte.
void Board::take(std::uint8_t byte) {
    if ((byte & start_bit) != 0) {
        if (have_ > 0) {
            trace_.error("board", "frame cut short after " + std::to_string(have_) + " bytes (" +
                                      hex(partial_.data(), have_) +
                                      ") by a new start byte; dropped");
        }
        partial_[0] = byte;
        have_ = 1;
        return;
    }
    if (have_ == 0) {
        trace_.error("board", "stray byte " + hex(&byte, 1) + " outside a frame; dropped");
        return;
    }
    partial_[have_++] = byte;
    if (have_ == frame_size) {
        have_ = 0;
        handle(partial_);
    }
}

// Records a complete frame, then carries it out. A reply sent from here takes port_mutex_ while
// frames_mutex_ is held, so code holding port_mutex_ must not ask for frames_mutex_, or the two
// threads could block each other.
void Board::handle(const Frame &frame) {
    std::array<int, 3> fields = decode(frame);
    Record in{fields[0], fields[1], fields[2]};
    std::string text = hex(frame.data(), frame.size());
    // Held until the frame has had its effect: whoever sees it listed, or
    // has read its reply and then asks for the list, finds both.
    std::lock_guard<std::mutex> listed(frames_mutex_);
    frames_.push_back(text);
    trace_.event("frame_in",
                 {{"hex", text}, {"cmd", in.cmd}, {"val1", in.val1}, {"val2", in.val2}});
    // decode() passes over this bit, so the frame is reported but still obeyed.
    if ((frame[6] & 1u) != 0) {
        trace_.error("board", "spare bit set in frame " + text);
    }

    const WorldConfig &config = world_.config();
    switch (in.cmd) {
    case code_stop:
        world_.stop();
        // commanded_ keeps the last motion, so under the never_stops fault it is still reported
        // after a stop.
        busy_left_ = 0;
        break;
    case code_straight:
        world_.straight(in.val1, in.val2);
        // The program's usual stop: it ends the busy count and, like code_stop, leaves commanded_
        // alone.
        if (in.val1 == 0 && in.val2 == 0) {
            busy_left_ = 0;
        } else {
            commanded_ = Motion::straight;
            // With busy_polls at 3, the next three run-state queries report this motion and the
            // fourth reports a stop, whatever the World is doing. Without the setting this count
            // is not consulted.
            busy_left_ = config.busy_polls.value_or(0);
        }
        speed_ = in.val1;
        amount_ = in.val2;
        break;
    case code_rotate:
        world_.rotate(in.val1, in.val2);
        commanded_ = Motion::rotate;
        busy_left_ = config.busy_polls.value_or(0);
        speed_ = in.val1;
        amount_ = in.val2;
        break;
    case code_linetrace:
        // Traced only: no motion starts and no reply is sent.
        trace_.event("linetrace", {{"val1", in.val1}, {"val2", in.val2}});
        break;
    case code_run_state:
        answer_run_state();
        break;
    case code_distance: {
        auto left = world_.echo_cm(Side::left);
        auto right = world_.echo_cm(Side::right);
        // Left goes in the first field and right in the second, as request_get_dist() expects; a
        // side without an echo is sent as -1.
        reply({left ? clamp16(*left) : -1, right ? clamp16(*right) : -1, 0});
        break;
    }
    case code_battery:
        // Sent as configured; request_get_batt() divides it by 100, so the setting is in
        // hundredths of a volt.
        reply({config.battery, 0, 0});
        break;
    case code_pwm:
        reply(pwm());
        break;
    case code_pwm_sub: {
        // The same two wheel duties as code_pwm, without the top value.
        Record duty = pwm();
        reply({duty.cmd, duty.val1, 0});
        break;
    }
    default:
        trace_.error("board", "unknown command code " + std::to_string(in.cmd) + " in frame " +
                                  text + "; no reply");
        break;
    }
}

// Picks the state from one of three sources: the last commanded motion under never_stops, the busy
// count when busy_polls is set, or else the World's actual motion.
void Board::answer_run_state() {
    const WorldConfig &config = world_.config();
    // reset() leaves this counter alone, so the query numbers in drop_replies run on across the
    // program's opens.
    long number = run_state_queries_++;
    int code;
    if (config.board_fault == "never_stops") {
        // Before the first motion command commanded_ is none, and even this fault then reports a
        // stop.
        code = run_mode_code(commanded_);
    } else if (config.busy_polls) {
        code = busy_left_ > 0 ? run_mode_code(commanded_) : code_stop;
        busy_left_ = std::max(0, busy_left_ - 1);
    } else {
        code = run_mode_code(world_.motion());
    }
    // Checked after the busy count was lowered, so a withheld answer uses up a busy poll as well.
    if (std::find(config.drop_replies.begin(), config.drop_replies.end(), number) !=
        config.drop_replies.end()) {
        trace_.event("reply_withheld", {{"reason", "drop_replies"}, {"query", number}});
        return;
    }
    reply({code, 0, 0});
}

// Works out signed wheel duties from the last speed and amount. Speed 20 gives 200, while speed 30
// would give 300 and is held at 255. The sign comes from the amount alone: rotating at speed 10 by
// 10 degrees gives -100, 100, and by -10 degrees 100, -100. When nothing moves, both are 0
// although the speed is still remembered.
Board::Record Board::pwm() const {
    int duty = std::min(duty_top, std::abs(speed_) * duty_per_speed);
    int ahead = amount_ < 0 ? -duty : duty;
    switch (world_.motion()) {
    case Motion::straight:
        return {ahead, ahead, duty_top};
    case Motion::rotate:
        // A positive amount turns to the left: the left wheel runs backwards.
        return {-ahead, ahead, duty_top};
    case Motion::none:
        break;
    }
    return {0, 0, duty_top};
}

// The silent fault ends here. Under late_reply the frame is built now and queued, so it carries
// the values of the moment of the question; run() takes its due time into account on the next
// pass.
void Board::reply(const Record &record) {
    const std::string &fault = world_.config().board_fault;
    if (fault == "silent") {
        trace_.event("reply_withheld", {{"reason", "silent"}});
        return;
    }
    Frame frame = encode(record.cmd, record.val1, record.val2);
    if (fault == "late_reply") {
        pending_.push_back({trace_.now() + late_reply_s, frame, record});
        return;
    }
    write_reply(frame, record);
}

void Board::write_reply(const Frame &frame, const Record &record) {
    std::vector<std::uint8_t> bytes;
    bool strays = world_.config().board_fault == "stray_bytes";
    if (strays) {
        bytes.assign(std::begin(stray_bytes), std::end(stray_bytes));
        trace_.event("stray_bytes", {{"hex", hex(stray_bytes, sizeof stray_bytes)}});
    }
    // Strays and frame go out in a single buffer, so the noise comes directly before the start
    // byte.
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    // Traced before the write, so that whoever has read the reply also finds
    // its events; a write that fails is traced as an error after them.
    trace_.event("frame_out", {{"hex", hex(frame.data(), frame.size())},
                               {"cmd", record.cmd},
                               {"val1", record.val1},
                               {"val2", record.val2}});
    write_master(bytes.data(), bytes.size());
}

// Holds the lock for the whole buffer, so bytes from send_raw() cannot land inside a frame. False
// means the port was closed or the tail was dropped; the bytes already written stay with the
// program, which may then see a cut frame.
bool Board::write_master(const std::uint8_t *bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(port_mutex_);
    if (master_ < 0) {
        return false;
    }
    std::size_t sent = 0;
    while (sent < count) {
        ssize_t written = ::write(master_, bytes + sent, count - sent);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            trace_.error("board", "the program's input queue is full: " +
                                      std::to_string(count - sent) + " bytes dropped");
            return false;
        }
        sent += static_cast<std::size_t>(written);
    }
    return true;
}

// Hangs up the line on the program's side. wake_ and opens_ stay open, because the thread lives on
// until stop(). Clearing pending_ keeps late replies from being traced as sent on a closed port.
void Board::close_port() {
    pending_.clear();
    have_ = 0;
    // Traced under the lock, so that whoever sees the port closed also finds
    // the event.
    std::lock_guard<std::mutex> lock(port_mutex_);
    close_fd(master_);
    close_fd(slave_);
    trace_.event("port_closed", {{"device", path_}});
}

} // namespace sim
