#!/usr/bin/python3
"""Makes the installer inputs in this folder from packaging/icon.svg and the text below.

    icons/32x32.png, icons/128x128.png, icons/128x128@2x.png (256 pixels)
    icons/icon.ico   the three PNG images in one icon file
    EULA.txt         the program's licence terms, naming every third-party component that the
                     package carries and where its licence is installed

Run with Debian's python and rsvg-convert (librsvg2-bin) from anywhere:
    /usr/bin/python3 packaging/make_installer_inputs.py [output folder]
The output is byte for byte the same on every run, and it is committed, so builds never need
either tool; a test makes everything again and compares. Run this after changing the drawing
or the licence text and commit the results.
"""

import os
import re
import struct
import subprocess
import sys
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = sys.argv[1] if len(sys.argv) > 1 else HERE
DRAWING = os.path.join(HERE, "icon.svg")

# File name and size in pixels, in the order the icon file holds them.
ICONS = [("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)]


def program_version():
    # The program's own version, as the desktop program reports it.
    with open(os.path.join(os.path.dirname(HERE), "desktop", "setup.h"), encoding="utf-8") as file:
        return re.search(r'kAppVersion = "([0-9.]+)"', file.read()).group(1)


VERSION = program_version()
WIDTH = 72  # plain text read in a terminal, an installer's box and a text editor alike

# (component, version, what it does here, licence, folder under third-party/ with its notices)
COMPONENTS = [
    ("PDFium", "chromium/7934, as built by pdfium-binaries and packaged by pdfium-node 1.2.1",
     "reads PDF files (resources/engine/libpdfium.so)",
     "BSD 3-Clause License; the code it includes is under the licences named in its notices: "
     "Abseil and LLVM libc (Apache License 2.0, the latter with LLVM Exceptions), "
     "Anti-Grain Geometry, fast_float, FreeType, ICU (Unicode License V3), Little CMS, "
     "libjpeg-turbo, OpenJPEG, libpng, LibTIFF, simdutf and zlib; the packaging is under the "
     "MIT License",
     "pdfium"),
    ("ONNX Runtime", "1.30.0",
     "runs the recognition models that check the columns of scanned pages "
     "(resources/engine/libonnxruntime.so.1)",
     "MIT License; the code it includes is under the licences named in ThirdPartyNotices.txt",
     "onnxruntime"),
    ("llama.cpp", "as carried by node-llama-cpp 3.21.1",
     "the local OCR engine llama-server (resources/engine/llama-server)",
     "MIT License",
     "llama.cpp"),
    ("Preact and Preact Signals",
     "preact 10.29.8, @preact/signals 2.11.4, @preact/signals-core 1.14.5",
     "the page of the program's window, built into the desktop program",
     "MIT License",
     "preact"),
    ("JSON for Modern C++", "nlohmann/json 3.11",
     "reads and writes JSON, built into both programs",
     "MIT License",
     "nlohmann-json"),
]

EULA_SECTIONS = [
    ("", [
        f"Corvalent Varnel {VERSION}",
        "End-user licence agreement",
    ]),
    ("", [
        "These terms are an agreement between you and Corvalent about the program Corvalent "
        "Varnel: the desktop program varnel-desktop-app, the MCP server varnel-mcp, their "
        "resources and their documentation (together, the Software). By installing or using "
        "the Software you accept these terms. If you do not accept them, do not install or "
        "use it.",
    ]),
    ("1. Licence", [
        "Corvalent grants you a non-exclusive, non-transferable licence to install the "
        "Software on computers that you own or control and to use it there, for your own "
        "purposes and those of your organisation.",
        "You may not sell, rent or sublicense the parts of the Software that Corvalent owns, "
        "and you may not remove or change the copyright and licence notices that come with "
        "the Software.",
    ]),
    ("2. Third-party components", [
        "The Software contains the components below. Each is licensed to you by its authors "
        "under its own licence, whose full text and notices are installed with the Software "
        "in the folder third-party beside this file (on Debian: "
        "/usr/share/doc/corvalent-varnel/third-party/). For each component, its licence "
        "governs your use of it, and nothing in these terms limits the rights that licence "
        "gives you, including the rights to use, copy, modify and redistribute that component "
        "and to study it.",
        "@components",
        "Recognition models that the program downloads at your request are not part of the "
        "Software. They are covered by the licences their publishers give them.",
    ]),
    ("3. Your documents and your data", [
        "The Software reads your documents on your own computer. It does not send them, their "
        "names or their content anywhere. The files it writes (results, settings, page "
        "previews and downloaded models) stay in your own folders.",
        "Unless you or your administrator switch it off, the desktop program sends anonymous "
        "usage counts and reports of its own crashes to Corvalent, as its documentation "
        "describes; they never hold a document, a document's name, a path, a user name or any "
        "content. Switching off \"analytics\" in the settings deletes what has not been sent "
        "yet and stops it. varnel-mcp sends nothing at all.",
    ]),
    ("4. No warranty", [
        "The Software reads printed figures and checks that they tie out, but it can misread "
        "a document. Check the results before you rely on them. The Software is provided "
        "\"as is\", without warranty of any kind, express or implied, including the "
        "warranties of merchantability, fitness for a particular purpose and non-infringement.",
    ]),
    ("5. Limitation of liability", [
        "To the extent the law allows, Corvalent is not liable for any indirect, incidental, "
        "special or consequential damages, or for lost profits, data or business, arising out "
        "of the use of the Software or the inability to use it, even if it was told that they "
        "could happen. Where the law does not allow these limits, they apply as far as it "
        "does.",
    ]),
    ("6. End of the licence", [
        "The licence ends when you break these terms or when you remove the Software from "
        "every computer. Sections 2 to 5 stay in force after it ends.",
    ]),
]


def wrap(text, indent=""):
    return textwrap.fill(text, WIDTH, initial_indent=indent, subsequent_indent=indent,
                         break_on_hyphens=False, break_long_words=False)


def component_lines():
    lines = []
    for name, version, role, licence, folder in COMPONENTS:
        lines.append(textwrap.fill(f"- {name} ({version}): {role}.", WIDTH, subsequent_indent="  ",
                                   break_on_hyphens=False, break_long_words=False))
        lines.append(wrap(f"Licence: {licence}.", "  "))
        lines.append(wrap(f"Notices: third-party/{folder}/", "  "))
    return "\n".join(lines)


def eula_text():
    blocks = []
    for heading, paragraphs in EULA_SECTIONS:
        if heading:
            blocks.append(heading)
        for paragraph in paragraphs:
            blocks.append(component_lines() if paragraph == "@components" else wrap(paragraph))
    return "\n\n".join(blocks) + "\n"


def render_png(size):
    # rsvg-convert writes no time stamp or other varying chunk, so equal input gives equal bytes.
    return subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size),
                           "--format", "png", DRAWING], check=True, capture_output=True).stdout


def ico_file(images):
    """An icon file holding PNG images, as Windows reads them since Vista: a 6-byte header,
    one 16-byte entry per image (a width or height of 256 is written as 0), then the images."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return header + entries + data


def write(relative, content):
    path = os.path.join(OUT, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(content)


def main():
    images = []
    for name, size in ICONS:
        png = render_png(size)
        write(os.path.join("icons", name), png)
        images.append((size, png))
    write(os.path.join("icons", "icon.ico"), ico_file(images))
    write("EULA.txt", eula_text().encode("utf-8"))


if __name__ == "__main__":
    main()
