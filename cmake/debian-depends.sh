#!/bin/sh
# Prints the Debian runtime dependencies of FILES, as dpkg-shlibdeps finds them
# from the symbols and shlibs of the packages that hold the linked libraries.
# Usage: debian-depends.sh ARCH ROOT FILE... (ROOT: "/" for this machine, or a
# sysroot whose package database cmake/arm64-sysroot.sh wrote).
set -eu

arch=$1
root=${2%/}
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian/package/DEBIAN" "$work/debian/package/files" "$work/bin"
: >"$work/debian/control"
# dpkg-shlibdeps looks at binaries inside a package's build tree.
cp "$@" "$work/debian/package/files/"
set -- -O "$work"/debian/package/files/*
if [ -n "$root" ]; then
    multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    # The libraries are found under the sysroot, but its package database
    # knows them by their paths on the target: ask it without the prefix.
    cat >"$work/bin/dpkg-query" <<WRAP
#!/bin/sh
if [ "\$1" = --search ]; then
    shift
    [ "\$1" = -- ] && shift
    for path; do set -- "\$@" "\${path#$root}"; shift; done
    /usr/bin/dpkg-query --search -- "\$@" | sed 's|: /|: $root/|'
else
    exec /usr/bin/dpkg-query "\$@"
fi
WRAP
    chmod +x "$work/bin/dpkg-query"
    set -- --admindir="$root/var/lib/dpkg" \
        -l"$root/lib/$multiarch" -l"$root/usr/lib/$multiarch" "$@"
fi

cd "$work"
PATH="$work/bin:$PATH" DEB_HOST_ARCH="$arch" dpkg-shlibdeps "$@" | sed -n 's/^shlibs:Depends=//p'
