// The wiringPi-named device layer: its simulator backend against a live
// device server, and its kernel backend on a machine without the devices.
#include "tests/sensors/device_sim.h"
#include "wiringPi.h"
#include "wiringPiI2C.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Looks for the node only, not for the right to open it, so a device this user may not use still
// counts as present.
bool exists(const char *path) {
    return access(path, F_OK) == 0;
}

// The gpio events the simulator saw, as (op, pin, value).
std::vector<std::tuple<std::string, int, int>> pin_accesses(test::DeviceSim &sim) {
    std::vector<std::tuple<std::string, int, int>> accesses;
    for (const auto &event : sim.trace().events("gpio")) {
        accesses.emplace_back(event["op"], event["pin"], event["value"]);
    }
    return accesses;
}

// Pin 7 carries the left switch. With the pull-up on, an open switch leaves the pin HIGH and a
// closed one pulls it LOW. The trace then has to hold exactly the three calls in order, with INPUT
// as 0 and PUD_UP as 2.
TEST(DeviceLayerGpio, SimulatorAnswersEveryPinCall) {
    struct Case {
        const char *name;
        std::string left_mode;
        int expected; // digitalRead(7)
    };
    const Case cases[] = {{"open", "open", HIGH}, {"closed", "closed", LOW}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim::WorldConfig config = test::quiet_world();
        config.left_switch.mode = c.left_mode;
        // The simulator is built before ROBOT_SIM points at its socket and, by reverse
        // destruction, outlives that setting. A new pair is made for each case, so the set-up
        // below has to connect to the new socket.
        test::DeviceSim sim(config);
        test::ScopedEnv env("ROBOT_SIM", sim.socket());
        ASSERT_EQ(0, wiringPiSetupGpio());
        pinMode(7, INPUT);
        pullUpDnControl(7, PUD_UP);
        EXPECT_EQ(c.expected, digitalRead(7));
        using Access = std::tuple<std::string, int, int>;
        EXPECT_EQ((std::vector<Access>{{"mode", 7, 0}, {"pull", 7, 2}, {"read", 7, c.expected}}),
                  pin_accesses(sim));
        EXPECT_TRUE(sim.trace().events("error").empty());
        // One open for three pin calls: they share the connection made by the set-up.
        EXPECT_EQ(1u, sim.trace().events("gpio_open").size());
    }
}

TEST(DeviceLayerGpio, PullConstantsReachTheSimulatorAsWiringPiDefinesThem) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    ASSERT_EQ(0, wiringPiSetupGpio());
    pinMode(17, INPUT);
    const struct {
        int pud;
        int value; // as traced
        int read;  // pin 17 has no switch: it follows its pull
    } cases[] = {{PUD_UP, 2, 1}, {PUD_DOWN, 1, 0}, {PUD_UP, 2, 1}};
    // The trace grows over the rounds, so the pull just made is found from the end: the read is
    // last and the pull second to last. After the first round it holds mode, pull, read, and
    // end()[-2] is the pull. Returning to PUD_UP in the last row shows that a pull can be changed
    // back.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pud);
        pullUpDnControl(17, c.pud);
        EXPECT_EQ(c.read, digitalRead(17));
        auto accesses = pin_accesses(sim);
        ASSERT_GE(accesses.size(), 2u);
        EXPECT_EQ(std::make_tuple(std::string("pull"), 17, c.value), accesses.end()[-2]);
    }
}

TEST(DeviceLayerGpio, PinReadWithoutItsPullUpFloatsInTheSimulator) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    ASSERT_EQ(0, wiringPiSetupGpio());
    pinMode(4, INPUT);
    // A floating pin may read either way, so the value is only checked to be a valid level. What
    // counts is the single traced error that names the missing pull-up.
    int value = digitalRead(4);
    EXPECT_TRUE(value == 0 || value == 1) << value;
    auto errors = sim.trace().events("error");
    ASSERT_EQ(1u, errors.size());
    EXPECT_NE(std::string::npos, errors[0]["what"].get<std::string>().find("pull-up"));
}

TEST(DeviceLayerGpio, SecondSetUpStartsAfreshLikeANewProcess) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    ASSERT_EQ(0, wiringPiSetupGpio());
    pinMode(4, INPUT);
    pullUpDnControl(4, PUD_UP);
    ASSERT_EQ(1, digitalRead(4));
    ASSERT_EQ(0, wiringPiSetupGpio());
    digitalRead(4);
    // Both lists come from one snapshot, so their "i" positions can be compared. The first
    // connection has to close before the second opens, as the order below demands.
    auto events = sim.trace().events();
    auto opens = test::indexed(events, "gpio_open");
    auto closes = test::indexed(events, "gpio_close");
    ASSERT_EQ(2u, opens.size());
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(opens[0]["conn"], closes[0]["conn"]);
    EXPECT_LT(closes[0]["i"], opens[1]["i"]);
    // The pins went back with the first connection.
    EXPECT_EQ(1u, sim.trace().events("error").size());
}

