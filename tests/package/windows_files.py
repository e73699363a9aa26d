#!/usr/bin/python3
"""Reads what the Windows tests check out of the files themselves, and
prints it as NAME=VALUE lines for the shell to compare:

  windows_files.py shortcut FILE.lnk  the shortcut's strings (Shell Link format)
  windows_files.py version FILE.exe   the version information's strings
  windows_files.py manifest FILE.exe  what the embedded manifest declares
  windows_files.py message-boxes FILE the texts of the message boxes that Wine's
                                      msgbox trace channel logged in FILE (their
                                      first 80 or so characters)

The shortcut is read by its published binary format (a header, optional ID
list and link info, then counted strings); the programs with pefile.
"""
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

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


if __name__ == "__main__":
    commands = {"shortcut": shortcut, "version": version, "manifest": manifest, "message-boxes": message_boxes}
    if len(sys.argv) != 3 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](sys.argv[2])
