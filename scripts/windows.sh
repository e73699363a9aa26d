#!/usr/bin/env bash
# The Windows program, cross-built on Debian: Qt for Windows from Debian 13's
# qtbase source, with Qt's tools for this machine from the same source (both
# built once per machine into a cache), then the program and its tests with
# mingw-w64, the tests run under Wine, and the zip and the NSIS installer in
# build-windows/.
#   bash scripts/windows.sh            everything
#   bash scripts/windows.sh --qt       only make sure the cached Qt is there
#   bash scripts/windows.sh --no-test  build and package, run no test
#
# With SHOWFLST_SIGN_CERTIFICATE and SHOWFLST_SIGN_KEY naming a code-signing
# certificate (with its chain) and its unencrypted private key, showflst.exe,
# the uninstaller and the installer are signed, with a timestamp from
# SHOWFLST_SIGN_TIMESTAMP (an RFC 3161 server's address) where it is given
# and answers.
#
# The cached Qt lives in ${XDG_CACHE_HOME:-~/.cache}/showflst, one folder per
# source version and configure line (qt-VERSION-mingw-w64-HASH, and
# qt-VERSION-host-HASH for the tools), or in $SHOWFLST_WINDOWS_QT. Building
# both takes 25 to 30 minutes on two cores; a new version of the source or a
# changed configure line builds them anew, and an older folder can be deleted.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
stage="${1:-all}"

cache="${XDG_CACHE_HOME:-$HOME/.cache}/showflst"
toolchain="$top/cmake/mingw-w64-x86_64.cmake"
jobs="$(nproc)"
# Qt 6.8, a long-term-support release, as Debian 13 (trixie) has it, whatever
# this machine's release: its source, with the fixes Debian took from later
# Qt releases.
qt_release=trixie

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

# Qt for Windows with only what the program and its tests use: Core, Gui,
# Widgets and Test; the windows and offscreen platforms and the Windows
# styles; no OpenGL, network, SQL or D-Bus. ICU is off, so Shift_JIS is
# decoded with the system's code page 932 instead. Debian's source lacks
# src/3rdparty/wintab: tablet events off. With OpenGL off, the windows
# plugin compiles only with dynamicgl off and links only with directwrite3
# off (its DirectWrite font database comes only together with direct2d).
# Qt 6.8 turns on the stack hardening where the compiler takes its flags;
# Debian 12's mingw-w64 takes them but cannot build with them: GCC 12 fails
# on -fstack-clash-protection for Windows (GCC bug 90458; Windows probes
# every large stack frame anyway), and the C run-time of mingw-w64 10 has no
# __stack_chk_fail for -fstack-protector-strong.
# Smaller, with nothing the program shows or does changed: optimised for
# size (-Os), and without what it never uses: no PDF, ODF or Markdown, movies,
# PPM or XBM images, undo stacks, tray icons, MIME database, Jalali or
# Islamic calendars; no tool boxes, standard file, colour, font, error or
# progress dialogs, wizards, splash screens, LCD numbers, dials, key
# sequence editors, column or undo views, syntax highlighting or data
# widget mappers. (The Windows styles include the headers of the graphics
# view and its effects, MDI, dock widgets, input dialogs and command link
# buttons, which stay; so does FreeType, which the program's fonts do not
# use but the offscreen platform of the tests needs.)
windows_configure=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_GENERATE_SBOM=OFF
    -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_directwrite3=OFF
    -DFEATURE_tabletevent=OFF
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_opengles2=OFF -DFEATURE_vulkan=OFF
    -DFEATURE_icu=OFF -DFEATURE_sql=OFF
    -DFEATURE_testlib_selfcover=OFF
    -DFEATURE_imageformat_jpeg=OFF -DFEATURE_jpeg=OFF
    -DINPUT_openssl=no
    -DFEATURE_stack_clash_protection=OFF -DFEATURE_stack_protector=OFF
    -DFEATURE_optimize_size=ON
    -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF
    -DFEATURE_movie=OFF -DFEATURE_imageformat_ppm=OFF -DFEATURE_imageformat_xbm=OFF
    -DFEATURE_undocommand=OFF -DFEATURE_undostack=OFF -DFEATURE_undogroup=OFF
    -DFEATURE_systemtrayicon=OFF -DFEATURE_mimetype_database=OFF
    -DFEATURE_jalalicalendar=OFF -DFEATURE_islamiccivilcalendar=OFF
    -DFEATURE_toolbox=OFF
    -DFEATURE_filedialog=OFF -DFEATURE_colordialog=OFF -DFEATURE_fontdialog=OFF
    -DFEATURE_fontcombobox=OFF -DFEATURE_errormessage=OFF
    -DFEATURE_progressdialog=OFF -DFEATURE_wizard=OFF -DFEATURE_splashscreen=OFF
    -DFEATURE_lcdnumber=OFF -DFEATURE_dial=OFF -DFEATURE_keysequenceedit=OFF
    -DFEATURE_columnview=OFF -DFEATURE_undoview=OFF -DFEATURE_syntaxhighlighter=OFF
    -DFEATURE_datawidgetmapper=OFF
)
# Qt's tools for this machine, which a cross build of Qt and of the program
# runs (moc, rcc, uic, syncqt, qmake and the rest): they must be of the very
# version of the Qt they generate code for. Qt Core and the tools only, none
# of the libraries a program runs with.
host_configure=(
    -DCMAKE_BUILD_TYPE=Release
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DQT_GENERATE_SBOM=OFF
    -DFEATURE_gui=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_testlib=OFF
    -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_androiddeployqt=OFF
)

