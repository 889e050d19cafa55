#!/usr/bin/env python3
"""Writes samples/CardFront.bmp, the front picture of the sample card: a 1024 x 640
(a card at 300 dpi) 24-bit bottom-up BMP with a blue-to-teal ground, a round badge and a
stripe. PrintCard.exe draws its text line over it; the picture stays free of text so that
the drawn line can be told from the picture."""
import os
import struct

WIDTH, HEIGHT = 1024, 640
HERE = os.path.dirname(os.path.abspath(__file__))
TARGET = os.path.join(HERE, "..", "samples", "CardFront.bmp")


def pixel(x, y):
    """Colour (r, g, b) of the pixel at (x, y), y counted from the top."""
    # Badge: a disc at the upper left with a white ring.
    dx, dy = x - 180, y - 200
    d2 = dx * dx + dy * dy
    if d2 <= 110 * 110:
        return (250, 190, 40) if d2 <= 95 * 95 else (255, 255, 255)
    # Stripe along the bottom third.
    if 440 <= y < 500:
        return (230, 60, 70)
    # Ground: blue at the left turning to teal at the right, darker towards the bottom.
    shade = 1.0 - 0.35 * y / (HEIGHT - 1)
    r = int(20 * shade)
    g = int((60 + 120 * x / (WIDTH - 1)) * shade)
    b = int((200 - 40 * x / (WIDTH - 1)) * shade)
    return (r, g, b)


def bmp_bytes():
    row_size = (WIDTH * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(WIDTH):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 24, 0, len(pixels), 11811, 11811, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def main():
    with open(TARGET, "wb") as out:
        out.write(bmp_bytes())
    print("wrote", os.path.normpath(TARGET))


if __name__ == "__main__":
    main()