// One ranging through the device layer: the raw result from registers 2 and 3.
int raw_ranging(int fd) {
    // Writing 0x51 to register 0 starts a ranging. The ranger refuses writes while it is busy, so
    // the result is fetched after a 50 ms pause. It is split over two registers, high byte in 2
    // and low byte in 3: bytes 0 and 65 give 0 * 256 + 65 = 65.
    if (wiringPiI2CWriteReg8(fd, 0, 0x51) != 0) {
        return -1;
    }
    std::this_thread::sleep_for(50ms);
    int low = wiringPiI2CReadReg8(fd, 3);
    int high = wiringPiI2CReadReg8(fd, 2);
    return high * 256 + low;
}

TEST(DeviceLayerI2c, SimulatorAnswersEachRangerOnItsOwnDescriptor) {
    sim::WorldConfig config = test::quiet_world();
    config.heading_deg = 10; // left ranger 81 cm from the wall, right one 79 cm
    config.distance_cm = 80;
    test::DeviceSim sim(config);
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    int left = wiringPiI2CSetup(0x75);
    int right = wiringPiI2CSetup(0x76);
    ASSERT_GE(left, 0);
    ASSERT_GE(right, 0);
    EXPECT_NE(left, right);
    // The raw result lies 16 below the distance in cm: 81 gives 65 on the left and 79 gives 63 on
    // the right. Turning the robot by 10 degrees makes the two differ, so swapped descriptors
    // would show.
    const struct {
        const char *name;
        int fd;
        int raw;
    } cases[] = {{"left", left, 81 - 16}, {"right", right, 79 - 16}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(6, wiringPiI2CReadReg8(c.fd, 0));
        EXPECT_EQ(c.raw, raw_ranging(c.fd));
    }
    auto opens = sim.trace().events("i2c_open");
    ASSERT_EQ(2u, opens.size());
    EXPECT_EQ(0x75, opens[0]["addr"]);
    EXPECT_EQ(0x76, opens[1]["addr"]);
    EXPECT_TRUE(sim.trace().events("error").empty());
    close(left);
    close(right);
}

// Register and value are cut to their low 8 bits: 0x100 becomes register 0, which answers 6, and
// 0x151 becomes 0x51. The traced ranging shows that the cut value still worked as the command.
TEST(DeviceLayerI2c, RegisterAndDataTravelAsBytes) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    int fd = wiringPiI2CSetup(0x75);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(6, wiringPiI2CReadReg8(fd, 0x100));
    EXPECT_EQ(0, wiringPiI2CWriteReg8(fd, 0x100, 0x151));
    // Entry 0 is the read and entry 1 the write.
    auto accesses = sim.trace().events("i2c");
    ASSERT_EQ(2u, accesses.size());
    EXPECT_EQ(0, accesses[1]["reg"]);
    EXPECT_EQ(0x51, accesses[1]["value"]);
    EXPECT_EQ(1u, sim.trace().events("ranging").size());
    close(fd);
}

TEST(DeviceLayerI2c, SetUpDoesNotProbeLikeTheKernel) {
    sim::WorldConfig config = test::quiet_world();
    config.left.fault = "absent";
    test::DeviceSim sim(config);
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    // Any 7-bit address opens; only a transfer finds out nobody is there.
    int fd = wiringPiI2CSetup(0x75);
    // Two ways of having nobody there: a ranger configured as absent, and an address that belongs
    // to no ranger.
    int nobody = wiringPiI2CSetup(0x10);
    ASSERT_GE(fd, 0);
    ASSERT_GE(nobody, 0);
    EXPECT_EQ(-1, wiringPiI2CReadReg8(fd, 0));
    EXPECT_EQ(-1, wiringPiI2CWriteReg8(fd, 0, 0x51));
    EXPECT_EQ(-1, wiringPiI2CReadReg8(nobody, 0));
    close(fd);
    close(nobody);
}

TEST(DeviceLayerI2c, WriteTheRangerRefusesGivesMinusOne) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    int fd = wiringPiI2CSetup(0x76);
    ASSERT_GE(fd, 0);
    // Accepted, and it makes the ranger busy. The second write follows without the pause
    // raw_ranging makes, so it arrives during the ranging.
    ASSERT_EQ(0, wiringPiI2CWriteReg8(fd, 0, 0x51));
    // Deaf while ranging.
    EXPECT_EQ(-1, wiringPiI2CWriteReg8(fd, 0, 0x51));
    close(fd);
}

TEST(DeviceLayerI2c, ClosingTheDescriptorClosesTheSimulatorsConnection) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    int fd = wiringPiI2CSetup(0x75);
    ASSERT_GE(fd, 0);
    close(fd);
    // A plain close() is all the caller does. The server notices the end of the connection in its
    // own time, so the event is waited for rather than expected at once.
    EXPECT_TRUE(sim.wait_for(
        [](const nlohmann::json &e) { return e["ev"] == "i2c_close" && e["addr"] == 0x75; }));
}

