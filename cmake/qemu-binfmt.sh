#!/bin/sh
# Lets the kernel hand arm64 programs to qemu-user, so that an emulated test
# can start the arm64 programs it runs. Needs root the first time after boot.
set -eu

misc=/proc/sys/fs/binfmt_misc
if [ ! -f "$misc/register" ]; then
    mount -t binfmt_misc binfmt_misc "$misc"
fi
if [ ! -f "$misc/qemu-aarch64" ]; then
    cat /usr/lib/binfmt.d/qemu-aarch64.conf >"$misc/register"
fi
if [ "$(head -n 1 "$misc/qemu-aarch64")" != enabled ]; then
    echo 1 >"$misc/qemu-aarch64"
fi
