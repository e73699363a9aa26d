#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Only what is missing is installed; as root directly, otherwise through sudo.
#   install-deps.sh            the Linux program and its tests
#   install-deps.sh --windows  and the Windows program's cross build, Wine and NSIS
set -euo pipefail

packages=(
    cmake g++ make                       # build tools
    qt6-base-dev qt6-base-dev-tools      # Qt 6 Core, Gui, Widgets, Test, uic and moc
    qt6-qpa-plugins libgl-dev            # platform plugins; the GL headers Qt's CMake files want
    fonts-ipafont-gothic                 # IPAPGothic, metric-compatible stand-in for the designed font
    qt6-translations-l10n                # Qt's own texts in Japanese
    locales libc-l10n                    # the ja_JP.UTF-8 locale and the C library's Japanese messages
    xvfb xauth xdotool x11-apps x11-utils  # end-to-end tests: a headless X server, real input, pictures, window states
    dbus at-spi2-core python3-pyatspi    # end-to-end test: an assistive-technology client over AT-SPI
    clang libclang-rt-dev                # libFuzzer targets (the release's own clang: 14 on Debian 12, 19 on 13)
    clang-tidy                           # static checks
    dpkg-dev lintian desktop-file-utils appstream  # the Debian package: dependencies, checks
    libx11-dev libxtst-dev               # the start-up benchmark's harness
)
if [ "${1:-}" = "--windows" ]; then
    packages+=(
        ninja-build perl xz-utils bzip2      # building Qt for Windows from Debian's sources
        mingw-w64 g++-mingw-w64-x86-64-posix # the cross compiler, with the C++ standard library's threads
        wine64 wine                          # Wine: the loader, and wineserver and winepath on the PATH
        imagemagick                          # pictures of the Windows program and its installer
        icoutils python3-pefile              # the installer check: icons, manifests and version information read out of the programs
        nsis zip                             # the installer and the zip
        osslsigncode openssl unzip           # signing, and its check with a certificate made for it
        e2fsprogs                            # chattr: under Wine, folders that refuse new files (Debian 13 may lack it)
    )
fi

# The tests run under the Japanese locale's messages and an English locale.
locales=(ja_JP.UTF-8 en_US.UTF-8)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    "${as_root[@]}" apt-get update
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

for locale in "${locales[@]}"; do
    if ! locale -a | grep -qix "${locale/UTF-8/utf8}"; then
        echo "Generating the locale $locale"
        "${as_root[@]}" localedef -i "${locale%%.*}" -f UTF-8 "$locale"
    fi
done
