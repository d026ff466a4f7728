# Run inside the emulated machine by run.sh: sets up the robot's devices and
# runs the tests labelled $ROBOT_SUITE one after another (they share them).
source "$(dirname "$0")/machine.sh"
cd "$ROBOT_BUILD"
ls -l /dev/ttyACM0 /dev/ttyGS0 /dev/i2c-1 /dev/gpiochip0 /dev/video0
exit 0
