#ifndef SIM_SESSION_H
#define SIM_SESSION_H

#include "sim/board.h"
#include "sim/camera.h"
#include "sim/device_server.h"
#include "sim/trace.h"
#include "sim/world.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace sim {

// One simulated robot: the world, the board on a pseudo-terminal, the
// rangers and switches on a socket and the camera's frame file, with a
// ticker that moves the world and redraws the camera.
class Session {
  public:
    // Without file_camera no frame file is drawn: the camera is played
    // elsewhere (through the kernel's loopback device).
    explicit Session(const WorldConfig &config, bool file_camera = true);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    // Starts every device; the socket and the frame live in a private
    // temporary directory removed by stop().
    void start();

    // The three variables that point a program at this robot.
    std::map<std::string, std::string> environment() const;

    // Lets a motion the program left running finish: waits until the robot
    // stands still, at most max_wait_s seconds. True when it stands still.
    bool settle(double max_wait_s);

    void stop();

    World &world() { return world_; }
    Trace &trace() { return trace_; }
    Board &board() { return *board_; }

  private:
    void tick_loop();

    Trace trace_;
    World world_;
    std::string dir_;
    std::unique_ptr<Board> board_;
    std::unique_ptr<DeviceServer> devices_;
    std::unique_ptr<Camera> camera_;
    bool file_camera_;
    std::atomic<bool> running_{false};
    std::thread ticker_;
};

} // namespace sim

#endif
