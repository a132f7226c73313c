#!/usr/bin/python3
"""pcxtool encode's input readers end to end: headers refused at once, PNG rows decoded one at a
time into the picture, and the memory a file or a batch takes, as getrusage reports it for the
child process.

Run by ctest like pcxtool_test.py, with PCXTOOL, PCXTOOL_CORPUS and PCXTOOL_SCRATCH. Each
TestCase class is one ctest entry. The inputs are made here: PNG files written chunk by chunk (so
a header can claim what its data does not hold) and netpbm headers.
"""
import io
import itertools
import os
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import CHILD_SECONDS, wait4_within  # noqa: E402

TOOL = os.environ.get("PCXTOOL", "pcxtool")
SCRATCH = os.environ.get("PCXTOOL_SCRATCH", tempfile.gettempdir())
MB = 1 << 20

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # PNG colour type -> samples per pixel
# Adam7: (first row, row step, first column, column step) of each pass.
ADAM7 = ((0, 8, 0, 8), (0, 8, 4, 8), (4, 8, 0, 4), (0, 4, 2, 4), (2, 4, 0, 2), (0, 2, 1, 2), (1, 2, 0, 1))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def ihdr(width, height, colour, depth, interlaced=False):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0, 1 if interlaced else 0))


def png_claiming(width, height, colour=6, depth=8, rows=4, padding=0):
    """A PNG whose IDAT holds `rows` rows of zeros, whatever its header claims: a decompression bomb
    when the claim is large. `padding` bytes of a private chunk before the data make the file
    large where its image data is not."""
    row = 1 + (width * CHANNELS[colour] * depth + 7) // 8
    private = chunk(b"prVt", bytes(padding)) if padding else b""
    return (PNG_SIGNATURE + ihdr(width, height, colour, depth) + private +
            chunk(b"IDAT", zlib.compress(bytes(row * rows), 9)) + chunk(b"IEND", b""))


def pack(samples, depth):
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, bits = bytearray(), 0, 0
    for v in samples:
        acc, bits = acc << depth | v, bits + depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def png_of(pixels, colour, depth, interlaced=False, palette=b""):
    """A PNG of pixels[y][x] (tuples of samples), unfiltered, plain or Adam7."""
    height, width = len(pixels), len(pixels[0])
    raw = bytearray()
    for y0, dy, x0, dx in (ADAM7 if interlaced else ((0, 1, 0, 1),)):
        for y in range(y0, height, dy):
            columns = range(x0, width, dx)
            if columns:
                raw.append(0)
                raw += pack([v for x in columns for v in pixels[y][x]], depth)
    out = PNG_SIGNATURE + ihdr(width, height, colour, depth, interlaced)
    if palette:
        out += chunk(b"PLTE", palette)
    return out + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b"")


