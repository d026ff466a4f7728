#!/usr/bin/env bash
# Boots the emulated machine once and runs SCRIPT inside it, chrooted into the
# host's root (read-only, with a tmpfs overlay). Prints the machine's console;
# the exit status is the script's. RESULTS is a host directory the machine can
# write (default build/robot-vm/$ARCH/results/<script name>).
# ROBOT_TEST_FILTER (no spaces) is handed to the script.
# Usage: run.sh SCRIPT [TIME_LIMIT_S]
set -euo pipefail
ARCH=${ARCH:-amd64}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${OUT:-$HERE/../../build/robot-vm/$ARCH}
OUT=$(cd "$OUT" && pwd)
SCRIPT=$(realpath "$1")
LIMIT=${2:-600}
RESULTS=${RESULTS:-$OUT/results/$(basename "$SCRIPT" .sh)}
ABI=$(cat "$OUT/abi")
repo=$(cd "$HERE/../.." && pwd)
root="robot_repo=$repo"

case $ARCH in
amd64)
    qemu=(qemu-system-x86_64 -machine q35 -cpu max)
    kernel=$OUT/kernel/boot/vmlinuz-$ABI
    console=ttyS0
    ;;
arm64)
    # Pointer authentication by qemu's own algorithm: far cheaper to emulate
    # than the architected one.
    qemu=(qemu-system-aarch64 -machine virt -cpu max,pauth-impdef=on)
    kernel=$OUT/kernel/boot/vmlinuz-$ABI
    console=ttyAMA0
    # The host's programs do not run there: the root is the arm64 programs'
    # sysroot under an arm64 userland, the repository over it (setup.sh).
    sysroot=$(realpath "${SYSROOT:-$repo/build/sysroot-arm64}")
    root="robot_lower=$OUT/userland:$sysroot $root"
    ;;
*) echo "run.sh: no machine for ARCH=$ARCH" >&2; exit 2 ;;
esac

rm -rf "$RESULTS" && mkdir -p "$RESULTS"
status=0
# Software emulation on purpose: the same on every host, with or without KVM.
# In the foreground, so that a signal to the caller reaches the machine too.
timeout --foreground --kill-after=10 "$LIMIT" "${qemu[@]}" -accel tcg,thread=multi -smp 2 -m 2048 \
    -nographic -no-reboot -monitor none -serial stdio -nodefaults \
    -kernel "$kernel" -initrd "$OUT/initrd.cpio.gz" \
    -append "console=$console quiet loglevel=3 panic=-1 robot_script=$SCRIPT robot_out=$RESULTS robot_filter=${ROBOT_TEST_FILTER:-*} $root" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$RESULTS,mount_tag=out,security_model=none,multidevs=remap" \
    </dev/null || status=$?
if [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "run.sh: the emulated machine did not finish within $LIMIT s; stopped" >&2
    exit 1
fi
if [ "$status" != 0 ]; then
    echo "run.sh: qemu failed with status $status (is $ARCH emulation installed?)" >&2
    exit 1
fi
if [ ! -s "$RESULTS/status" ]; then
    echo "run.sh: the emulated machine stopped before its script finished (no boot? see the console above)" >&2
    exit 1
fi
exit "$(cat "$RESULTS/status")"
