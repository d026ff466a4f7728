#!/bin/sh
# Checks the Debian packages that `make package` made: what each holds, that
# its Depends name exactly the packages of the libraries its programs link,
# that the amd64 one installs with dpkg into a scratch root and its programs
# run from there on the simulated robot, and that the arm64 one's programs run
# from the unpacked package under qemu-user, with the sysroot's libraries.
# Usage: package_test.sh NATIVE_BUILD [CROSS_BUILD SYSROOT]
set -u

native=$(cd "$1" && pwd)
cross=
sysroot=
if [ $# -ge 3 ]; then
    cross=$(cd "$2" && pwd)
    sysroot=$(cd "$3" && pwd)
fi
robot_sim=$native/bin/robot_sim
name=wall-reading-robot
programs="align_read_run bump_run range_approach_check align_check switch_check"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0
failed=0

# check NAME COMMAND...: one case; its output is shown when it fails.
check() {
    label=$1
    shift
    if "$@" >"$work/log" 2>&1; then
        passed=$((passed + 1))
        echo "ok      $label"
    else
        failed=$((failed + 1))
        echo "FAILED  $label"
        sed 's/^/        /' "$work/log"
    fi
}

holds_its_files() { # ROOT TRIPLET
    for path in $(for p in $programs; do echo "usr/bin/$p"; done) \
        "usr/lib/$2/$name/capture_object.o" "usr/lib/$2/$name/server.o" \
        "usr/include/$name/get_img.h" "usr/include/$name/server.h" \
        "usr/share/doc/$name/README.md" "usr/lib/udev/rules.d/60-$name.rules"; do
        [ -f "$1/$path" ] || { echo "missing /$path"; return 1; }
    done
}

built_for() { # ROOT TRIPLET FILE_PATTERN
    for p in $programs; do
        file -b "$1/usr/bin/$p" | grep -q "ELF 64-bit LSB pie executable, $3" ||
            { echo "$p: $(file -b "$1/usr/bin/$p")"; return 1; }
    done
    for o in capture_object.o server.o; do
        file -b "$1/usr/lib/$2/$name/$o" | grep -q "ELF 64-bit LSB relocatable, $3" ||
            { echo "$o: $(file -b "$1/usr/lib/$2/$name/$o")"; return 1; }
    done
}

# The packages that hold the libraries the programs name in DT_NEEDED, found
# in the package database of ADMINDIR, must be the package's Depends.
depends_match_linked() { # DEB ROOT ADMINDIR TRIPLET
    for p in $programs; do
        readelf -d "$2/usr/bin/$p" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
    done | sort -u >"$work/needed"
    : >"$work/linked"
    while read -r soname; do
        found=
        for dir in "/usr/lib/$4" "/lib/$4"; do
            holder=$(dpkg-query --admindir="$3" --search "$dir/$soname" 2>/dev/null |
                sed -n 's/:[a-z0-9]*: .*//p; s/: .*//p' | head -n 1)
            if [ -n "$holder" ]; then found=$holder; break; fi
        done
        [ -n "$found" ] || { echo "no package holds $soname"; return 1; }
        echo "$found" >>"$work/linked"
    done <"$work/needed"
    sort -u "$work/linked" -o "$work/linked"
    dpkg-deb --field "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | sort -u >"$work/depends"
    diff -u "$work/linked" "$work/depends"
}

# dpkg --install into an empty root of its own: the files land where the
# package says and the root's package database lists every one of them.
installs_into_a_scratch_root() { # DEB ROOT
    mkdir -p "$2/var/lib/dpkg/info" "$2/var/lib/dpkg/updates"
    : >"$2/var/lib/dpkg/status"
    # The libraries it depends on are this machine's, not the scratch root's.
    dpkg --root="$2" --force-depends --force-script-chrootless --install "$1" || return 1
    dpkg-query --root="$2" --show --showformat='${Status}\n' "$name" |
        grep -qx 'install ok installed' || { echo "not recorded as installed"; return 1; }
    dpkg-query --root="$2" --listfiles "$name" | while read -r path; do
        [ -e "$2$path" ] || { echo "listed but missing: $path"; exit 1; }
    done
}

# Every program starts from the package, finds its libraries and answers --help.
programs_start() { # ROOT [EMULATOR...]
    root=$1
    shift
    for p in $programs; do
        timeout 60 "$@" "$root/usr/bin/$p" --help >"$work/help" 2>&1 &&
            grep -qx "Usage: $p" "$work/help" || { echo "$p:"; cat "$work/help"; return 1; }
    done
}

# A program of one's own links both objects with the installed headers and
# OpenCV, as docs/robot.md says, and runs: index 0 names no camera here.
objects_link() { # ROOT TRIPLET COMPILER SYSROOT [EMULATOR...]
    root=$1 triplet=$2 compiler=$3 target_root=$4
    shift 4
    cat >"$work/own.cpp" <<'SOURCE'
#include <get_img.h>
#include <server.h>
#include <stdio.h>
int main() {
    int (*upload)(int) = server_info_number;
    printf("%d %d\n", get_img("own.jpg", 0, 640, 480), upload != nullptr);
}
SOURCE
    opencv=$(PKG_CONFIG_SYSROOT_DIR=$target_root \
        PKG_CONFIG_LIBDIR=$target_root/usr/lib/$triplet/pkgconfig pkg-config --cflags --libs opencv4) ||
        return 1
    $compiler ${target_root:+--sysroot=$target_root} -o "$work/own" "$work/own.cpp" \
        "$root/usr/lib/$triplet/$name/capture_object.o" "$root/usr/lib/$triplet/$name/server.o" \
        -I"$root/usr/include/$name" $opencv || return 1
    out=$(cd "$work" && ROBOT_CAMERA=, "$@" "$work/own") || return 1
    echo "$out"
    [ "$out" = "-1 1" ]
}

# align_check from the installed or unpacked package, at 50 cm on the built-in world.
runs_on_the_simulator() { # ROOT [EMULATOR...]
    root=$1
    shift
    rm -rf "$work/run" && mkdir "$work/run"
    (cd "$work/run" && echo 50 | timeout 120 "$robot_sim" -- "$@" "$root/usr/bin/align_check") \
        >"$work/run/out" 2>&1
    status=$?
    cat "$work/run/out"
    [ "$status" -eq 0 ] && grep -q '^finished to correct$' "$work/run/out"
}

deb_of() { ls "$1"/${name}_*_"$2".deb 2>/dev/null | head -n 1; }

amd64=$(deb_of "$native" amd64)
check "amd64 package exists" test -n "$amd64"
arm64=
if [ -n "$cross" ]; then
    arm64=$(deb_of "$cross" arm64)
    check "arm64 package exists" test -n "$arm64"
fi

if [ -n "$amd64" ]; then
    root=$work/amd64
    check "amd64: dpkg installs it into a scratch root" installs_into_a_scratch_root "$amd64" "$root"
    check "amd64: architecture field" test "$(dpkg-deb --field "$amd64" Architecture)" = amd64
    check "amd64: programs, objects, headers and docs" holds_its_files "$root" x86_64-linux-gnu
    check "amd64: built for x86-64" built_for "$root" x86_64-linux-gnu x86-64
    check "amd64: Depends are the linked libraries' packages" \
        depends_match_linked "$amd64" "$root" /var/lib/dpkg x86_64-linux-gnu
    check "amd64: Depends resolve on this Debian" apt-get --simulate --quiet install "$amd64"
    check "amd64: every program starts from the package" programs_start "$root"
    check "amd64: the objects link into a program of one's own" \
        objects_link "$root" x86_64-linux-gnu g++ ""
    check "amd64: align_check from the package on robot_sim" runs_on_the_simulator "$root"
fi

if [ -n "$arm64" ]; then
    root=$work/arm64
    dpkg -x "$arm64" "$root"
    check "arm64: architecture field" test "$(dpkg-deb --field "$arm64" Architecture)" = arm64
    check "arm64: programs, objects, headers and docs" holds_its_files "$root" aarch64-linux-gnu
    check "arm64: built for aarch64" built_for "$root" aarch64-linux-gnu "ARM aarch64"
    check "arm64: Depends are the linked libraries' packages" \
        depends_match_linked "$arm64" "$root" "$sysroot/var/lib/dpkg" aarch64-linux-gnu
    check "arm64: every program starts from the package under qemu-user" \
        programs_start "$root" env QEMU_LD_PREFIX="$sysroot" qemu-aarch64
    check "arm64: the objects link into a program of one's own" \
        objects_link "$root" aarch64-linux-gnu aarch64-linux-gnu-g++ "$sysroot" \
        env QEMU_LD_PREFIX="$sysroot" qemu-aarch64
    check "arm64: align_check from the package under qemu-user on robot_sim" \
        runs_on_the_simulator "$root" env QEMU_LD_PREFIX="$sysroot" qemu-aarch64
fi

echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
