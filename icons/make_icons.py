#!/usr/bin/env python3
"""Draws the bundle icons: the toolbar's logo, a rounded square with a header line and
column lines in the accent colour. Needs ImageMagick's convert; run from anywhere."""

import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ACCENT = "#58A6FF"
BACKGROUND = "#0D1117"


def draw(size, path):
    scale = size / 256
    def s(value):
        return round(value * scale, 2)
    subprocess.run([
        "convert", "-size", f"{size}x{size}", "xc:none",
        "-fill", BACKGROUND, "-stroke", ACCENT, "-strokewidth", str(max(1.5, s(14))),
        "-draw", f"roundrectangle {s(16)},{s(16)} {s(240)},{s(240)} {s(44)},{s(44)}",
        "-fill", "none",
        "-draw", f"line {s(16)},{s(92)} {s(240)},{s(92)}",
        "-draw", f"line {s(100)},{s(92)} {s(100)},{s(240)}",
        "-draw", f"line {s(172)},{s(92)} {s(172)},{s(240)}",
        "-strip", "-define", "png:exclude-chunks=date,time", f"PNG32:{path}",
    ], check=True)


def icns(entries, path):
    """Apple icon container: 'icns', its length, then (type, length, PNG data) per size."""
    chunks = b""
    for kind, png in entries:
        with open(png, "rb") as data:
            body = data.read()
        chunks += kind + struct.pack(">I", len(body) + 8) + body
    with open(path, "wb") as out:
        out.write(b"icns" + struct.pack(">I", len(chunks) + 8) + chunks)


def main():
    out = lambda name: os.path.join(HERE, name)
    draw(32, out("32x32.png"))
    draw(128, out("128x128.png"))
    draw(256, out("128x128@2x.png"))
    draw(512, "/tmp/rowlark-icon-512.png")
    icns([(b"icp5", out("32x32.png")), (b"ic07", out("128x128.png")),
          (b"ic08", out("128x128@2x.png")), (b"ic09", "/tmp/rowlark-icon-512.png")],
         out("icon_logo.icns"))
    subprocess.run(["convert", out("128x128@2x.png"), "-define", "icon:auto-resize=256,64,48,32,16",
                    out("icon_logo.ico")], check=True)
    os.remove("/tmp/rowlark-icon-512.png")


if __name__ == "__main__":
    main()