# apt-get source needs a deb-src entry for Debian 13; where there is none,
# one is made from this machine's own entry for its Debian release
# (scripts/debian-source-entry.sh), so that the mirror or proxy that apt
# uses here serves the source as well. It holds sources only: the machine's
# packages stay those of its own release.
qt_source_entry() {
    apt-get source --print-uris "qt6-base/$qt_release" >/dev/null 2>&1 && return
    local entry
    entry="$(bash "$top/scripts/debian-source-entry.sh" --release "$qt_release")"
    if [ -z "$entry" ]; then
        cat >&2 <<EOF
Building Qt for Windows needs Debian's source of qt6-base from Debian 13
($qt_release), and apt has no deb-src entry for it, nor a 'deb' entry for this
machine's Debian release to make one from. Add one for your Debian mirror,
for example as /etc/apt/sources.list.d/debian-src.sources:

    Types: deb-src
    URIs: <the address of your Debian mirror>
    Suites: $qt_release $qt_release-updates
    Components: main
    Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

then run 'apt-get update' and this command again.
EOF
        exit 1
    fi
    echo "Adding a deb-src entry for Debian's $qt_release made from this machine's entry for Debian:"
    printf '%s\n' "$entry" | sed 's/^/    /'
    printf '%s\n' "$entry" | "${as_root[@]}" tee /etc/apt/sources.list.d/showflst-debian-src.sources >/dev/null
    "${as_root[@]}" apt-get update
}

# A source package's version in Debian 13, as apt names it
# (6.8.2+dfsg-9+deb13u2).
source_version() { # package
    apt-get source --print-uris "$1/$qt_release" | sed -n "s/^[^ ]* $1_\(.*\)\.dsc .*/\1/p"
}

# Unpacks Qt's source into a folder, with the fixes Debian took from later
# Qt releases (its patches named upstream_*, in its order); Debian's own
# packaging changes stay out. Sets source_folder.
unpack_qt_source() {
    local into="$1" patch
    (cd "$into" && apt-get source --download-only "qt6-base=$qt_version")
    tar -xf "$into"/qt6-base_*.orig.tar.xz -C "$into"
    tar -xf "$into"/qt6-base_*.debian.tar.xz -C "$into"
    source_folder="$(echo "$into"/qtbase-everywhere-src-*)"
    grep '^upstream_' "$into/debian/patches/series" | while read -r patch; do
        patch -d "$source_folder" -p1 --quiet --forward <"$into/debian/patches/$patch"
    done
}

# Qt 6.8's UI Automation (what screen readers on Windows read) takes its
# declarations from the compiler's headers, and those of Debian 12's
# mingw-w64 (10) lack most of them and declare one that only C can read.
# Debian 13's mingw-w64 (12) has them: its four UI Automation headers, out
# of its source package, go ahead of the compiler's own when Qt is built.
# (The plugin loads their functions from the system at run time.)
unpack_uia_headers() {
    local into="$1"
    (cd "$into" && apt-get source --download-only --tar-only "mingw-w64=$uia_version")
    uia_headers="$into/uia-headers"
    mkdir -p "$uia_headers"
    tar -xf "$into"/mingw-w64_*.orig.tar.* -C "$uia_headers" --wildcards --strip-components=3 \
        '*/mingw-w64-headers/include/uiautomation*.h'
    [ -f "$uia_headers/uiautomationcore.h" ] || { echo "mingw-w64's source holds no UI Automation headers" >&2; exit 1; }
}

