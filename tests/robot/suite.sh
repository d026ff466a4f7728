# Run inside the emulated machine by run.sh: lays out the robot's devices and
# runs the device tests one after another (they share the devices), only
# those ROBOT_TEST_FILTER names when it is set (gtest's filter). The report
# goes to the host.
source "$(dirname "${BASH_SOURCE[0]}")/machine.sh"
set +e
echo "robot-vm: devices ready after $(cut -d' ' -f1 /proc/uptime) s"
cd /tmp
"$ROBOT_PROGRAMS/tests/robot_kernel_test" --gtest_output="xml:$ROBOT_VM_OUT/robot_kernel_test.xml" \
    --gtest_filter="${ROBOT_TEST_FILTER:-*}"
status=$?
echo "robot-vm: tests done after $(cut -d' ' -f1 /proc/uptime) s"
exit $status
