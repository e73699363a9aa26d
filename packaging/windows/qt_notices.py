#!/usr/bin/env python3
"""The copyright notices and licences of the third-party code that a Qt for
Windows build carries, one text file a library, from Qt's own attribution
files (qt_attribution.json) in the source it was built from.

    qt_notices.py QT_SOURCE QT_PREFIX OUT_FOLDER

Which attributions apply follows from the features the build has, as its
qt_lib_*.pri files in QT_PREFIX/mkspecs/modules list them: a library that is
bundled only where the system's copy is not used, or that a feature brings,
counts where that feature is on. Attributions for other systems, for modules
that are not shipped (Qt Test, Network, D-Bus, OpenGL, Vulkan) and for the
build system are left out. A licence named by its identifier alone is the
generic text in Qt's LICENSES folder, which is shipped beside these files.
"""
import json
import pathlib
import re
import sys


def features(prefix):
    """The features the build has on, from every module's .pri files."""
    enabled = set()
    for pri in (prefix / "mkspecs" / "modules").glob("qt_lib_*.pri"):
        for line in pri.read_text(encoding="utf-8").splitlines():
            match = re.match(r"\S+\.enabled_features\s*=\s*(.*)", line)
            if match:
                enabled.update(match.group(1).split())
    return enabled


def bundled(feature):
    """On, with Qt's own copy rather than the system's."""
    return lambda on: feature in on and f"system-{feature}" not in on


always = lambda on: True  # noqa: E731 (a table of conditions reads best so)

# Each attribution of Qt Core, Gui, Widgets and the Windows plugins, by its
# Id, with when a Windows build carries it.
SHIPPED = {
    # Qt Core
    "blake2": always,
    "md4": always,
    "md5": always,
    "sha1": always,
    "rfc6234": always,
    "sha3_endian": always,
    "sha3_keccak": always,
    "siphash": always,
    "unicode-character-database": always,
    "unicode-cldr": always,
    "zlib": lambda on: "system-zlib" not in on,
    "doubleconversion": bundled("doubleconversion"),
    "pcre2": bundled("pcre2"),
    "pcre2-sljit": bundled("pcre2"),
    "easing": lambda on: "easingcurve" in on,
    "tinycbor": lambda on: "cborstreamreader" in on or "cborstreamwriter" in on,
    "tika-mimetypes": lambda on: "mimetype-database" in on,
    # Qt Gui
    "freetype": bundled("freetype"),
    "freetype-zlib": bundled("freetype"),
    "freetype-bdf": bundled("freetype"),
    "freetype-pcf": bundled("freetype"),
    "harfbuzz-ng": bundled("harfbuzz"),
    "libpng": bundled("png"),
    "libjpeg": bundled("jpeg"),
    "md4c": lambda on: "textmarkdownreader" in on and "system-textmarkdownreader" not in on,
    "icc-srgb-color-profile": always,
    "grayraster": always,
    "smooth-scaling-algorithm": always,
    "xserverhelper": always,
    "webgradients": always,
    "aglfn": lambda on: "pdf" in on,
    # Qt Gui on Windows: the Direct3D 12 backend of its rendering layer.
    "d3d12memoryallocator": always,
    "rhi-miniengine-d3d12-mipmap": always,
}


def attributions(source):
    """Every attribution in the source, with the folder of its file."""
    for path in sorted(source.rglob("qt_attribution.json")):
        data = json.loads(path.read_text(encoding="utf-8"), strict=False)
        for entry in data if isinstance(data, list) else [data]:
            yield path.parent, entry


def notice(folder, entry, source):
    """The text of one library's notice."""
    lines = [entry["Name"], "=" * len(entry["Name"]), ""]
    for field, label in (("Version", "Version"), ("Homepage", "Homepage"), ("QtUsage", "Used"),
                         ("License", "Licence"), ("Copyright", "Copyright")):
        value = entry.get(field)
        if isinstance(value, list):
            value = "\n".join(value)
        if value:
            lines.append(f"{label}: {value.strip()}")
    files = entry.get("LicenseFiles") or ([entry["LicenseFile"]] if entry.get("LicenseFile") else [])
    texts = []
    for name in files:
        texts.append((folder / name).resolve().read_text(encoding="utf-8", errors="replace").rstrip())
    if not texts:
        for licence in re.findall(r"[A-Za-z0-9.+-]+", entry.get("LicenseId", "")):
            generic = source / "LICENSES" / f"{licence}.txt"
            if generic.is_file():
                lines.append(f"Licence text: licenses/qt/{licence}.txt")
    lines.append("")
    return "\n".join(lines + [text + "\n" for text in texts])


def main():
    source, prefix, out = (pathlib.Path(argument) for argument in sys.argv[1:4])
    on = features(prefix)
    out.mkdir(parents=True, exist_ok=True)
    found = set()
    for folder, entry in attributions(source / "src"):
        identifier = entry.get("Id", "")
        if identifier in SHIPPED and SHIPPED[identifier](on):
            found.add(identifier)
            (out / f"{identifier}.txt").write_text(notice(folder, entry, source), encoding="utf-8")
    # Qt Gui's painting code takes its gradients from a generator outside src/.
    for folder, entry in attributions(source / "util" / "gradientgen"):
        if entry.get("Id") in SHIPPED:
            found.add(entry["Id"])
            (out / f"{entry['Id']}.txt").write_text(notice(folder, entry, source), encoding="utf-8")
    missing = {identifier for identifier, applies in SHIPPED.items() if applies(on)} - found
    if missing:
        sys.exit(f"qt_attribution.json names none of: {', '.join(sorted(missing))}")


if __name__ == "__main__":
    main()
