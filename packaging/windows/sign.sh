#!/bin/sh
# Signs a Windows program in place (Authenticode, SHA-256) with
# osslsigncode: the build runs it on showflst.exe before packing, and
# makensis on the uninstaller and the installer it writes.
#   sign.sh CERTIFICATE KEY TIMESTAMP_URL FILE
# CERTIFICATE holds the certificate and the chain up to its authority (PEM or
# DER), KEY its private key, unencrypted (PEM or DER). With TIMESTAMP_URL
# (an RFC 3161 server), the signature is timestamped, so that it stays valid
# after the certificate expires; where the server cannot be reached, the
# file is signed without, and a warning says so. An empty TIMESTAMP_URL
# signs without.
set -eu
certificate="$1" key="$2" timestamp="$3" file="$4"
signed="$file.signed"
rm -f "$signed"
sign() {
    osslsigncode sign -certs "$certificate" -key "$key" -h sha256 \
        -n "作業結果ファイル 自動表示設定" "$@" -in "$file" -out "$signed" >/dev/null
}
if [ -n "$timestamp" ]; then
    if ! sign -ts "$timestamp"; then
        echo "warning: the timestamp server $timestamp did not answer: $file is signed without a timestamp" >&2
        rm -f "$signed"
        sign
    fi
else
    sign
fi
mv "$signed" "$file"
