#!/usr/bin/env bash
# Prepares the emulated machine under $OUT (default build/robot-vm/$ARCH):
# Debian's own kernel unpacked (never installed), gpio-sim and v4l2loopback
# built out of tree against its headers, and a busybox initramfs. Every step
# is skipped when its result is already there.
set -euo pipefail
ARCH=${ARCH:-amd64}
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${OUT:-$HERE/../../build/robot-vm/$ARCH}
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
SUDO=$([ "$(id -u)" = 0 ] || echo sudo)
APT=($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900)

case $ARCH in
amd64) QEMU_PACKAGE=qemu-system-x86 ;;
arm64) QEMU_PACKAGE=qemu-system-arm ;;
*) echo "setup.sh: no machine for ARCH=$ARCH (amd64 or arm64)" >&2; exit 2 ;;
esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need() {
    local missing=()
    for p in "$@"; do installed "$p" || missing+=("$p"); done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "setup.sh: installing ${missing[*]}"
        "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null ||
            { "${APT[@]}" update -qq && "${APT[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null; }
    fi
}

need "$QEMU_PACKAGE" busybox-static kmod cpio xz-utils bzip2 gcc make socat

# Another architecture's kernel comes through an apt of its own under $OUT:
# the host's apt never learns the architecture.
HOST_ARCH=$(dpkg --print-architecture)
MAKE_ARGS=()
if [ "$ARCH" = "$HOST_ARCH" ]; then
    ARCH_APT=()
else
    need mmdebstrap gcc-aarch64-linux-gnu
    MAKE_ARGS=(ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-)
    state=$OUT/apt
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources" "$state/preferences"
    touch "$state/status"
    cp /etc/apt/sources.list.d/*.sources "$state/sources/" 2>/dev/null || true
    [ ! -e /etc/apt/sources.list ] || cp /etc/apt/sources.list "$state/sources/host.list"
    ARCH_APT=(-o "APT::Architecture=$ARCH" -o "APT::Architectures=$ARCH"
        -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
        -o "Dir::Cache=$state/cache" -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$state/sources" -o "Dir::Etc::PreferencesParts=$state/preferences")
    ls "$state"/lists/*_Packages* >/dev/null 2>&1 || apt-get "${ARCH_APT[@]}" update -qq
fi

# The kernel that Debian's meta-package points at, and its headers.
if [ ! -s "$OUT/abi" ]; then
    image=$(apt-cache "${ARCH_APT[@]}" depends "linux-image-$ARCH" | awk '/Depends: linux-image-/ {print $2; exit}')
    if [ -z "$image" ]; then
        "${APT[@]}" "${ARCH_APT[@]}" update -qq
        image=$(apt-cache "${ARCH_APT[@]}" depends "linux-image-$ARCH" | awk '/Depends: linux-image-/ {print $2; exit}')
    fi
    [ -n "$image" ] || { echo "setup.sh: apt knows no linux-image-$ARCH" >&2; exit 1; }
    echo "${image#linux-image-}" >"$OUT/abi"
fi
ABI=$(cat "$OUT/abi")

# Nothing of the machine's kernel lands on the host: the image, its headers
# and the two driver sources are downloaded and unpacked under $OUT.
ROOT=$OUT/kernel
HEADERS=$OUT/headers/usr/src/linux-headers-$ABI
if [ ! -e "$ROOT/.unpacked" ]; then
    rm -rf "$ROOT" "$OUT/headers" "$OUT/debs" && mkdir -p "$ROOT" "$OUT/headers" "$OUT/debs"
    version=$(apt-cache "${ARCH_APT[@]}" show "linux-image-$ABI" | awk '/^Version:/ {print $2; exit}')
    kbuild=$(apt-cache "${ARCH_APT[@]}" depends "linux-headers-$ABI" | awk '/Depends: linux-kbuild-/ {print $2; exit}')
    common=$(apt-cache "${ARCH_APT[@]}" depends "linux-headers-$ABI" | awk '/Depends: linux-headers-.*-common/ {print $2; exit}')
    # The image and its headers are the machine's; the build tools (kbuild)
    # are this host's, so that they run here.
    (cd "$OUT/debs" && apt-get "${ARCH_APT[@]}" download -q "linux-image-$ABI=$version" \
        "linux-headers-$ABI=$version" 2>&1 | grep -v unsandboxed || true)
    (cd "$OUT/debs" && apt-get download -q "$common=$version" "$kbuild" \
        "linux-source-${ABI%%.0-*}=$version" v4l2loopback-source 2>&1 | grep -v unsandboxed || true)
    dpkg-deb -x "$OUT"/debs/linux-image-*.deb "$ROOT"
    for deb in "$OUT"/debs/linux-headers-*.deb "$OUT"/debs/linux-kbuild-*.deb; do
        dpkg-deb -x "$deb" "$OUT/headers"
    done
    [ -e "$HEADERS/Makefile" ] || { echo "setup.sh: no kernel headers in $HEADERS" >&2; exit 1; }
    # The headers name their common half by its installed path.
    sed -i "s|include /usr/src/|include $OUT/headers/usr/src/|" "$HEADERS/Makefile"
    # Only the gpio-sim driver and the interrupt simulator it needs.
    mkdir -p "$OUT/gpio-sim"
    dpkg-deb --fsys-tarfile "$OUT"/debs/linux-source-*.deb | tar -xO --wildcards './usr/src/linux-source-*.tar.xz' |
        tar -xJ -C "$OUT/gpio-sim" --strip-components=3 --wildcards \
            'linux-source-*/drivers/gpio/gpio-sim.c' 'linux-source-*/drivers/gpio/gpiolib.h' \
            'linux-source-*/kernel/irq/irq_sim.c'
    # i2c-stub too, which Debian's arm64 kernel builds off.
    mkdir -p "$OUT/i2c-stub"
    dpkg-deb --fsys-tarfile "$OUT"/debs/linux-source-*.deb | tar -xO --wildcards './usr/src/linux-source-*.tar.xz' |
        tar -xJ -C "$OUT/i2c-stub" --strip-components=3 --wildcards 'linux-source-*/drivers/i2c/i2c-stub.c'
    echo 'obj-m := i2c-stub.o' >"$OUT/i2c-stub/Kbuild"
    mkdir -p "$OUT/v4l2loopback"
    dpkg-deb -x "$OUT"/debs/v4l2loopback-source_*.deb "$OUT/v4l2loopback-deb"
    tar -xjf "$OUT"/v4l2loopback-deb/usr/src/v4l2loopback.tar.bz2 -C "$OUT/v4l2loopback" --strip-components=2
    rm -rf "$OUT/debs" "$OUT/v4l2loopback-deb"
    touch "$ROOT/.unpacked"
fi
MODULES=$ROOT/lib/modules/$ABI

# gpio-sim: Debian builds it off. irq_to_desc() is not exported to modules;
# generic_handle_irq() does the same for a simulated interrupt.
if [ ! -e "$MODULES/extra/gpio-sim.ko" ]; then
    src=$OUT/gpio-sim
    mv -f "$src/gpio-sim.c" "$src/gpio-sim-core.c" 2>/dev/null || true
    sed -i 's/handle_simple_irq(irq_to_desc(irqnum));/generic_handle_irq(irqnum);/' "$src/irq_sim.c"
    grep -q 'generic_handle_irq(irqnum)' "$src/irq_sim.c" ||
        { echo "setup.sh: irq_sim.c changed; cannot build gpio-sim" >&2; exit 1; }
    cp "$HERE/gpio-sim.Kbuild" "$src/Kbuild"
    make -s -C "$HEADERS" "${MAKE_ARGS[@]}" M="$src" modules >"$OUT/gpio-sim.log" 2>&1 ||
        { cat "$OUT/gpio-sim.log" >&2; exit 1; }
    mkdir -p "$MODULES/extra" && cp "$src/gpio-sim.ko" "$MODULES/extra/"
fi

if [ ! -e "$MODULES/extra/v4l2loopback.ko" ]; then
    src=$OUT/v4l2loopback
    make -s -C "$HEADERS" "${MAKE_ARGS[@]}" M="$src" modules >"$OUT/v4l2loopback.log" 2>&1 ||
        { cat "$OUT/v4l2loopback.log" >&2; exit 1; }
    mkdir -p "$MODULES/extra" && cp "$src/v4l2loopback.ko" "$MODULES/extra/"
fi
if ! grep -q '^CONFIG_I2C_STUB=[ym]' "$ROOT/boot/config-$ABI" && [ ! -e "$MODULES/extra/i2c-stub.ko" ]; then
    src=$OUT/i2c-stub
    make -s -C "$HEADERS" "${MAKE_ARGS[@]}" M="$src" modules >"$OUT/i2c-stub.log" 2>&1 ||
        { cat "$OUT/i2c-stub.log" >&2; exit 1; }
    mkdir -p "$MODULES/extra" && cp "$src/i2c-stub.ko" "$MODULES/extra/"
fi
if [ ! -e "$MODULES/modules.dep" ] || [ -n "$(find "$MODULES/extra" -name '*.ko' -newer "$MODULES/modules.dep")" ]; then
    depmod -b "$ROOT" "$ABI"
fi

# The host's programs cannot run on another architecture: the machine's root
# is then the cross build's sysroot (its libraries) under a few of Debian's
# programs of that architecture; the repository is laid over it at its own path.
BUSYBOX=/bin/busybox
if [ "$ARCH" != "$HOST_ARCH" ]; then
    USERLAND=$OUT/userland
    userland="bash dash coreutils util-linux mount grep sed findutils kmod busybox-static"
    if [ ! -e "$USERLAND/.userland" ] || [ "$(cat "$USERLAND/.userland")" != "$userland" ]; then
        rm -rf "$USERLAND"
        mmdebstrap --quiet --variant=extract --architectures="$ARCH" \
            --skip=essential/unlink,cleanup/apt/cache --aptopt='Acquire::Check-Valid-Until "false"' \
            --include="$(echo $userland | tr ' ' ,)" bookworm "$USERLAND" \
            "deb http://deb.debian.org/debian bookworm main" \
            "deb http://deb.debian.org/debian-security bookworm-security main"
        rm -rf "$USERLAND"/var/cache/apt/archives/*.deb "$USERLAND/dev"
        [ -e "$USERLAND/bin/sh" ] || ln -s dash "$USERLAND/bin/sh"
        echo "$userland" >"$USERLAND/.userland"
    fi
    BUSYBOX=$USERLAND/bin/busybox
fi

# The initramfs: busybox, the modules that reach the host's root, and init.
INITRD=$OUT/initrd.cpio.gz
if [ ! -e "$INITRD" ] || [ "$HERE/init" -nt "$INITRD" ] || [ "$0" -nt "$INITRD" ]; then
    stage=$OUT/initrd
    rm -rf "$stage" && mkdir -p "$stage"/{bin,dev,proc,sys,host,overlay,newroot,lib/modules}
    cp "$BUSYBOX" "$stage/bin/busybox"
    # In load order; the rest come from the host's root once it is mounted.
    for name in virtio_pci 9pnet_virtio 9p overlay; do
        modprobe -d "$ROOT" -S "$ABI" --show-depends "$name" | awk '$1 == "insmod" {print $2}'
    done | awk '!seen[$0]++' | while read -r module; do
        cp "$module" "$stage/lib/modules/"
        echo "${module##*/}" >>"$stage/lib/modules/order"
    done
    cp "$HERE/init" "$stage/init" && chmod +x "$stage/init"
    (cd "$stage" && find . | cpio -o -H newc --quiet | gzip -1 >"$INITRD")
    rm -rf "$stage"
fi
echo "setup.sh: machine ready in $OUT (kernel $ABI)"
