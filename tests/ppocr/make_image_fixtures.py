#!/usr/bin/python3
"""Writes the small image fixtures of ppocr/image_test.cpp into images/ (run from this folder).

Every image shows the same 5x3 pattern: pixel (x, y) = (x*50, y*100, (x+y)*20); variants
carry it as grey, with alpha, 16-bit, palette, interlaced, and in the other formats.
"""
import random
import struct
import zlib
from PIL import Image

W, H = 5, 3


def colour(x, y):
    return (x * 50, y * 100, (x + y) * 20)


rgb = Image.new("RGB", (W, H))
rgba = Image.new("RGBA", (W, H))
for y in range(H):
    for x in range(W):
        rgb.putpixel((x, y), colour(x, y))
        rgba.putpixel((x, y), colour(x, y) + ((x * 60) % 256,))  # alpha 0 at x = 0
grey = Image.new("L", (W, H))
for y in range(H):
    for x in range(W):
        grey.putpixel((x, y), x * 50 + y)

rgb.save("images/rgb.png")
rgba.save("images/rgba.png")
grey.save("images/grey.png")
rgb.quantize(colors=16).save("images/palette.png")
rgb.save("images/rgb.bmp")
grey.save("images/grey.bmp")
rgb.save("images/rgb_lossless.webp", lossless=True)
rgba.save("images/rgba_lossless.webp", lossless=True, exact=True)
Image.new("RGB", (16, 16), (200, 30, 90)).save("images/flat.jpg", quality=95)
Image.new("L", (16, 16), 77).save("images/flat_grey.jpg", quality=95)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def raw_png(path, bit_depth, colour_type, rows, interlace=0):
    header = struct.pack(">IIBBBBB", W, H, bit_depth, colour_type, 0, 0, interlace)
    body = png_chunk(b"IHDR", header) + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + body)


# 16-bit RGB: each sample v is written as (v, 0x7f), so keeping the high byte gives the pattern.
rows = b""
for y in range(H):
    rows += b"\x00" + b"".join(struct.pack(">HHH", *(c * 256 + 0x7F for c in colour(x, y))) for x in range(W))
raw_png("images/rgb16.png", 16, 2, rows)

# Adam7-interlaced 8-bit RGB: the seven passes of a 5x3 image, filter 0 each row.
passes = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
rows = b""
for x0, y0, dx, dy in passes:
    xs = list(range(x0, W, dx))
    ys = list(range(y0, H, dy))
    if not xs or not ys:
        continue
    for y in ys:
        rows += b"\x00" + b"".join(bytes(colour(x, y)) for x in xs)
raw_png("images/interlaced.png", 8, 2, rows, interlace=1)

# Noise resized by Pillow's bilinear filter, whose reach also grows with the reduction factor:
# an independent reference for our resize (one axis shrinks while the other grows).
random.seed(3)
noise = Image.new("RGB", (97, 61))
noise.putdata([(random.randrange(256), random.randrange(256), random.randrange(256))
               for _ in range(97 * 61)])
noise.save("images/noise.png")
noise.resize((23, 48), Image.BILINEAR).save("images/noise_pillow_23x48.png")
noise.resize((200, 17), Image.BILINEAR).save("images/noise_pillow_200x17.png")

# CMYK with Adobe's inverted samples, as ImageMagick writes it (Pillow cannot make one).
import subprocess
subprocess.run(["convert", "-size", "8x8", "xc:rgb(200,30,90)", "xc:rgb(20,120,220)", "+append",
                "(", "-size", "8x8", "xc:rgb(250,240,10)", "xc:rgb(60,60,60)", "+append", ")",
                "-append", "-colorspace", "CMYK", "-quality", "95", "images/cmyk_adobe.jpg"],
               check=True)
