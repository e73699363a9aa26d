#!/usr/bin/python3
"""Reads what the Windows tests check out of the files themselves, and
prints it as NAME=VALUE lines for the shell to compare:

  windows_files.py shortcut FILE.lnk  the shortcut's strings (Shell Link format)
  windows_files.py version FILE.exe   the version information's strings
  windows_files.py manifest FILE.exe  what the embedded manifest declares
  windows_files.py message-boxes FILE the texts of the message boxes that Wine's
                                      msgbox trace channel logged in FILE (their
                                      first 80 or so characters)
  windows_files.py picture FILE.ppm DRAWING.xpm
                                      the picture at the left edge of a window's
                                      image (binary PPM): its size, how many of its
                                      pixels are the drawing's, the per cent of
                                      those in colours the drawing does not have
                                      (blends of a smoothed scaling), and the
                                      drawing's proportions against the XPM's,
                                      in per cent (100: not stretched)

The shortcut is read by its published binary format (a header, optional ID
list and link info, then counted strings); the programs with pefile.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree
from collections import Counter

import pefile

# Shell Link header flags: which parts follow the 76-byte header.
HAS_ID_LIST = 0x01
HAS_LINK_INFO = 0x02
STRINGS = [(0x04, "description"), (0x08, "relative_path"), (0x10, "working_folder"),
           (0x20, "arguments"), (0x40, "icon_location")]
IS_UNICODE = 0x80
ENVIRONMENT_BLOCK = 0xA0000001


def shortcut(path):
    data = open(path, "rb").read()
    header_size, = struct.unpack_from("<I", data, 0)
    if header_size != 0x4C or data[4:20] != bytes.fromhex("0114020000000000c000000000000046"):
        sys.exit(f"{path}: not a shortcut")
    flags, = struct.unpack_from("<I", data, 0x14)
    at = header_size
    if flags & HAS_ID_LIST:
        size, = struct.unpack_from("<H", data, at)
        at += 2 + size
    if flags & HAS_LINK_INFO:
        size, = struct.unpack_from("<I", data, at)
        # The target's local path, in the ANSI code page: a fallback only.
        at += size
    wide = flags & IS_UNICODE
    for flag, name in STRINGS:
        if flags & flag:
            count, = struct.unpack_from("<H", data, at)
            at += 2
            length = count * (2 if wide else 1)
            # Wine counts a terminating NUL in, Windows does not.
            text = data[at:at + length].decode("utf-16-le" if wide else "latin-1").rstrip("\0")
            at += length
            print(f"{name}={text}")
    # Extra data blocks, up to the terminal block of size 0.
    while at + 4 <= len(data):
        size, = struct.unpack_from("<I", data, at)
        if size < 8:
            break
        signature, = struct.unpack_from("<I", data, at + 4)
        if signature == ENVIRONMENT_BLOCK:
            target = data[at + 268:at + 268 + 520].decode("utf-16-le").split("\0")[0]
            print(f"environment_target={target}")
        at += size


def version(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            for table in getattr(entry, "StringTable", []):
                language = table.LangID.decode()
                for key, value in table.entries.items():
                    print(f"{language}:{key.decode()}={value.decode()}")


def manifest(path):
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    found = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                rva, size = language.data.struct.OffsetToData, language.data.struct.Size
                found.append((name.id, pe.get_data(rva, size)))
    for identifier, text in found:
        print(f"manifest_id={identifier}")
    if len(found) != 1:
        return
    root = ElementTree.fromstring(found[0][1])

    def local(tag):
        return tag.rsplit("}", 1)[-1]

    for element in root.iter():
        tag = local(element.tag)
        if tag in ("dpiAware", "dpiAwareness", "longPathAware"):
            print(f"{tag}={element.text.strip()}")
        elif tag == "supportedOS":
            print(f"supportedOS={element.get('Id')}")
        elif tag == "requestedExecutionLevel":
            print(f"requestedExecutionLevel={element.get('level')}")
        elif tag == "dependentAssembly":
            for identity in element:
                if local(identity.tag) == "assemblyIdentity":
                    print(f"dependency={identity.get('name')} {identity.get('version')}")


def message_boxes(path):
    escapes = {"\\": "\\", "n": " ", "r": "", "t": " ", '"': '"'}

    def unescape(code):
        code = code.group(1)
        return escapes[code] if code in escapes else chr(int(code, 16))

    for line in open(path, encoding="utf-8", errors="replace"):
        match = re.search(r':trace:msgbox:MSGBOX_OnInit L"(.*)"', line)
        if match:
            print("message_box=" + re.sub(r'\\(\\|n|r|t|"|[0-9a-f]{4})', unescape, match.group(1)))


def extent(points):
    """The smallest rectangle holding the points: left, top, width, height."""
    xs, ys = [x for x, _ in points], [y for _, y in points]
    return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1


def picture(path, drawing):
    data = open(path, "rb").read()
    # The header: four fields, each after white space or a comment line.
    header = re.match(rb"(P6)(?:\s+(?:#[^\n]*\n\s*)*(\d+)){3}", data)
    fields = re.findall(rb"(?:#[^\n]*\n|\s)+(\d+)", data[2:header.end()]) if header else []
    if not header or len(fields) != 3 or fields[2] != b"255":
        sys.exit(f"{path}: not a binary PPM of 8-bit channels")
    width, height = int(fields[0]), int(fields[1])
    pixels = data[header.end() + 1:]

    def at(x, y):
        i = 3 * (y * width + x)
        return pixels[i:i + 3]

    # The picture's background: the commonest colour of the window's left
    # edge, which the picture covers from top to bottom; the picture is
    # where that colour is.
    edge = Counter(at(2, y) for y in range(height))
    background = edge.most_common(1)[0][0]
    left, top, picture_width, picture_height = extent(
        [(x, y) for y in range(height) for x in range(width) if at(x, y) == background])
    text = open(drawing).read()
    colours = {bytes.fromhex(colour) for colour in
               re.findall(r'^"\S+\s+c\s+#([0-9A-Fa-f]{6})"', text, re.MULTILINE)}
    # The drawing's own extent: its rows (the strings as wide as its first
    # line says), where a pixel is not "None".
    width_drawn, height_drawn, _, per_pixel = map(int, re.search(r'"(\d+) (\d+) (\d+) (\d+)', text).groups())
    transparent = re.search(r'^"(\S+)\s+c\s+None"', text, re.MULTILINE).group(1)
    rows = [row for row in re.findall(r'^"([^"]*)"', text, re.MULTILINE) if len(row) == width_drawn * per_pixel][:height_drawn]
    opaque = [(x, y) for y, row in enumerate(rows) for x in range(width_drawn)
              if row[x * per_pixel:(x + 1) * per_pixel] != transparent]
    _, _, drawing_width, drawing_height = extent(opaque)
    drawn = blended = 0
    shown = []
    for y in range(top, top + picture_height):
        for x in range(left, left + picture_width):
            colour = at(x, y)
            if colour != background:
                drawn += 1
                blended += colour not in colours
                shown.append((x, y))
    print(f"size={picture_width}x{picture_height}")
    print(f"drawn={drawn}")
    print(f"blended={100 * blended // max(drawn, 1)}")
    if shown:
        _, _, shown_width, shown_height = extent(shown)
        print(f"proportions={round(100 * (shown_width / shown_height) / (drawing_width / drawing_height))}")


if __name__ == "__main__":
    commands = {"shortcut": shortcut, "version": version, "manifest": manifest, "message-boxes": message_boxes}
    if len(sys.argv) == 4 and sys.argv[1] == "picture":
        picture(sys.argv[2], sys.argv[3])
    elif len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    else:
        commands[sys.argv[1]](sys.argv[2])