# The cache's folder for what a configure line builds of this version:
# qt-VERSION-WHAT-HASH, the hash that of the line (and, for Windows, of the
# toolchain file).
cache_folder() { # what, configure arguments...
    local what="$1" hash
    shift
    hash="$( { echo "$qt_version"; printf '%s\n' "$@"; [ "$what" = host ] || cat "$toolchain"; } | sha256sum | cut -c1-12)"
    echo "$cache/qt-${qt_version//[+~:]/-}-$what-$hash"
}
is_complete() { [ -f "$1/.showflst-complete" ]; }
# Records in a cache folder what it was built from, and marks it complete.
mark_complete() { # folder, configure arguments...
    local folder="$1"
    shift
    { echo "qt6-base $qt_version from Debian's $qt_release"; printf '%s\n' "$@"; } >"$folder/configure.txt"
    touch "$folder/.showflst-complete"
}

# The source, fetched and unpacked once for whatever is built.
work=""
source_folder=""
need_qt_source() {
    [ -z "$source_folder" ] || return 0
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    unpack_qt_source "$work"
}

build_host_tools() {
    # Cached tools that cannot run here (made on a newer system) are made again.
    if is_complete "$host_tools" && "$host_tools/libexec/moc" --version >/dev/null 2>&1; then
        echo "Qt $qt_version's tools for this machine: cached in $host_tools"
        return
    fi
    echo "Qt $qt_version's tools for this machine: building into $host_tools (about 7 minutes on two cores)"
    need_qt_source
    local started=$SECONDS
    rm -rf "$host_tools"
    cmake -S "$source_folder" -B "$work/build-host" -G Ninja \
        -DCMAKE_INSTALL_PREFIX="$host_tools" "${host_configure[@]}"
    cmake --build "$work/build-host" --parallel "$jobs"
    cmake --install "$work/build-host"
    mark_complete "$host_tools" "${host_configure[@]}"
    echo "Qt $qt_version's tools for this machine: built in $(( (SECONDS - started) / 60 )) minutes"
}

