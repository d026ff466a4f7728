# Sourced inside the emulated machine: loads the robot's drivers from the
# unpacked kernel and lays out the robot's devices where the programs look:
#   /dev/ttyACM0  cdc_acm, enumerated through dummy_hcd from a USB gadget with
#                 one ACM function (2341:0043); its gadget side is /dev/ttyGS0
#   /dev/i2c-1    i2c-stub with chips at 0x75 and 0x76
#   gpiochip0     a 16-line gpio-sim chip
#   /dev/video0   v4l2loopback, written by whoever plays the camera
set -euo pipefail
ROBOT_RIG=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROBOT_ROOT=$(cd "$ROBOT_RIG/../.." && pwd)
ROBOT_BUILD=$ROBOT_ROOT/build
# The build whose programs run here: on arm64 the cross build whose tests
# start the arm64 simulator (make test-robot-arm64).
case $(uname -m) in
aarch64) ROBOT_ARCH=arm64 ROBOT_PROGRAMS=$ROBOT_BUILD/arm64-vm ;;
*) ROBOT_ARCH=amd64 ROBOT_PROGRAMS=$ROBOT_BUILD ;;
esac
KERNEL_ROOT=$ROBOT_BUILD/robot-vm/$ROBOT_ARCH/kernel
CONFIGFS=/sys/kernel/config
GADGET=$CONFIGFS/usb_gadget/board

mkdir -p /lib/modules
mount --bind "$KERNEL_ROOT/lib/modules" /lib/modules

# Waits at most $2 seconds (in tenths) for path $1 to exist.
wait_for() {
    local i
    for i in $(seq 1 $(($2 * 10))); do
        [ -e "$1" ] && return 0
        sleep 0.1
    done
    echo "machine.sh: $1 did not appear within $2 s" >&2
    return 1
}

modprobe configfs
mountpoint -q $CONFIGFS || mount -t configfs configfs $CONFIGFS

# The motor board's port.
modprobe dummy_hcd
modprobe libcomposite
modprobe usb_f_acm
modprobe cdc_acm
mkdir -p $GADGET/strings/0x409 $GADGET/configs/c.1 $GADGET/functions/acm.GS0
echo 0x2341 >$GADGET/idVendor
echo 0x0043 >$GADGET/idProduct
echo "Arduino (simulated)" >$GADGET/strings/0x409/manufacturer
echo "Uno" >$GADGET/strings/0x409/product
ln -s $GADGET/functions/acm.GS0 $GADGET/configs/c.1/
ls /sys/class/udc | head -n1 >$GADGET/UDC
wait_for /dev/ttyACM0 20
wait_for /dev/ttyGS0 20

# The rangers: the stub comes up as another bus number; the programs' bus is 1.
modprobe i2c-dev
modprobe i2c-stub chip_addr=0x75,0x76
stub_bus=$(grep -l 'SMBus stub driver' /sys/bus/i2c/devices/i2c-*/name | head -n1 | xargs dirname)
stub_minor=${stub_bus##*-}
if [ "$stub_minor" != 1 ]; then
    rm -f /dev/i2c-1
    mknod /dev/i2c-1 c 89 "$stub_minor"
fi

# The switches' chip: the only GPIO chip, so gpiochip0. arm64's machine has a
# GPIO controller of its own (a PL061 for its power button): it lets go first.
for chip in /sys/bus/gpio/devices/gpiochip*; do
    [ -e "$chip" ] || continue
    device=$(readlink -f "$chip/..")
    echo "${device##*/}" >"$device/driver/unbind"
done
modprobe gpio-sim
mkdir -p $CONFIGFS/gpio-sim/robot/gpio-bank0
echo 16 >$CONFIGFS/gpio-sim/robot/gpio-bank0/num_lines
echo 1 >$CONFIGFS/gpio-sim/robot/live
wait_for /dev/gpiochip0 10

# The camera.
modprobe v4l2loopback devices=1 video_nr=0 exclusive_caps=1 card_label=camera
wait_for /dev/video0 10

# The camera back-end the robot uses (docs/robot.md).
export OPENCV_VIDEOIO_PRIORITY_LIST=V4L2
