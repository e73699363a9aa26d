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

# Debian's qtbase source of the host's version, so that the host's moc, uic
# and rcc match the libraries they generate code for. apt-get source needs a
# deb-src entry; where there is none, one is made from this machine's own
# entry for its Debian release (scripts/debian-source-entry.sh), so that the
# mirror or proxy that apt uses here serves the source as well.
fetch_qt_source() {
    local into="$1"
    if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
        local entry
        entry="$(bash "$top/scripts/debian-source-entry.sh")"
        if [ -z "$entry" ]; then
            local codename
            codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
            cat >&2 <<EOF
Building Qt for Windows needs Debian's source of qt6-base, and apt has no
deb-src entry for it, nor a 'deb' entry for Debian's $codename to make one
from. Add one for your Debian mirror, for example as
/etc/apt/sources.list.d/debian-src.sources:

    Types: deb-src
    URIs: <the address of your Debian mirror>
    Suites: $codename $codename-updates
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

then run 'apt-get update' and this command again.
EOF
            exit 1
        fi
        echo "Adding a deb-src entry made from this machine's entry for Debian:"
        printf '%s\n' "$entry" | sed 's/^/    /'
        printf '%s\n' "$entry" | "${as_root[@]}" tee /etc/apt/sources.list.d/showflst-debian-src.sources >/dev/null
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
    # The toolchain file goes with the Qt it built: qt-cmake loads it from
    # there, wherever this source tree is.
    mkdir -p "$qt_prefix/lib/cmake"
    cp "$toolchain" "$qt_prefix/lib/cmake/mingw-w64-x86_64.cmake"
    toolchain="$qt_prefix/lib/cmake/mingw-w64-x86_64.cmake"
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
    # Shipped beside the program: Qt's licences, and its Japanese catalogue
    # from the host's package of the same version.
    mkdir -p "$qt_prefix/licenses/qt" "$qt_prefix/translations"
    cp "$work/qtbase-everywhere-src-$qt_version"/LICENSES/* "$qt_prefix/licenses/qt/"
    rm -f "$qt_prefix/licenses/qt/LicenseRef-Qt-Commercial.txt"
    cp /usr/share/qt6/translations/qtbase_ja.qm "$qt_prefix/translations/"
    touch "$qt_prefix/.showflst-complete"
    rm -rf "$work"
    echo "Qt $qt_version for Windows: built in $(( (SECONDS - started) / 60 )) minutes"
}

bash scripts/install-deps.sh --windows
build_qt
[ "$stage" = "--qt" ] && exit 0

# Wine, headless and quiet, in a prefix of its own; the Qt and compiler
# run-time libraries on its search path for the build tree's programs. A new
# prefix is made in the background of the first Wine program: it is waited
# for, so that nothing starts in a half-made one.
mkdir -p "$top/build-windows"
export WINEPREFIX="$top/build-windows/wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64
"$wine" wineboot --init >/dev/null 2>&1 || true
wineserver -w
windows_path() {
    local path
    path="$(winepath -w "$1" 2>/dev/null)"
    [ -n "$path" ] || { echo "Wine cannot name $1: is the prefix $WINEPREFIX usable?" >&2; exit 1; }
    echo "$path"
}
qt_libraries="$(windows_path "$qt_prefix/bin")"
compiler_runtime="$(windows_path "$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")")"
thread_runtime="$(windows_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH="$qt_libraries;$compiler_runtime;$thread_runtime"

# The licence texts shipped with it: Qt's, and the MinGW run-time's.
licenses="$top/build-windows/licenses"
rm -rf "$licenses"
mkdir -p "$licenses/mingw-w64"
cp -r "$qt_prefix/licenses/qt" "$licenses/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/mingw-w64/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$licenses/mingw-w64/mingw-w64-runtime.txt"

echo "== the Windows program: build"
# What the build runs on this machine (the icon renderer) is built for this
# machine first, with its Qt: a cross build cannot run what it builds.
cmake -S "$top/packaging/icon" -B build-windows/build-tools -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-windows/build-tools --parallel "$jobs"
"$qt_prefix/bin/qt-cmake" -S "$top" -B build-windows/build -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSHOWFLST_WERROR=ON \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
    -DSHOWFLST_RENDER_ICON="$top/build-windows/build-tools/render_icon" \
    -DSHOWFLST_QT_TRANSLATIONS="$qt_prefix/translations" \
    -DSHOWFLST_LICENSES="$licenses"
cmake --build build-windows/build --parallel "$jobs"

echo "== the Windows program: packed"
rm -rf build-windows/showflst
cmake --install build-windows/build --prefix build-windows/showflst
(cd build-windows/build && cpack -B "$top/build-windows/packages" >/dev/null)
cp build-windows/packages/showflst-*-windows-x64.exe build-windows/packages/showflst-*-windows-x64.zip build-windows/
ls -l build-windows/showflst-*-windows-x64.*
[ "$stage" = "--no-test" ] && exit 0

echo "== the Windows program: tests under Wine"
# Wine passes no QT_ variable on to Windows programs; what the tests need of
# them goes into the prefix's environment: test results on the standard
# error, not the debugger's channel, where there is no console.
"$wine" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null
# A Japanese Windows has MS PGothic, MS UI Gothic and MS Gothic, which the
# installer's dialogs are laid out in. Wine has none of them: it is given
# IPA's fonts, made to their metrics, in their place, so that texts are
# measured as on Windows. (A registry file in UTF-16: the names are
# Japanese.)
fonts_reg="$top/build-windows/japanese-fonts.reg"
printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
    '"ＭＳ Ｐゴシック"="IPAPGothic"' '"MS PGothic"="IPAPGothic"' '"MS UI Gothic"="IPAPGothic"' \
    '"ＭＳ ゴシック"="IPAGothic"' '"MS Gothic"="IPAGothic"' \
    | iconv -f UTF-8 -t UTF-16 >"$fonts_reg"
"$wine" regedit /S "$(windows_path "$fonts_reg")"
# The offscreen platform takes its fonts from Qt's lib/fonts, where a
# Windows machine without the designed font would have its stand-in.
mkdir -p "$qt_prefix/lib/fonts"
ln -sf /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf \
    "$qt_prefix/lib/fonts/"
ctest --test-dir build-windows/build --output-on-failure --no-tests=error

echo "== the Windows program: end to end under Wine, from its ready-to-run folder"
WINE="$wine" bash tests/e2e/windows_program.sh build-windows/showflst

echo "== the Windows installer: install, use, uninstall under Wine"
WINE="$wine" bash tests/package/check_windows_installer.sh build-windows/showflst-*-windows-x64.exe build-windows/showflst
