#!/usr/bin/env bash
# The Windows program, cross-built on Debian: Qt 6.4.2 for Windows from
# Debian's own qtbase source (built once per machine into a cache), then the
# program and its tests with mingw-w64, the tests run under Wine, and the
# zip and the NSIS installer in build-windows/.
#   bash scripts/windows.sh            everything
#   bash scripts/windows.sh --qt       only make sure the cached Qt is there
#   bash scripts/windows.sh --no-test  build and package, run no test
#
# The cached Qt lives in $SHOWFLST_WINDOWS_QT, by default
# ${XDG_CACHE_HOME:-~/.cache}/showflst/qt-6.4.2-mingw-w64; delete that folder
# to have it rebuilt. Building it takes about half an hour on two cores.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
stage="${1:-all}"

qt_version=6.4.2
cache="${XDG_CACHE_HOME:-$HOME/.cache}/showflst"
qt_prefix="${SHOWFLST_WINDOWS_QT:-$cache/qt-$qt_version-mingw-w64}"
toolchain="$top/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# The host's Qt (moc, uic, rcc), the cross compiler, Wine and NSIS.
install_packages() {
    local packages=(cmake ninja-build perl xz-utils dpkg-dev
                    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n
                    mingw-w64 g++-mingw-w64-x86-64-posix
                    wine64 xvfb xauth xdotool x11-utils imagemagick
                    nsis zip unzip)
    local missing=() package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
    done
    if ((${#missing[@]})); then
        echo "Installing: ${missing[*]}"
        "${as_root[@]}" apt-get update
        "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Debian's qtbase source of the host's version, so that the host's moc, uic
# and rcc match the libraries they generate code for. apt-get source needs a
# deb-src entry; one for Debian's main archive is added where none exists.
fetch_qt_source() {
    local into="$1"
    if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        echo "Adding a deb-src entry for Debian's archive"
        "${as_root[@]}" tee /etc/apt/sources.list.d/showflst-debian-src.sources >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        "${as_root[@]}" apt-get update
    fi
    # The host's version exactly, so that its moc, uic and rcc match.
    local host_version
    host_version="$(dpkg-query -W -f='${Version}' qt6-base-dev)"
    (cd "$into" && apt-get source --download-only "qt6-base=$host_version")
    tar -xf "$into"/qt6-base_*.orig.tar.xz -C "$into"
}

# Qt for Windows with only what the program and its tests use: Core, Gui,
# Widgets and Test; the windows and offscreen platforms and the Windows
# styles; no OpenGL, network, SQL or D-Bus. ICU is off, so Shift_JIS is
# decoded with the system's code page 932 instead.
build_qt() {
    if [ -f "$qt_prefix/bin/qt-cmake" ] && [ -f "$qt_prefix/.showflst-complete" ]; then
        echo "Qt $qt_version for Windows: cached in $qt_prefix"
        return
    fi
    echo "Qt $qt_version for Windows: building into $qt_prefix (about half an hour on two cores)"
    local work
    work="$(mktemp -d)"
    fetch_qt_source "$work"
    local started=$SECONDS
    rm -rf "$qt_prefix"
    # Debian's source lacks src/3rdparty/wintab: tablet events off. With
    # OpenGL off, the windows plugin compiles only with dynamicgl off and
    # links only with directwrite3 off (its DirectWrite font database comes
    # only together with direct2d).
    cmake -S "$work/qtbase-everywhere-src-$qt_version" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=ON \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DQT_GENERATE_SBOM=OFF \
        -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_directwrite3=OFF \
        -DFEATURE_tabletevent=OFF \
        -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
        -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
        -DFEATURE_opengles2=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_icu=OFF -DFEATURE_sql=OFF \
        -DFEATURE_testlib_selfcover=OFF \
        -DFEATURE_imageformat_jpeg=OFF -DFEATURE_jpeg=OFF \
        -DINPUT_openssl=no
    cmake --build "$work/build" --parallel "$jobs"
    cmake --install "$work/build"
    touch "$qt_prefix/.showflst-complete"
    rm -rf "$work"
    echo "Qt $qt_version for Windows: built in $(( (SECONDS - started) / 60 )) minutes"
}

install_packages
build_qt
[ "$stage" = "--qt" ] && exit 0