TEST(DeviceLayer, DeadSimulatorSocketFailsWhereWiringPiWould) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.dead_socket());
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, wiringPiSetupGpio());
    EXPECT_EQ(-1, wiringPiI2CSetup(0x75));
    // Calls after a failed set-up touch nothing and do not crash.
    pinMode(4, INPUT);
    pullUpDnControl(4, PUD_UP);
    // After a failed set-up a pin reads LOW, not -1. The -1 is what a connection lost later gives,
    // as SimulatorGoneMidRunGivesMinusOneFromThenOn checks.
    EXPECT_EQ(LOW, digitalRead(4));
    EXPECT_EQ(-1, wiringPiI2CReadReg8(-1, 0));
    EXPECT_EQ(-1, wiringPiI2CWriteReg8(-1, 0, 0x51));
    // The message has to name both the socket and the variable, so a user can tell which setting
    // led there.
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find(sim.dead_socket())) << err;
    EXPECT_NE(std::string::npos, err.find("ROBOT_SIM")) << err;
}

TEST(DeviceLayer, SimulatorThatNeverAnswersGivesMinusOne) {
    test::TempDir dir;
    std::string path = dir.file("silent.sock");
    // Nothing accepts on this socket. The kernel still completes a connect while the backlog of 4
    // has room, so both set-ups get through to waiting for an answer and have to give up by
    // themselves.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 4));
    test::ScopedEnv env("ROBOT_SIM", path);
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, wiringPiSetupGpio());
    EXPECT_EQ(-1, wiringPiI2CSetup(0x75));
    // The text is not checked; the call ends the capture and gives stderr back.
    testing::internal::GetCapturedStderr();
    close(listener);
}

TEST(DeviceLayer, SimulatorGoneMidRunGivesMinusOneFromThenOn) {
    test::DeviceSim sim;
    test::ScopedEnv env("ROBOT_SIM", sim.socket());
    ASSERT_EQ(0, wiringPiSetupGpio());
    pinMode(4, INPUT);
    pullUpDnControl(4, PUD_UP);
    int fd = wiringPiI2CSetup(0x75);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(6, wiringPiI2CReadReg8(fd, 0));
    sim.stop();
    // The first round meets the broken connection and the second starts with it already known to
    // be broken. Both have to fail alike.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(-1, digitalRead(4));
        EXPECT_EQ(-1, wiringPiI2CReadReg8(fd, 0));
        EXPECT_EQ(-1, wiringPiI2CWriteReg8(fd, 0, 0x51));
    }
    close(fd);
}

TEST(DeviceLayer, KernelBackendWithoutTheDevicesFailsCleanly) {
    if (exists("/dev/gpiochip0") || exists("/dev/i2c-1")) {
        GTEST_SKIP() << "this machine has the robot's GPIO chip or I2C bus";
    }
    // Unset and empty both mean: no simulator.
    const std::optional<std::string> settings[] = {std::nullopt, std::string()};
    for (const auto &setting : settings) {
        SCOPED_TRACE(setting ? "empty" : "unset");
        test::ScopedEnv env("ROBOT_SIM", setting);
        testing::internal::CaptureStderr();
        EXPECT_EQ(-1, wiringPiSetupGpio());
        pinMode(4, INPUT);
        pullUpDnControl(4, PUD_UP);
        // No set-up has succeeded, so the pin reads LOW here just as with a dead simulator socket.
        EXPECT_EQ(LOW, digitalRead(4));
        EXPECT_EQ(-1, wiringPiI2CSetup(0x75));
        EXPECT_EQ(-1, wiringPiI2CReadReg8(-1, 0));
        EXPECT_EQ(-1, wiringPiI2CWriteReg8(-1, 0, 0x51));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, err.find("/dev/gpiochip0")) << err;
        EXPECT_NE(std::string::npos, err.find("/dev/i2c-1")) << err;
    }
}

TEST(DeviceLayer, KernelBackendRefusesADescriptorThatIsNoBus) {
    test::ScopedEnv env("ROBOT_SIM", std::nullopt);
    // /dev/null opens for reading and writing but knows no I2C requests, so a transfer on it has
    // to fail even though the descriptor is valid.
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(-1, wiringPiI2CReadReg8(fd, 0));
    EXPECT_EQ(-1, wiringPiI2CWriteReg8(fd, 0, 0x51));
    close(fd);
}

// With /dev/i2c-1 gone (its adapter unplugged), a failed transfer says the
// bus itself is gone, which the rangers' module takes as lost for good.
TEST(DeviceLayer, KernelTransferWithTheBusNodeGoneSaysNotConnected) {
    if (exists("/dev/i2c-1")) {
        GTEST_SKIP() << "this machine has the robot's I2C bus";
    }
    test::ScopedEnv env("ROBOT_SIM", std::nullopt);
    int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Cleared so that the value checked below comes from this call. /dev/null itself would refuse
    // an I2C request with ENOTTY; ENOTCONN therefore shows that the layer looked for the bus node
    // after the failure.
    errno = 0;
    EXPECT_EQ(-1, wiringPiI2CReadReg8(fd, 0));
    EXPECT_EQ(ENOTCONN, errno);
    errno = 0;
    EXPECT_EQ(-1, wiringPiI2CWriteReg8(fd, 0, 0x51));
    EXPECT_EQ(ENOTCONN, errno);
    close(fd);
}

} // namespace
