#!/usr/bin/env bash
# Builds velmor-app's two Debian packages from a Release build in BUILD_DIR, made and installed
# by scripts/build-package.sh, the way Debian ships a library:
#   libvelmor-app1      the shared library: libvelmor-app.so.1 and the file it names
#   libvelmor-app-dev   the header, the libvelmor-app.so link, the static library, velmor-app.pc,
#                       the CMake package VelmorApp, velmor-frame (to try an app through the
#                       bridge) and the manual pages velmor-app(3) and velmor-frame(1)
# Each is the install component of that name (src/app/CMakeLists.txt) staged under /usr and
# finished here as Debian's own tools would finish it: stripped, with its copyright and
# changelog, and for the shared library its shlibs and symbols files and the ldconfig trigger.
# dpkg-deb packs them; CPack would call ldconfig from maintainer scripts instead of the trigger,
# which lintian refuses. Prints where the packages are.
#   scripts/build-library-packages.sh BUILD_DIR
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)

version=$(sed -n 's/^velmor-bridge (\([^)]*\)).*/\1/p' "$source_dir/packaging/debian/changelog" | head -1)
architecture=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch
soname=libvelmor-app.so.1
maintainer="Velmor developers <dev@velmor.example>"
staging=$build_dir/library-packages
rm -rf "$staging"
mkdir -p "$staging"

# The files of `component`, under /usr in the tree `root`, owned and moded as dpkg wants them.
stage() {
  local component=$1 root=$2
  DESTDIR=$root cmake --install "$build_dir" --component "$component" --prefix /usr >/dev/null
  mkdir -p "$root/usr/share/doc/$component"
  install -m 0644 "$source_dir/packaging/debian/copyright" "$root/usr/share/doc/$component/"
  gzip -9n --stdout "$source_dir/packaging/debian/changelog" \
    >"$root/usr/share/doc/$component/changelog.gz"
  chmod 0644 "$root/usr/share/doc/$component/changelog.gz"
  find "$root" -type d -exec chmod 0755 {} +
}

# Packs `root` into <package>_<version>_<arch>.deb beside the bridge's package, with a control
# file of the fields given and md5sums.
pack() {
  local package=$1 root=$2
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
  chmod 0644 "$root"/DEBIAN/*
  local installed_size
  installed_size=$(du -k -s --apparent-size --exclude=DEBIAN "$root" | cut -f1)
  sed -i "s/^Installed-Size: .*/Installed-Size: $installed_size/" "$root/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$root" \
    "$build_dir/${package}_${version}_${architecture}.deb" >/dev/null
  echo "$build_dir/${package}_${version}_${architecture}.deb"
}

# --- libvelmor-app1 ------------------------------------------------------------------------------
runtime=$staging/libvelmor-app1
stage libvelmor-app1 "$runtime"
real=$(readlink "$runtime/$libdir/$soname")
# As dh_strip strips a shared library: nothing that the dynamic linker does not need.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$runtime/$libdir/$real"
chmod 0644 "$runtime/$libdir/$real"
mkdir -p "$runtime/DEBIAN"
# dpkg-shlibdeps reads the package's name from a debian/control of its own.
shlibdeps_dir=$staging/shlibdeps
mkdir -p "$shlibdeps_dir/debian"
printf 'Source: velmor-bridge\n\nPackage: libvelmor-app1\nArchitecture: any\n\nPackage: libvelmor-app-dev\nArchitecture: any\n' \
  >"$shlibdeps_dir/debian/control"
depends=$(cd "$shlibdeps_dir" && dpkg-shlibdeps -O "$runtime/$libdir/$real" |
  sed -n 's/^shlibs:Depends=//p')
# Apps built against this version need this version or a later one of the same soname.
echo "libvelmor-app 1 libvelmor-app1 (>= $version)" >"$runtime/DEBIAN/shlibs"
{
  echo "$soname libvelmor-app1 #MINVER#"
  echo "* Build-Depends-Package: libvelmor-app-dev"
  nm -D --defined-only "$runtime/$libdir/$real" | awk '$2 == "T" { print $3 }' | sort |
    while read -r symbol; do echo " $symbol@Base $version"; done
} >"$runtime/DEBIAN/symbols"
echo "activate-noawait ldconfig" >"$runtime/DEBIAN/triggers"
# The long description both packages share, as control files indent it.
about=" velmor-app is what the Velmor desktop app, and any other app that the Velmor
 bridge serves, links to listen where the bridge looks for it: the per-user
 socket (a named pipe on Windows) with its folder, modes and lock, the peer's
 user checked on every connection, and whole messages of up to 1 MiB read and
 written through a small C interface."
cat >"$runtime/DEBIAN/control" <<EOF
Package: libvelmor-app1
Source: velmor-bridge
Version: $version
Architecture: $architecture
Multi-Arch: same
Maintainer: $maintainer
Installed-Size: 0
Depends: $depends
Section: libs
Priority: optional
Description: Velmor bridge app library (shared library)
$about
 .
 This package holds the shared library.
EOF
pack libvelmor-app1 "$runtime"

# --- libvelmor-app-dev -----------------------------------------------------------------------------
development=$staging/libvelmor-app-dev
stage libvelmor-app-dev "$development"
# As dh_strip strips a static library: debugging sections only, and reproducibly.
strip --strip-debug --remove-section=.comment --remove-section=.note \
  --enable-deterministic-archives "$development/$libdir/libvelmor-app.a"
chmod 0644 "$development/$libdir/libvelmor-app.a"
# As dh_strip strips a program.
strip --remove-section=.comment --remove-section=.note "$development/usr/bin/velmor-frame"
chmod 0755 "$development/usr/bin/velmor-frame"
# dpkg-shlibdeps finds the package's tree by its DEBIAN folder.
mkdir -p "$development/DEBIAN"
frame_depends=$(cd "$shlibdeps_dir" && dpkg-shlibdeps -O "$development/usr/bin/velmor-frame" |
  sed -n 's/^shlibs:Depends=//p')
# Not Multi-Arch: same, as the shared library's package is: velmor-frame in /usr/bin is a program
# of one architecture, which packages of two cannot both hold.
cat >"$development/DEBIAN/control" <<EOF
Package: libvelmor-app-dev
Source: velmor-bridge
Version: $version
Architecture: $architecture
Maintainer: $maintainer
Installed-Size: 0
Depends: libvelmor-app1 (= $version), $frame_depends
Section: libdevel
Priority: optional
Description: Velmor bridge app library (development files)
$about
 .
 This package holds the header velmor/app.h, the static library, the
 pkg-config file velmor-app.pc, the CMake package VelmorApp, the manual
 page velmor-app(3), and velmor-frame, which turns lines into the bridge's
 frames and back, to try an app through the real bridge.
EOF
pack libvelmor-app-dev "$development"
