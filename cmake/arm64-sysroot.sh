#!/bin/sh
# Makes the arm64 sysroot the cross build compiles, links and runs its tests
# against: Debian's own arm64 packages, unpacked without running their scripts.
# Usage: arm64-sysroot.sh DIR. Does nothing when DIR already holds this list.
set -eu

dir=$1
suite=bookworm
packages="libc6-dev libstdc++-12-dev libopencv-dev libgpiod-dev libi2c-dev
libgtest-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev libx11-dev"
stamp="$suite $(echo $packages)"

if [ -f "$dir/.sysroot" ] && [ "$(cat "$dir/.sysroot")" = "$stamp" ]; then
    exit 0
fi

rm -rf "$dir" "$dir.part"
mmdebstrap --quiet --variant=extract --architectures=arm64 \
    --skip=essential/unlink,cleanup/apt/cache \
    --aptopt='Acquire::Check-Valid-Until "false"' \
    --include="$(echo $packages | tr ' ' ,)" \
    "$suite" "$dir.part" \
    "deb http://deb.debian.org/debian $suite main" \
    "deb http://deb.debian.org/debian $suite-updates main" \
    "deb http://deb.debian.org/debian-security $suite-security main"

# Unpacking records nothing in the package database; dpkg-shlibdeps needs to
# find which package holds a library and the package's symbols and shlibs.
db="$dir.part/var/lib/dpkg"
echo 1 >"$db/info/format" # file lists named package:arch, as dpkg writes them now
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
for deb in "$dir.part"/var/cache/apt/archives/*.deb; do
    rm -rf "$control"/*
    dpkg-deb --control "$deb" "$control"
    name=$(sed -n 's/^Package: //p' "$control/control")
    if grep -q '^Multi-Arch: same' "$control/control"; then
        name="$name:arm64"
    fi
    dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' -e 's|^$|/.|' \
        >"$db/info/$name.list"
    for file in shlibs symbols; do
        if [ -f "$control/$file" ]; then cp "$control/$file" "$db/info/$name.$file"; fi
    done
    { grep -v '^Status:' "$control/control"; echo "Status: install ok installed"; echo; } >>"$db/status"
done
rm -f "$dir.part"/var/cache/apt/archives/*.deb

# The alternatives links that the skipped package scripts would have made.
lib="$dir.part/usr/lib/aarch64-linux-gnu"
for name in blas lapack; do
    for target in "$lib/$name/lib$name.so.3" "$lib"/openblas-*/lib$name.so.3; do
        if [ -e "$target" ] && [ ! -e "$lib/lib$name.so.3" ]; then
            ln -s "${target#"$lib"/}" "$lib/lib$name.so.3"
        fi
    done
done

# Absolute links point into the host's root when a linker follows them.
find "$dir.part" -type l -lname '/*' | while read -r link; do
    target="$dir.part$(readlink "$link")"
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$target")" "$link"
done

# qemu-user looks up every absolute path in the sysroot first: its own dev/
# and tmp/ would shadow the host's /dev/ptmx, /dev/null and /tmp.
rm -rf "$dir.part/dev" "$dir.part/tmp"

echo "$stamp" >"$dir.part/.sysroot"
mv "$dir.part" "$dir"
