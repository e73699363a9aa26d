#!/usr/bin/env bash
# Prints a deb-src entry (deb822 format) made from this machine's own apt
# entries for its Debian release: the same URIs, suites, components and
# keyring as its 'deb' entries, so that a mirror or a proxy configured here
# serves the sources too. Prints nothing where no such entry exists.
#   debian-source-entry.sh [--release CODENAME] [APT_ETC]
# APT_ETC defaults to /etc/apt. The machine's release is VERSION_CODENAME of
# /etc/os-release ($OS_RELEASE overrides). With --release, the entry is for
# another Debian release from the same archive: its suites are the
# machine's renamed (bookworm-updates gives trixie-updates). Debian's
# keyring holds the keys of the release after the machine's own.
set -euo pipefail
release=""
if [ "${1:-}" = "--release" ]; then
    release="$2"
    shift 2
fi
apt_etc="${1:-/etc/apt}"
codename="$(. "${OS_RELEASE:-/etc/os-release}" && echo "${VERSION_CODENAME:-}")"
[ -n "$codename" ] || exit 0
release="${release:-$codename}"

# deb822 stanzas (sources.list.d/*.sources): an enabled stanza whose Types
# hold deb and whose Suites hold the release is copied whole, comments left
# out, with Types: deb-src.
for file in "$apt_etc"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" -v release="$release" '
        # bookworm-updates for trixie: trixie-updates
        function renamed(suite) {
            return index(suite, codename) == 1 ? release substr(suite, length(codename) + 1) : suite
        }
        function value(line) { sub(/^[^:]*:[ \t]*/, "", line); return " " line " " }
        function flush() {
            if (stanza != "" && types ~ / deb / && suites ~ (" " codename " ") && enabled !~ /^ no /) {
                sub(/^[Tt]ypes:[^\n]*/, "Types: deb-src", stanza)
                printf "%s\n\n", stanza
            }
            stanza = ""; types = ""; suites = ""; enabled = ""
        }
        /^[ \t]*$/ { flush(); next }
        /^#/ { next }
        {
            field = tolower($1)
            if (field == "types:") types = value($0)
            if (field == "suites:") {
                suites = value($0)
                line = "Suites:"
                for (k = 2; k <= NF; k++) line = line " " renamed($k)
                $0 = line
            }
            if (field == "enabled:") enabled = tolower(value($0))
            stanza = stanza == "" ? $0 : stanza "\n" $0
        }
        END { flush() }' "$file"
done

# One-line entries (sources.list, sources.list.d/*.list):
#   deb [option=value ...] URI SUITE COMPONENT...
# turned into deb822 stanzas; signed-by, arch and trusted carry over.
for file in "$apt_etc"/sources.list "$apt_etc"/sources.list.d/*.list; do
    [ -f "$file" ] || continue
    awk -v codename="$codename" -v release="$release" '
        # bookworm-updates for trixie: trixie-updates
        function renamed(suite) {
            return index(suite, codename) == 1 ? release substr(suite, length(codename) + 1) : suite
        }
        $1 != "deb" { next }
        {
            i = 2; signed = ""; arch = ""; trusted = ""
            if ($2 ~ /^\[/) {
                options = ""
                for (; i <= NF; i++) { options = options " " $i; if ($i ~ /\]$/) { i++; break } }
                gsub(/[\[\]]/, "", options)
                n = split(options, option, " ")
                for (k = 1; k <= n; k++) {
                    split(option[k], pair, "=")
                    if (pair[1] == "signed-by") signed = pair[2]
                    if (pair[1] == "arch") { arch = pair[2]; gsub(/,/, " ", arch) }
                    if (pair[1] == "trusted") trusted = pair[2]
                }
            }
            uri = $i; suite = $(i + 1)
            if (suite != codename) next
            suite = renamed(suite)
            components = ""
            for (k = i + 2; k <= NF && $k !~ /^#/; k++) components = components (components == "" ? "" : " ") $k
            print "Types: deb-src"
            print "URIs: " uri
            print "Suites: " suite
            print "Components: " components
            if (signed != "") print "Signed-By: " signed
            if (arch != "") print "Architectures: " arch
            if (trusted != "") print "Trusted: " trusted
            print ""
        }' "$file"
done
