#!/usr/bin/python3
"""The PNGs decode writes: every colour type at the sizes that meet the writer's band edges (one
row, exactly one band, a band and a row, several bands, odd widths for packed rows), each written
on one thread and on several (the bytes must not differ), checked by pngcheck and read back pixel
for pixel by Pillow, ImageMagick and libspng (pcxtool's own encode reads PNG through it).

Run by ctest like pcxtool_test.py (PCXTOOL, PCXTOOL_CORPUS, PCXTOOL_SCRATCH); one TestCase a ctest entry.
"""
import os
import random
import subprocess
import sys
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import CHILD_SECONDS, fresh_folder, run  # noqa: E402
from safety_test import pcx_header  # noqa: E402

IMAGEMAGICK = "/usr/bin/convert"
BAND_BYTES = 1 << 18  # tool/png_deflate_bands.h: a band is this many filtered bytes of rows, at least one row


def rows_per_band(row_bytes):
    return max(1, BAND_BYTES // (row_bytes + 1))


def picture(width, height, channels, levels, seed):
    """Rows of samples below `levels`: the top half noise (photo-like), the bottom flat stripes."""
    rnd = random.Random(seed)
    rows = []
    for y in range(height):
        if y < (height + 1) // 2:
            rows.append(bytes(rnd.randrange(levels) for _ in range(width * channels)))
        else:
            rows.append(bytes(((x // 7 + y // 5) % levels) for x in range(width) for _ in range(channels)))
    return rows


def packed(indices, bits):
    out = bytearray((len(indices) * bits + 7) // 8)
    for i, v in enumerate(indices):
        out[i * bits // 8] |= v << (8 - bits - i * bits % 8)
    return bytes(out)


def pcx_of(width, height, layout, rows, palette):
    """A raw (encoding 0) PCX of the rows; layout (bits, planes); palette a list of RGB triples."""
    bits, planes = layout
    line = (width * bits + 7) // 8 + ((width * bits + 7) // 8) % 2
    head = bytearray(pcx_header(width, height, bits, planes, line, encoding=0))
    if bits * planes <= 4:
        flat = bytes(c for rgb in palette for c in rgb)
        head[16:16 + len(flat)] = flat
    data = bytearray()
    for row in rows:
        for plane in range(planes):
            if planes == 1 and bits < 8:
                part = packed(row, bits)
            elif bits == 1:
                part = packed([(v >> plane) & 1 for v in row], 1)
            else:
                part = row[plane::planes]
            data += part + bytes(line - len(part))
    if bits == 8 and planes == 1:
        data += b"\x0c" + bytes(c for rgb in palette for c in rgb) + bytes(768 - 3 * len(palette))
    return bytes(head) + bytes(data)


def palette_of(n, grey=False):
    """A random palette; 256 grey levels; a 1-bit file is black and white whatever its header says."""
    if grey:
        return [(v, v, v) for v in range(256)]
    if n == 2:
        return [(0, 0, 0), (255, 255, 255)]
    rnd = random.Random(n)
    return [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(n)]


# name, PCX layout, PNG mode and bit depth, colours (0: direct samples), width, height, options
KINDS = {
    "palette 1-bit": ((1, 1), "P", 1, 2),
    "palette 2-bit": ((2, 1), "P", 2, 4),
    "palette 4-bit": ((1, 4), "P", 4, 16),
    "palette 8-bit": ((8, 1), "P", 8, 256),
    "grey": ((8, 1), "L", 8, 256),
    "RGB": ((8, 3), "RGB", 8, 0),
    "RGBA": ((8, 4), "RGBA", 8, 0),
}
CHANNELS = {"P": 1, "L": 1, "RGB": 3, "RGBA": 4}


def cases():
    out = []
    for kind, (layout, mode, depth, colours) in KINDS.items():
        channels = CHANNELS[mode]
        out.append((kind, 1, 1))
        out.append((kind, 1001, 1))  # one row
        if depth < 8:
            out.append((kind, 13, 5))  # the last byte of each row part padding
        width = 997 if channels == 1 else 333  # odd widths
        band = rows_per_band((width * channels * depth + 7) // 8)
        out.append((kind, width, band))  # exactly one band
        out.append((kind, width, band + 1))  # a band and one row
        if mode in ("RGB", "RGBA", "P") and depth == 8:
            wide = 12288  # 21 rows a band: several bands in a small file (ImageMagick takes 16000 pixels a row)
            out.append((kind, wide // channels, 2 * rows_per_band(wide) + 1))
    return out


def filter_bytes(png):
    """The filter byte of every row of a non-interlaced PNG."""
    pos, data, width, height, depth, colour = 8, b"", 0, 0, 0, 0
    while pos < len(png):
        n = int.from_bytes(png[pos:pos + 4], "big")
        kind = png[pos + 4:pos + 8]
        body = png[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            depth, colour = body[8], body[9]
        elif kind == b"IDAT":
            data += body
        pos += 12 + n
    raw = zlib.decompress(data)
    samples = {0: 1, 2: 3, 3: 1, 6: 4}[colour]
    stride = (width * samples * depth + 7) // 8 + 1
    return {raw[y * stride] for y in range(height)}


class BandEdges(unittest.TestCase):
    """Every colour type the writer writes, at every band edge, read back exactly by three readers."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("png-writer-bands")

    def check_case(self, kind, width, height, level=None):
        layout, mode, depth, colours = KINDS[kind]
        channels = CHANNELS[mode]
        grey = mode == "L"
        palette = palette_of(colours, grey) if colours else []
        rows = picture(width, height, channels, colours or 256, seed=width * 31 + height)
        stem = os.path.join(self.folder, f"{kind.replace(' ', '-')}-{width}x{height}")
        with open(stem + ".pcx", "wb") as f:
            f.write(pcx_of(width, height, layout, rows, palette))
        options = ["--grey"] if grey else []
        if level is not None:
            options += ["-Z", str(level)]
        outputs = []
        for threads in ("1", "5"):
            out = f"{stem}-j{threads}.png"
            run("decode", "--force", "-j", threads, *options, stem + ".pcx", out, check_rc=0)
            with open(out, "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1], "the bytes depend on the thread count")
        png = stem + "-j1.png"
        check = subprocess.run(["pngcheck", "-q", png], capture_output=True, timeout=CHILD_SECONDS)
        self.assertEqual(check.returncode, 0, check.stdout.decode(errors="replace"))

        want = Image.frombytes(mode if mode != "P" else "L", (width, height), b"".join(rows))
        if mode == "P":
            want = want.convert("P")
            want.putpalette(bytes(c for rgb in palette for c in rgb))
        want_rgba = want.convert("RGBA").tobytes()
        with Image.open(png) as im:
            self.assertEqual((im.mode, im.size), (mode, (width, height)))
            if mode == "P":
                self.assertEqual(im.tobytes(), b"".join(rows), "Pillow's indices")
                self.assertEqual(filter_bytes(outputs[0]), {0}, "palette rows are not filtered")
            self.assertEqual(im.convert("RGBA").tobytes(), want_rgba, "Pillow's pixels")
        magick = subprocess.run([IMAGEMAGICK, png, "-depth", "8", "rgba:-"], capture_output=True, check=True,
                                timeout=CHILD_SECONDS).stdout
        self.assertEqual(magick, want_rgba, "ImageMagick's pixels")
        # libspng, through pcxtool's encode, then back out as a PNG.
        back = stem + "-back.pcx"
        run("encode", "--force", png, back, check_rc=0)
        run("decode", "--force", back, stem + "-back.png", check_rc=0)
        with Image.open(stem + "-back.png") as im:
            self.assertEqual(im.convert("RGB").tobytes(), want.convert("RGB").tobytes(), "libspng's pixels")

    def test_every_colour_type_at_the_band_edges(self):
        for kind, width, height in cases():
            with self.subTest(kind=kind, width=width, height=height):
                self.check_case(kind, width, height)

    def test_levels(self):
        for level in (0, 1, 9):
            for kind in ("palette 8-bit", "RGB"):
                with self.subTest(level=level, kind=kind):
                    self.check_case(kind, 333, rows_per_band(999) + 1, level)

    def test_level_refused(self):
        for args, message in ((["decode", "-Z", "10", "a.pcx", "a.png"], "-Z takes 0 to 9"),
                              (["decode", "-Z", "x", "a.pcx", "a.png"], "bad -Z"),
                              (["encode", "-Z", "3", "a.png", "a.pcx"], "-Z applies to decode only")):
            with self.subTest(args=args):
                p = run(*args)
                self.assertEqual(p.returncode, 2)
                self.assertIn(message, p.stderr.decode())


if __name__ == "__main__":
    unittest.main()