def gradient_png(path, width, height, colour):
    """A real image of width x height, 8 bits a sample: rows of a sample ramp, each shifted by its row."""
    base = bytes(range(256)) * (width * CHANNELS[colour] // 256 + 2)
    squeeze = zlib.compressobj(1)
    with open(path, "wb") as f:
        f.write(PNG_SIGNATURE + ihdr(width, height, colour, 8))
        data = bytearray()
        for y in range(height):
            data += b"\0" + base[y % 251:y % 251 + width * CHANNELS[colour]]
            if len(data) > 8 * MB:
                f.write(chunk(b"IDAT", squeeze.compress(bytes(data))))
                data.clear()
        f.write(chunk(b"IDAT", squeeze.compress(bytes(data)) + squeeze.flush()) + chunk(b"IEND", b""))


def constant_png(width, height, colour, depth, value=0):
    """A PNG every byte of whose rows is `value` (0: black), compressed as far as zlib goes: a small
    file of a large picture, as a decompression bomb is, but one whose data holds every row."""
    row = b"\0" + bytes([value]) * ((width * CHANNELS[colour] * depth + 7) // 8)
    squeeze = zlib.compressobj(9)
    data = b"".join(squeeze.compress(row) for _ in range(height)) + squeeze.flush()
    return PNG_SIGNATURE + ihdr(width, height, colour, depth) + chunk(b"IDAT", data) + chunk(b"IEND", b"")


def measured(*args, env=None):
    """Runs pcxtool; returns (exit status, stderr, peak RSS in bytes, CPU seconds) of the child.
    Under AddressSanitizer freed blocks are given back at once (no quarantine), as without it."""
    env = dict(os.environ if env is None else env)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=0"]))
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen([TOOL, *args], stdout=out, stderr=err, env=env)
        _, usage = wait4_within(p)
        err.seek(0)
        cpu = usage.ru_utime + usage.ru_stime
        return p.returncode, err.read().decode(errors="replace"), usage.ru_maxrss * 1024, cpu


def fresh_folder(name):
    path = os.path.join(SCRATCH, "inputs-" + name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def leftovers(folder):
    return [f for f in os.listdir(folder) if ".pcxtool-" in f]


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


# Headers refused as they are read: (name, file bytes or a function making them, words of the
# one-line error, encode options).
REFUSED = [
    # 20 bytes whose rows of nothing took seconds of CPU to walk.
    ("netpbm-width0", b"P2\n0 4294967295\n255\n", "image of 0 x 4294967295 pixels"),
    ("netpbm-wider-than-pcx", b"P6\n65537 1\n255\n" + bytes(3 * 65537), "image of 65537 x 1 pixels"),
    ("pam-height0", b"P7\nWIDTH 5\nHEIGHT 0\nDEPTH 3\nMAXVAL 255\nENDHDR\n", "image of 5 x 0 pixels"),
    ("netpbm-raw-cut-short", b"P6\n20000 20000\n255\n" + bytes(1000), "pixel data cut short"),
    ("netpbm-plain-cut-short", b"P3\n20000 20000\n255\n1 2 3\n", "pixel data cut short"),
    ("netpbm-too-large", b"P6\n65536 65536\n255\n", "image too large: 65536 x 65536"),
    ("png-1x300000000", png_claiming(1, 300000000, colour=0), "image of 1 x 300000000 pixels"),
    ("png-bomb-23170", png_claiming(23170, 23170), "PNG data too short for an image of 23170 x 23170"),
    ("png-bomb-grey-1bit", png_claiming(40000, 40000, colour=0, depth=1), "PNG data too short"),
    # The file holds the data 8192 x 8192 needs, but not in its image data.
    ("png-bomb-padded", png_claiming(8192, 8192, colour=0, padding=100000), "PNG data too short for an image of 8192"),
    ("png-too-large", png_claiming(30000, 30000, colour=2), "image too large: 30000 x 30000"),
    # Every row in its data (128 MB of grey), but a width neither layout asked for can write.
    ("png-wide-256", lambda: constant_png(65536, 2048, 0, 8, 77),
     "the plug-in cannot write an image of 65536 x 2048 pixels as 256 colours", "--layout", "256"),
    ("png-wide-rgb", lambda: constant_png(65536, 2048, 0, 8, 77),
     "the plug-in cannot write an image of 65536 x 2048 pixels as true colour", "--layout", "rgb"),
    # The default layout writes that width only as monochrome: refused at the first row of grey.
    ("png-wide-grey", lambda: constant_png(65536, 2048, 0, 8, 77),
     "65536 x 2048 pixels but as monochrome, and this one is not black and white"),
]


def baseline_rss():
    """Peak RSS of the tool refusing a file it reads nothing of: what the program takes by itself
    (about 20 MB, more under the sanitizers); the bounds below are on what a file adds to it."""
    global _BASELINE
    if _BASELINE is None:
        folder = fresh_folder("baseline")
        rc, err, _BASELINE, _ = measured("encode", write(os.path.join(folder, "a.txt"), b"hello"),
                                         os.path.join(folder, "a.pcx"))
        assert rc == 1, err
    return _BASELINE


_BASELINE = None
# Generous: refusing must not allocate what the header claims (the bombs claim 1.6 GB and more).
REFUSAL_RSS = 64 * MB
REFUSAL_CPU_SECONDS = 1.0


class Refusals(unittest.TestCase):
    """Each absurd header ends with one line, exit 1, no output, little memory and little CPU."""

    def test_headers_refused_at_once(self):
        folder = fresh_folder("refusals")
        for name, data, message, *options in REFUSED:
            with self.subTest(name):
                src = write(os.path.join(folder, name + (".png" if name.startswith("png") else ".pnm")),
                            data() if callable(data) else data)
                out = os.path.join(folder, name + ".pcx")
                rc, err, rss, cpu = measured("encode", *options, src, out)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertLess(rss - baseline_rss(), REFUSAL_RSS, f"{name}: peak RSS {rss / MB:.0f} MB")
                self.assertLess(cpu, REFUSAL_CPU_SECONDS, f"{name}: {cpu:.2f} s of CPU")
                self.assertFalse(os.path.exists(out))
        self.assertEqual(leftovers(folder), [])

    def test_bombs_in_one_batch(self):
        folder = fresh_folder("bomb-batch")
        names = []
        for k in range(3):
            names.append(write(os.path.join(folder, f"bomb{k}.png"), png_claiming(23170, 23170)))
        out = os.path.join(folder, "out")
        rc, err, rss, _ = measured("encode", "-j", "3", "-o", out, *names)
        self.assertEqual(rc, 1, err)
        self.assertEqual(err.count("PNG data too short"), 3, err)
        self.assertLess(rss - baseline_rss(), REFUSAL_RSS, f"peak RSS {rss / MB:.0f} MB")
        self.assertEqual(os.listdir(out), [])

    def test_bomb_with_data_enough_for_its_header(self):
        # IDAT bytes enough for 8192 x 8192 RGB (192 MB) by the deflate bound, but only 8 random
        # rows in them: refused when the rows run out, with only those rows ever written.
        folder = fresh_folder("ends-early")
        width = 8192
        rows = os.urandom(8 * (1 + 3 * width))
        data = (PNG_SIGNATURE + ihdr(width, width, 2, 8) + chunk(b"IDAT", zlib.compress(rows, 0)) + chunk(b"IEND", b""))
        src = write(os.path.join(folder, "bomb.png"), data)
        rc, err, rss, _ = measured("encode", src, os.path.join(folder, "bomb.pcx"))
        self.assertEqual(rc, 1, err)
        self.assertIn("PNG data", err)
        self.assertLess(rss - baseline_rss(), REFUSAL_RSS, f"peak RSS {rss / MB:.0f} MB")
        self.assertEqual(leftovers(folder), [])


def expected_rgb(png_bytes):
    """RGB as Pillow reads a PNG, alpha dropped and 16-bit grey cut to its high byte."""
    with Image.open(io.BytesIO(png_bytes)) as im:
        im.load()
        if im.mode in ("I", "I;16", "I;16B"):
            im = im.point(lambda v: v / 256).convert("L")
        if im.mode == "LA":
            im = im.getchannel(0)
        return im.size, im.convert("RGB").tobytes()


def peer_rgb(pcx):
    """A PCX as Pillow decodes it, or netpbm's pcxtoppm for the layouts Pillow does not read."""
    try:
        with Image.open(pcx) as im:
            return im.size, im.convert("RGB").tobytes()
    except OSError:
        ppm = subprocess.run(["pcxtoppm", pcx], capture_output=True, check=True, timeout=CHILD_SECONDS).stdout
        with Image.open(io.BytesIO(ppm)) as im:
            return im.size, im.convert("RGB").tobytes()


def pixels_for(colour, depth, width, height):
    """Samples of every value a depth allows, varying along rows and columns; 16-bit samples have a
    low byte of 0, so cutting them to 8 bits is exact on either side."""
    top = min(7, (1 << depth) - 1) if colour == 3 else min(255, (1 << depth) - 1)
    scale = 256 if depth == 16 else 1
    return [[tuple((x * 3 + y * 5 + c * 7) % (top + 1) * scale for c in range(CHANNELS[colour]))
             for x in range(width)] for y in range(height)]


# (colour type, bit depth) of every kind of PNG; each is read plain and interlaced.
PNG_KINDS = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4), (3, 8),
             (4, 8), (4, 16), (6, 8), (6, 16)]


# (width, height) each kind is read at: sides that are not a multiple of any Adam7 step, and one
# row tall, where Adam7's last passes are empty (one column wide, only the first has pixels).
PNG_SIZES = [(19, 11), (19, 1), (1, 1)]


class RowDecode(unittest.TestCase):
    """PNG rows decoded one at a time give the picture Pillow decodes, for every colour type, bit
    depth, interlacing and size of PNG_SIZES; the PCX written is read back by Pillow."""

    def test_every_kind_plain_and_interlaced(self):
        folder = fresh_folder("row-decode")
        palette = bytes((k * 37 + c * 91) % 256 for k in range(8) for c in range(3))
        for (colour, depth), (width, height), interlaced in itertools.product(PNG_KINDS, PNG_SIZES, (False, True)):
            name = f"c{colour}-d{depth}-{width}x{height}{'-adam7' if interlaced else ''}"
            with self.subTest(name):
                data = png_of(pixels_for(colour, depth, width, height), colour, depth, interlaced,
                              palette[:3 * min(8, 1 << depth)] if colour == 3 else b"")
                src = write(os.path.join(folder, name + ".png"), data)
                out = os.path.join(folder, name + ".pcx")
                rc, err, _, _ = measured("encode", src, out)
                self.assertEqual(rc, 0, err)
                self.assertEqual(peer_rgb(out), expected_rgb(data))


class Memory(unittest.TestCase):
    """Peak RSS of real encodes: about one picture, and a batch within its budget."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("memory")

    def encode_rss(self, colour):
        src = os.path.join(self.folder, f"big-c{colour}.png")
        gradient_png(src, 8192, 8192, colour)
        out = os.path.join(self.folder, f"big-c{colour}.pcx")
        rc, err, rss, _ = measured("encode", src, out)
        self.assertEqual(rc, 0, err)
        with Image.open(out) as im:
            self.assertEqual(im.size, (8192, 8192))
        os.remove(out)
        return rss

    def test_8192_square_is_one_picture(self):
        picture = 8192 * 8192 * 3  # 192 MB
        # RGB rows are the picture's rows; RGBA rows go through one row, not a second image.
        for colour in (2, 6):
            with self.subTest(colour=colour):
                rss = self.encode_rss(colour)
                self.assertLess(rss - baseline_rss(), picture + 64 * MB, f"peak RSS {rss / MB:.0f} MB")

    # Pictures the tool holds once, where it used to hold a second picture of the indices or of
    # RGB: (name, PNG made by constant_png, encode options, bytes of the one picture held).
    HELD_ONCE = [
        # 1-bit grey held as one byte a pixel, whose black-and-white indices were a second picture.
        ("grey-1bit-black", (12288, 12288, 0, 1), (), 12288 * 12288),
        # RGB indexed where it is, whose black-and-white indices were a second picture.
        ("rgb-black", (16384, 16384, 2, 8), (), 16384 * 16384 * 3),
        # Grey expanded to RGB a band at a time, not into an RGB copy.
        ("grey-as-rgb", (8192, 8192, 0, 8, 77), ("--layout", "rgb"), 8192 * 8192),
        # A width only monochrome writes, for a picture that is black and white (here all white).
        ("grey-white-65536-wide", (65536, 1024, 0, 8, 255), (), 65536 * 1024),
    ]

    def test_each_picture_held_once(self):
        for name, shape, options, picture in self.HELD_ONCE:
            with self.subTest(name):
                src = write(os.path.join(self.folder, name + ".png"), constant_png(*shape))
                out = os.path.join(self.folder, name + ".pcx")
                rc, err, rss, _ = measured("encode", *options, src, out)
                os.remove(src)
                self.assertEqual(rc, 0, err)
                with open(out, "rb") as f:  # more pixels than Pillow opens: the sides from the header
                    xmin, ymin, xmax, ymax = struct.unpack("<4H", f.read(12)[4:])
                self.assertEqual((xmax - xmin + 1, ymax - ymin + 1), shape[:2])
                os.remove(out)
                self.assertLess(rss - baseline_rss(), 1.15 * picture + 64 * MB,
                                f"peak RSS {rss / MB:.0f} MB for a picture of {picture / MB:.0f} MB")

    def test_batch_waits_for_its_budget(self):
        names = []
        for k in range(4):
            names.append(os.path.join(self.folder, f"batch{k}.png"))
            gradient_png(names[-1], 4096, 4096, 6)
        picture = 4096 * 4096 * 3  # 48 MB each
        # The budget from the environment, and from --memory, which wins over the variable.
        for variable, option in (("60", []), ("junk", ["--memory", "60"])):
            with self.subTest(variable=variable, option=option):
                env = dict(os.environ, PCXTOOL_BATCH_MEMORY_MB=variable)
                out = os.path.join(self.folder, "batch")
                shutil.rmtree(out, ignore_errors=True)
                rc, err, rss, _ = measured("encode", "-j", "4", *option, "-o", out, *names, env=env)
                self.assertEqual(rc, 0, err)
                self.assertEqual(len(os.listdir(out)), 4)
                # One picture at a time (four at once would be 192 MB).
                self.assertLess(rss - baseline_rss(), 2 * picture, f"peak RSS {rss / MB:.0f} MB")

    def test_pictures_larger_than_the_budget_go_one_at_a_time(self):
        names = []
        for k in range(3):
            names.append(os.path.join(self.folder, f"over{k}.png"))
            gradient_png(names[-1], 1024, 1024, 2)
        env = dict(os.environ, PCXTOOL_BATCH_MEMORY_MB="1")  # each picture is 3 MB
        out = os.path.join(self.folder, "over")
        rc, err, _, _ = measured("encode", "-j", "3", "-o", out, *names, env=env)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(os.listdir(out)), ["over0.pcx", "over1.pcx", "over2.pcx"])


def damaged_pngs(pixels, colour, palette=b""):
    """An intact PNG of pixels whose data is split over three IDAT chunks with a tEXt before them,
    and copies with one bit flipped: {name: (bytes, the reason a reader must refuse it with, or None
    where it must read it)}. The image data is covered by the critical chunks' CRCs, so damage
    anywhere in them is refused: by its CRC, or where the damaged data no longer inflates or
    unfilters before its chunk ends, by that (DATA_REFUSED); a damaged text is dropped."""
    width = len(pixels[0])
    raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in pixels)
    data = zlib.compress(raw)
    third = len(data) // 3
    idats = [chunk(b"IDAT", data[:third]), chunk(b"IDAT", data[third:2 * third]), chunk(b"IDAT", data[2 * third:])]
    parts = [PNG_SIGNATURE, ihdr(width, len(pixels), colour, 8)] + ([chunk(b"PLTE", palette)] if palette else [])
    parts += [chunk(b"tEXt", b"Comment\0damaged or not")] + idats + [chunk(b"IEND", b"")]
    intact = b"".join(parts)

    def flipped(part_index, offset_from_end=None, offset=None):
        start = len(b"".join(parts[:part_index]))
        at = start + (offset if offset is not None else len(parts[part_index]) - offset_from_end)
        out = bytearray(intact)
        out[at] ^= 0x10
        return bytes(out)

    first_idat = parts.index(idats[0])
    text = first_idat - 1
    files = {"intact": (intact, None),
             "IHDR CRC": (flipped(1, offset_from_end=1), CRC_REFUSED),
             "first IDAT data": (flipped(first_idat, offset=20), DATA_REFUSED),
             "last IDAT data": (flipped(first_idat + 2, offset=10), DATA_REFUSED),
             "last IDAT CRC": (flipped(first_idat + 2, offset_from_end=2), CRC_REFUSED),
             "tEXt CRC": (flipped(text, offset_from_end=1), None),
             "IEND CRC": (flipped(len(parts) - 1, offset_from_end=1), CRC_REFUSED)}
    if palette:
        files["PLTE data"] = (flipped(2, offset=30), CRC_REFUSED)
    return files


# The refusal of a damaged chunk: its CRC, or (DATA_REFUSED) libspng's reason where the damaged data
# stops inflating or gives a filter byte that is none before the chunk's end, where its CRC is read.
CRC_REFUSED = "PNG data: a chunk's CRC does not match"
DATA_REFUSED = "PNG data: (a chunk's CRC does not match|IDAT stream error|invalid scanline filter)"


class DamagedChunks(unittest.TestCase):
    """A PNG whose critical chunks do not match their CRCs (libspng checks them, IEND's too) is refused
    with one line and nothing written, read from a file (a window at a time) or from standard input
    (held whole), in each layout the banded and the whole-picture readers give; a damaged ancillary
    chunk is dropped."""

    def test_damage_refused_wherever_it_is(self):
        folder = fresh_folder("damaged")
        size = 96
        palette = bytes(v for k in range(256) for v in (k, 255 - k, k // 2))
        cases = {
            "palette": (damaged_pngs([[((x * 5 + y * 3) % 256,) for x in range(size)] for y in range(size)], 3, palette),
                        []),
            "palette as 16": (damaged_pngs([[((x // 7 + y) % 16,) for x in range(size)] for y in range(size)], 3, palette),
                              ["--layout", "16"]),
            "rgb": (damaged_pngs([[(x, y, (x * y) % 256) for x in range(size)] for y in range(size)], 2), []),
        }
        for kind, (files, options) in cases.items():
            expected = None
            for name, (data, reason) in files.items():
                src = write(os.path.join(folder, "in.png"), data)
                for source in ("file", "stdin"):
                    with self.subTest(kind=kind, damage=name, source=source):
                        out = os.path.join(folder, "out.pcx")
                        if os.path.exists(out):
                            os.unlink(out)
                        args = ["encode", *options, src if source == "file" else "-", out]
                        with open(src, "rb") as stdin:
                            p = subprocess.run([TOOL, *args], stdin=stdin, capture_output=True, timeout=CHILD_SECONDS)
                        err = p.stderr.decode(errors="replace")
                        if reason:
                            self.assertEqual(p.returncode, 1, err)
                            self.assertRegex(err, reason)
                            self.assertEqual(len([l for l in err.splitlines() if "pcxtool:" in l]), 1, err)
                            self.assertFalse(os.path.exists(out))
                        else:
                            self.assertEqual(p.returncode, 0, err)
                            with open(out, "rb") as f:
                                made = f.read()
                            if expected is None:
                                expected = made
                            self.assertEqual(made, expected, "the same file as from the intact PNG")
        self.assertEqual(leftovers(folder), [])

    def test_chunks_of_every_length(self):
        # IDAT chunks of 240 to 560 bytes, each length once (the CRC is computed 64 and 16 bytes
        # at a time, then by bytes): intact, the file gives Pillow's pixels; a bit flipped in a
        # chunk of each length in turn is refused.
        folder = fresh_folder("chunk-lengths")
        width = height = 160
        pixels = os.urandom(width * height * 3)
        raw = b"".join(b"\0" + pixels[y * width * 3:(y + 1) * width * 3] for y in range(height))
        data = zlib.compress(raw, 0)
        pieces, at = [], 0
        for length in range(240, 561):
            pieces.append(data[at:at + length])
            at += length
        pieces.append(data[at:])
        head = PNG_SIGNATURE + ihdr(width, height, 2, 8)
        intact = head + b"".join(chunk(b"IDAT", piece) for piece in pieces) + chunk(b"IEND", b"")
        src = write(os.path.join(folder, "in.png"), intact)
        out = os.path.join(folder, "out.pcx")
        rc, err, _, _ = measured("encode", src, out)
        self.assertEqual(rc, 0, err)
        with Image.open(out) as im:
            self.assertEqual(im.convert("RGB").tobytes(), pixels)
        os.unlink(out)
        starts, at = [], len(head)
        for piece in pieces:
            starts.append(at)
            at += 12 + len(piece)
        for k in range(0, len(pieces), 37):
            with self.subTest(chunk_bytes=len(pieces[k])):
                damaged = bytearray(intact)
                damaged[starts[k] + 8 + len(pieces[k]) // 2] ^= 1
                write(src, bytes(damaged))
                rc, err, _, _ = measured("encode", src, out)
                self.assertEqual(rc, 1, err)
                self.assertIn("a chunk's CRC does not match", err)
                self.assertFalse(os.path.exists(out))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c


def filtered(kind, row, up, step=1):
    """A row of packed samples as an encoder filters it against the row above (`step` bytes a pixel)."""
    out = bytearray()
    for i, x in enumerate(row):
        a, b, c = (row[i - step] if i >= step else 0), up[i], (up[i - step] if i >= step else 0)
        out.append((x - (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]) & 0xFF)
    return bytes(out)


def filtered_png(width, height, depth, filters, colour=3, after_stream=b"", last_idat_bytes=None):
    """A PNG of noisy bands (palette, grey or RGB; not interlaced) whose rows take the filters in
    turn, and the zlib data with its stream's last bytes in a chunk of their own (last_idat_bytes)
    or bytes after the stream."""
    samples = CHANNELS[colour]
    rows = [pack([(x * x * 7 + y * 13 + x * y + c * 50) // 5 % (1 << depth) for x in range(width)
                  for c in range(samples)], depth) for y in range(height)]
    step = max(1, depth * samples // 8)
    raw, up = bytearray(), bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = filters[y % len(filters)]
        raw += bytes([kind]) + filtered(kind, row, up, step)
        up = row
    data = zlib.compress(bytes(raw), 6) + after_stream
    pieces = [data] if last_idat_bytes is None else [data[:-last_idat_bytes], data[-last_idat_bytes:]]
    plte = bytes(v for k in range(1 << depth) for v in (k, 255 - k, k // 2)) if colour == 3 else b""
    return (PNG_SIGNATURE + ihdr(width, height, colour, depth) + (chunk(b"PLTE", plte) if plte else b"") +
            b"".join(chunk(b"IDAT", piece) for piece in pieces) + chunk(b"IEND", b""))


def with_data_flipped(png, from_end):
    """The PNG with one bit of its last IDAT's data flipped `from_end` bytes before the chunk's end
    and the CRC written again: damage done before the file's CRCs were."""
    out, at, last = bytearray(png), 8, None
    while at < len(out):
        length, kind = struct.unpack(">I4s", out[at:at + 8])
        if kind == b"IDAT":
            last = (at, length)
        at += 12 + length
    at, length = last
    out[at + 8 + length - from_end] ^= 0x01
    out[at + 8 + length:at + 12 + length] = struct.pack(">I", zlib.crc32(bytes(out[at + 4:at + 8 + length])))
    return bytes(out)


def with_stream_rewritten(png):
    """The PNG with the rows its damaged zlib data inflates to (the data's Adler-32 not read)
    compressed again, whole and with their right Adler-32."""
    at, data, chunks = 8, b"", []
    while at < len(png):
        length, kind = struct.unpack(">I4s", png[at:at + 8])
        if kind == b"IDAT":
            data += png[at + 8:at + 8 + length]
        elif kind != b"IEND":
            chunks.append(png[at:at + 12 + length])
        at += 12 + length
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][8:18])
    rows = height * (1 + (width * depth * CHANNELS[colour] + 7) // 8)
    raw = zlib.decompressobj(-zlib.MAX_WBITS).decompress(data[2:], rows)
    assert len(raw) == rows
    return PNG_SIGNATURE + b"".join(chunks) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class DataAdler(unittest.TestCase):
    """The image data's Adler-32 is not read: the chunks' CRCs cover every byte of the data, as fast
    decoders rely on. Every filter, each kind and depth, rows shorter and longer than a vector
    step, a stream ending in a chunk of its own or followed by bytes zlib ignores: all read as the
    same picture unfiltered, from a file and from standard input, and as Pillow reads them. Data
    damaged before the CRCs were written, where it still inflates, is read as the rows it inflates
    to: the same file as from those rows written again intact."""

    def encode_both_ways(self, folder, data):
        src = write(os.path.join(folder, "in.png"), data)
        made = []
        for source in ("file", "stdin"):
            out = os.path.join(folder, source + ".pcx")
            if os.path.exists(out):
                os.unlink(out)
            with open(src, "rb") as stdin:
                p = subprocess.run([TOOL, "encode", src if source == "file" else "-", out], stdin=stdin,
                                   capture_output=True, timeout=CHILD_SECONDS)
            made.append((p.returncode, p.stderr.decode(errors="replace"), out))
        return src, made

    def test_filtered_rows_read_intact(self):
        folder = fresh_folder("adler-intact")
        every = [0, 1, 2, 3, 4, 4, 2, 3, 1, 0, 3]
        shapes = {  # name: (width, height, depth, filters, options)
            "palette 8-bit": (301, 47, 8, every, {}),
            "palette 4-bit": (203, 30, 4, [4, 3, 2, 1, 0], {}),
            "palette 1-bit": (77, 24, 1, [2, 4, 3, 1], {}),
            "palette rows past a reduction run": (6007, 5, 8, [0, 4, 1, 2, 3], {}),
            "stream ends in its own chunk": (301, 47, 8, every, {"last_idat_bytes": 2}),
            "bytes after the stream": (301, 47, 8, every, {"after_stream": bytes(5)}),
            "rgb": (101, 47, 8, every, {"colour": 2}),
            "grey 4-bit": (101, 47, 4, every, {"colour": 0}),
            "grey 16-bit": (101, 47, 16, every, {"colour": 0}),
        }
        palette = bytes(v for k in range(256) for v in (k, 255 - k, k // 2))
        pixels = [[((x * 5 + y * 3) % 256,) for x in range(61)] for y in range(37)]
        cases = {name: (filtered_png(w, h, d, f, **o), filtered_png(w, h, d, [0], colour=o.get("colour", 3)))
                 for name, (w, h, d, f, o) in shapes.items()}
        cases["palette interlaced"] = (png_of(pixels, 3, 8, True, palette), png_of(pixels, 3, 8, False, palette))
        for name, (data, unfiltered) in cases.items():
            with self.subTest(name):
                src, made = self.encode_both_ways(folder, unfiltered)
                self.assertEqual(made[0][0], 0, made[0][1])
                with open(made[0][2], "rb") as f:
                    want = f.read()
                src, made = self.encode_both_ways(folder, data)
                for rc, err, out in made:
                    self.assertEqual(rc, 0, err)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), want)
                if "16-bit" not in name:
                    with Image.open(src) as png, Image.open(made[0][2]) as pcx:
                        self.assertEqual(pcx.convert("RGB").tobytes(), png.convert("RGB").tobytes())

    def test_stream_going_on_past_the_image(self):
        # A palette PNG whose zlib stream goes on past its rows, with 4 GB of zeros in 4 MB:
        # nothing inflates the stream past the last row (a stream may hold a thousand times the
        # image); the rest of the chunk is read only for its CRC. It is read, and quickly.
        folder = fresh_folder("adler-past-the-image")
        width, height = 64, 16
        palette = bytes(v for k in range(256) for v in (k, 255 - k, k // 2))
        rows = b"".join(b"\0" + bytes((x + y) % 256 for x in range(width)) for y in range(height))
        squeeze = zlib.compressobj(9)
        head = squeeze.compress(rows) + squeeze.flush(zlib.Z_FULL_FLUSH)
        zeros = squeeze.compress(bytes(MB)) + squeeze.flush(zlib.Z_FULL_FLUSH)  # starts afresh: repeatable
        stream = head + zeros * 4096 + squeeze.flush()
        start = PNG_SIGNATURE + ihdr(width, height, 3, 8) + chunk(b"PLTE", palette)
        plain = write(os.path.join(folder, "plain.png"), start + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
        long = write(os.path.join(folder, "long.png"), start + chunk(b"IDAT", stream) + chunk(b"IEND", b""))
        made = []
        for src in (plain, long):
            out = src[:-4] + ".pcx"
            rc, err, _, cpu = measured("encode", src, out)
            self.assertEqual(rc, 0, err)
            self.assertLess(cpu, REFUSAL_CPU_SECONDS, "CPU seconds")
            with open(out, "rb") as f:
                made.append(f.read())
        self.assertEqual(made[0], made[1])

    def test_damaged_data_read_as_it_inflates(self):
        folder = fresh_folder("adler-damaged")
        palette = filtered_png(301, 47, 8, [0, 1, 2, 3, 4])
        rgb = filtered_png(101, 47, 8, [0, 1, 2, 3, 4], colour=2)
        grey16 = filtered_png(101, 47, 16, [0, 1, 2, 3, 4], colour=0)
        # The Adler-32 itself, and deflate data that still inflates (to other rows).
        cases = {"palette, Adler-32": (palette, 2), "palette, deflate data": (palette, 12),
                 "palette, deflate data further back": (palette, 108), "rgb, Adler-32": (rgb, 2),
                 "rgb, deflate data": (rgb, 141), "grey 16-bit, deflate data": (grey16, 32)}
        for name, (intact, from_end) in cases.items():
            with self.subTest(name):
                damaged = with_data_flipped(intact, from_end)
                _, made = self.encode_both_ways(folder, with_stream_rewritten(damaged))
                self.assertEqual(made[0][0], 0, made[0][1])
                with open(made[0][2], "rb") as f:
                    want = f.read()
                _, made = self.encode_both_ways(folder, damaged)
                for rc, err, out in made:
                    self.assertEqual(rc, 0, err)
                    with open(out, "rb") as f:
                        self.assertEqual(f.read(), want)
        self.assertEqual(leftovers(folder), [])


if __name__ == "__main__":
    unittest.main()
