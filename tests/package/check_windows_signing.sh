#!/usr/bin/env bash
# The Windows packages, signed: with a throwaway certificate made here,
# cpack packs the build again, into a folder of the test's own. The
# installer, showflst.exe in the zip, and showflst.exe and the uninstaller
# that the installer installs each carry a signature that osslsigncode
# verifies against that certificate; the uninstaller so signed uninstalls.
# The installer that the build made without a certificate carries none.
#   check_windows_signing.sh BUILD-FOLDER UNSIGNED-INSTALLER
# Wine's prefix and settings come from the caller (scripts/windows.sh).
set -euo pipefail
build="$(realpath "$1")"
unsigned="$(realpath "$2")"
here="$(cd "$(dirname "$0")" && pwd)"
wine="${WINE:-/usr/lib/wine/wine64}"
export LANG=en_US.UTF-8 LC_ALL=
fail() { echo "FAIL: $*"; exit 1; }
ok() { echo "ok:   $*"; }

source "$here/../e2e/xserver.sh"
start_xserver
wineserver -k 2>/dev/null || true
wineserver -w
trap 'wineserver -k 2>/dev/null || true; end_test' EXIT
drive_c="$WINEPREFIX/drive_c"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\showflst'
for root in HKCU HKLM; do
    if "$wine" reg query "$root\\$uninstall_key" >/dev/null 2>&1; then
        fail "showflst is installed in this Wine prefix already ($root): the check needs it without"
    fi
done

# Verified against the certificate made here, as its own authority.
verify() { # what, file
    osslsigncode verify -CAfile "$work/cert.pem" -in "$2" >"$work/verified" 2>&1 \
        || fail "$1 is not signed as it should be: $(tail -n 5 "$work/verified")"
    grep -q '^Signature verification: ok' "$work/verified" && grep -q 'Subject: /CN=showflst signing test' "$work/verified" \
        || fail "$1: $(cat "$work/verified")"
    ok "$1: signed by the test's certificate; osslsigncode: $(grep '^Signature verification' "$work/verified")"
}

echo "-- built without a certificate, the installer is not signed"
if [ -n "${SHOWFLST_SIGN_CERTIFICATE:-}" ]; then
    echo "skipped: the build was given a certificate (SHOWFLST_SIGN_CERTIFICATE)"
elif osslsigncode verify -in "$unsigned" >"$work/verified" 2>&1; then
    fail "the installer made without a certificate has a signature: $(cat "$work/verified")"
else
    grep -q 'No signature found' "$work/verified" || fail "osslsigncode could not read $unsigned: $(cat "$work/verified")"
    ok "$(basename "$unsigned"): no signature"
fi

echo "-- packed with a certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=showflst signing test" \
    -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
(cd "$build" && cpack -B "$work/packages" \
    -D CPACK_SHOWFLST_SIGN_CERTIFICATE="$work/cert.pem" -D CPACK_SHOWFLST_SIGN_KEY="$work/key.pem" \
    -D CPACK_SHOWFLST_SIGN_TIMESTAMP= >"$work/cpack.log" 2>&1) || fail "cpack with a certificate: $(tail -n 20 "$work/cpack.log")"
installer="$(echo "$work"/packages/showflst-*-windows-x64.exe)"
zip="$(echo "$work"/packages/showflst-*-windows-x64.zip)"
verify "the installer" "$installer"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
verify "showflst.exe in the zip" "$(find "$work/zip" -name showflst.exe)"

echo "-- installed from the signed installer: the program and the uninstaller are signed"
folder="$drive_c/signed/showflst"
rm -rf "$drive_c/signed"
status=0
"$wine" "$installer" /S /CurrentUser '/D=C:\signed\showflst' || status=$?
[ "$status" -eq 0 ] || fail "the signed installer ended with status $status"
verify "the installed showflst.exe" "$folder/showflst.exe"
verify "the installed Uninstall.exe" "$folder/Uninstall.exe"
x86_64-w64-mingw32-gcc -municode -O2 -o "$work/run_command.exe" "$here/run_command.c"
command="$("$wine" reg query "HKCU\\$uninstall_key" /v QuietUninstallString | sed -n 's/.*REG_SZ *//p' | tr -d '\r')"
status="$("$wine" "$work/run_command.exe" "$command" | tr -d '\r')"
[ "$status" = 0 ] || fail "the signed uninstaller ended with status $status"
# The uninstaller itself, and with it the folder, goes once it has ended.
deadline=$((SECONDS + 30))
while [ -e "$folder" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.3; done
[ ! -e "$folder" ] || fail "the signed uninstaller left $(find "$folder")"
rmdir "$drive_c/signed"
ok "the signed uninstaller, run as Apps & features runs it, uninstalled with status 0"