build_qt() {
    if is_complete "$qt_prefix" && [ -f "$qt_prefix/bin/qt-cmake" ]; then
        echo "Qt $qt_version for Windows: cached in $qt_prefix"
        return
    fi
    echo "Qt $qt_version for Windows: building into $qt_prefix (about 20 minutes on two cores)"
    need_qt_source
    unpack_uia_headers "$work"
    local started=$SECONDS
    rm -rf "$qt_prefix"
    # The toolchain file goes with the Qt it built: qt-cmake loads it from
    # there, wherever this source tree is.
    mkdir -p "$qt_prefix/lib/cmake"
    cp "$toolchain" "$qt_prefix/lib/cmake/mingw-w64-x86_64.cmake"
    cmake -S "$source_folder" -B "$work/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$qt_prefix" \
        -DQT_HOST_PATH="$host_tools" -DQT_HOST_PATH_CMAKE_DIR="$host_tools/lib/cmake" \
        -DCMAKE_CXX_FLAGS="-isystem $uia_headers" \
        "${windows_configure[@]}"
    cmake --build "$work/build" --parallel "$jobs"
    cmake --install "$work/build"
    # Shipped beside the program: Qt's licences, and its Japanese catalogue
    # from this machine's Qt translations (on Debian 12 Qt 6.4's, whose
    # Japanese texts differ from 6.8's in one string).
    mkdir -p "$qt_prefix/licenses/qt" "$qt_prefix/translations"
    cp "$source_folder"/LICENSES/* "$qt_prefix/licenses/qt/"
    rm -f "$qt_prefix/licenses/qt/LicenseRef-Qt-Commercial.txt"
    cp /usr/share/qt6/translations/qtbase_ja.qm "$qt_prefix/translations/"
    mark_complete "$qt_prefix" "${windows_built_from[@]}"
    echo "Qt $qt_version for Windows: built in $(( (SECONDS - started) / 60 )) minutes"
}

# The copyright notices and licences of the third-party code built into the
# cached Qt (zlib, PCRE2, FreeType, libpng, HarfBuzz, md4c and more), made
# from the attribution files in the source it was built from by
# packaging/windows/qt_notices.py; made again where that script changed,
# which a cached Qt built before it fetches the source for.
make_qt_notices() {
    local notices="$qt_prefix/licenses/qt-third-party" made="$qt_prefix/.showflst-notices" script
    script="$(sha256sum "$top/packaging/windows/qt_notices.py" | cut -c1-64)"
    if [ -d "$notices" ] && [ "$(cat "$made" 2>/dev/null)" = "$script" ]; then
        return
    fi
    echo "Qt $qt_version for Windows: the third-party notices, from its source's attribution files"
    need_qt_source
    rm -rf "$notices"
    python3 "$top/packaging/windows/qt_notices.py" "$source_folder" "$qt_prefix" "$notices"
    echo "$script" >"$made"
}

bash scripts/install-deps.sh --windows
qt_source_entry
qt_version="$(source_version qt6-base)"
uia_version="$(source_version mingw-w64)"
[ -n "$qt_version" ] && [ -n "$uia_version" ] \
    || { echo "apt names no qt6-base or mingw-w64 source in Debian's $qt_release" >&2; exit 1; }
windows_built_from=("${windows_configure[@]}" "UI Automation headers of mingw-w64 $uia_version")
host_tools="$(cache_folder host "${host_configure[@]}")"
qt_prefix="${SHOWFLST_WINDOWS_QT:-$(cache_folder mingw-w64 "${windows_built_from[@]}")}"
build_host_tools
build_qt
make_qt_notices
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

# The licence texts shipped with it: Qt's, the notices of the third-party
# code built into Qt, and the MinGW run-time's.
licenses="$top/build-windows/licenses"
rm -rf "$licenses"
mkdir -p "$licenses/mingw-w64"
cp -r "$qt_prefix/licenses/qt" "$qt_prefix/licenses/qt-third-party" "$licenses/"
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/mingw-w64/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$licenses/mingw-w64/mingw-w64-runtime.txt"

echo "== the Windows program: build"
# What the build runs on this machine (the icon renderer) is built for this
# machine first, with its Qt: a cross build cannot run what it builds.
cmake -S "$top/packaging/icon" -B build-windows/build-tools -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build-windows/build-tools --parallel "$jobs"
# A build tree made with another Qt (another cache folder: another version
# or configure line) is configured afresh, for CMake keeps the Qt it found
# first. (It holds the folder's path with links resolved, as qt-cmake
# finds it.)
fresh=()
if [ -f build-windows/build/CMakeCache.txt ] \
    && ! grep -qxF "Qt6_DIR:PATH=$(cd "$qt_prefix" && pwd -P)/lib/cmake/Qt6" build-windows/build/CMakeCache.txt; then
    echo "build-windows/build was configured with another Qt: configured afresh"
    fresh=(--fresh)
fi
"$qt_prefix/bin/qt-cmake" "${fresh[@]}" -S "$top" -B build-windows/build -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DSHOWFLST_WERROR=ON \
    -DQT_HOST_PATH="$host_tools" -DQT_HOST_PATH_CMAKE_DIR="$host_tools/lib/cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
    -DSHOWFLST_RENDER_ICON="$top/build-windows/build-tools/render_icon" \
    -DSHOWFLST_QT_TRANSLATIONS="$qt_prefix/translations" \
    -DSHOWFLST_LICENSES="$licenses" \
    -DSHOWFLST_SIGN_CERTIFICATE="${SHOWFLST_SIGN_CERTIFICATE:-}" \
    -DSHOWFLST_SIGN_KEY="${SHOWFLST_SIGN_KEY:-}" \
    -DSHOWFLST_SIGN_TIMESTAMP="${SHOWFLST_SIGN_TIMESTAMP:-}"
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
# The tests' commands on the host (chattr, mount, ln) go through a loop of
# their own here: a program started from Wine 10 is at times never run.
bash tests/host_commands.sh "$top/build-windows/host-commands" \
    ctest --test-dir build-windows/build --output-on-failure --no-tests=error

echo "== the Windows program: end to end under Wine, from its ready-to-run folder"
WINE="$wine" bash tests/e2e/windows_program.sh build-windows/showflst

echo "== the Windows installer: install, use, uninstall under Wine"
WINE="$wine" bash tests/package/check_windows_installer.sh build-windows/showflst-*-windows-x64.exe build-windows/showflst

echo "== the Windows packages, signed with a certificate made for the test"
WINE="$wine" bash tests/package/check_windows_signing.sh build-windows/build build-windows/showflst-*-windows-x64.exe
