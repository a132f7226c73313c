#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz targets.

  read/       the corpus's PCX files (up to 64 KB) and small hand-made files of every layout the
              reader opens (and a few it refuses), each followed by the reader target's option
              block (read sizes, batches, row order), in a few variants
  roundtrip/  one input per writer layout, palette kind and a few widths
  rle/        code sequences taken from real files' image data, and planes to encode
  dcx/        the corpus's DCX files (their tables and first pages) and made tables, one for each
              check a table can fail, as the start of a file and as the start of a larger one; and
              page sizes for the table writer
  tool_inputs/  small PNG files of every colour type and bit depth (plain and interlaced, with
              palette, transparency and resolution chunks) and netpbm files of every kind (plain
              and raw, 8- and 16-bit, PAM tuple types), as pcxtool encode reads them, and the
              corpus's files of the layouts the plug-in declines, which pcxtool reads itself

Usage: make_seeds.py --corpus tests/corpus/pcx --out build/fuzz/seeds
"""
import argparse
import os
import random
import struct
import zlib

MAX_SEED = 64 * 1024
OPTION_BYTES = 16


def header(bits, planes, width, height, bpl=None, palette_info=1, version=5, encoding=1, colormap=b""):
    if bpl is None:
        bpl = ((width * bits + 7) // 8 + 1) & ~1
    h = struct.pack("<BBBBHHHHHH", 0x0A, version, encoding, bits, 0, 0, (width - 1) & 0xFFFF,
                    (height - 1) & 0xFFFF, 72, 72)
    h += colormap.ljust(48, b"\0")[:48]
    h += struct.pack("<BBHHHH", 0, planes, bpl & 0xFFFF, palette_info, 600, 800)
    return h.ljust(128, b"\0")


def code_literally(data):
    out = bytearray()
    for v in data:
        if v >= 0xC0:
            out.append(0xC1)
        out.append(v)
    return bytes(out)


def code_runs(data):
    out = bytearray()
    j = 0
    while j < len(data):
        v, n = data[j], 1
        while n < 63 and j + n < len(data) and data[j + n] == v:
            n += 1
        if n > 1 or v >= 0xC0:
            out.append(0xC0 | n)
        out.append(v)
        j += n
    return bytes(out)


def trailer(rng):
    return b"\x0c" + bytes(rng.randrange(256) for _ in range(768))


def options(cuts=(0, 0, 0, 0), end_minus_one=False, batches=(0, 0, 0, 0), upward=False, describe_again=False,
            past_end=False, info_size_index=0, gap=0, any_format=False, kernels=0):
    o = bytearray(OPTION_BYTES)
    for i, c in enumerate(cuts):
        o[i] = c & 15
    o[4] = 1 if end_minus_one else 0
    for i, b in enumerate(batches):
        o[5 + i] = b & 15
    o[9] = (1 if upward else 0) | (2 if describe_again else 0) | (4 if past_end else 0) | (info_size_index & 7) << 4
    o[10] = gap & 15
    o[11] = 1 if any_format else 0
    o[12] = kernels  # which table of hot loops: the portable one, then the vector ones
    return bytes(o)


OPTION_VARIANTS = [
    options(),
    options(cuts=(1, 1, 1, 1), batches=(1, 1, 1, 1), kernels=1),
    options(cuts=(7, 10, 15, 3), batches=(3, 2, 0, 0), upward=True, past_end=True, gap=5, kernels=2),
    options(cuts=(13, 2, 8, 11), end_minus_one=True, batches=(1, 0, 0, 0), describe_again=True, info_size_index=2,
            any_format=True, kernels=3),
]


def small_files(rng):
    """Hand-made files: every layout, raw and run-length coded, with and without trailers, and a
    few hostile headers."""
    files = {}

    def image(name, bits, planes, width, height, **kw):
        h = header(bits, planes, width, height, **kw)
        bpl = struct.unpack_from("<H", h, 66)[0]
        line = bpl * planes
        body = bytes(rng.randrange(256) if rng.random() < 0.5 else 0x33 for _ in range(line * height))
        coded = body if kw.get("encoding", 1) == 0 else (code_runs(body) if rng.random() < 0.5 else code_literally(body))
        files[name] = h + coded
        return h + coded

    image("mono-9x3", 1, 1, 9, 3)
    image("mono-grey-v3", 1, 1, 16, 2, version=3)
    image("packed4-5x3", 4, 1, 5, 3, colormap=bytes(range(48)))
    image("packed4-grey", 4, 1, 7, 2, palette_info=2)
    image("planar4-12x3", 1, 4, 12, 3, colormap=bytes(range(0, 96, 2)))
    files["indexed8-7x3"] = image("indexed8-7x3", 8, 1, 7, 3) + trailer(rng)
    image("grey8-6x2", 8, 1, 6, 2, palette_info=2)
    files["grey8-with-colour-trailer"] = image("grey8-colour", 8, 1, 6, 2, palette_info=2) + trailer(rng)
    image("rgb24-5x3", 8, 3, 5, 3)
    image("rgb24-raw", 8, 3, 4, 2, encoding=0)
    files["indexed8-raw"] = image("indexed8-raw", 8, 1, 6, 2, encoding=0) + trailer(rng)
    image("general-2x2", 2, 2, 9, 2)
    image("general-4x2", 4, 2, 9, 2)
    image("general-1x8", 1, 8, 9, 2)
    image("refused-2bit", 2, 1, 8, 2)
    files["width-over-bpl"] = header(1, 1, 4000, 2, bpl=2) + b"\xff\x00" * 2
    files["bpl-zero"] = header(8, 1, 10, 3, bpl=0) + b"\x01\x02"
    files["xmax-below-xmin"] = header(8, 1, 0, 2) + b"\x01"
    files["count-at-end"] = header(8, 1, 4, 2) + b"\x01\x02\xc5"
    files["header-only"] = header(8, 1, 4, 4)
    files["one-byte"] = b"\x0a"
    files["empty"] = b""
    return files


def read_seeds(corpus, out, rng):
    os.makedirs(out, exist_ok=True)
    n = 0
    for root, _, names in os.walk(corpus):
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.getsize(path) > MAX_SEED:
                continue
            with open(path, "rb") as f:
                data = f.read()
            variants = OPTION_VARIANTS if len(data) <= 4096 else OPTION_VARIANTS[:2]
            for i, opt in enumerate(variants):
                with open(os.path.join(out, "corpus-%s-%d" % (name, i)), "wb") as f:
                    f.write(data + opt)
                n += 1
    for name, data in small_files(rng).items():
        for i, opt in enumerate(OPTION_VARIANTS):
            with open(os.path.join(out, "made-%s-%d" % (name, i)), "wb") as f:
                f.write(data + opt)
            n += 1
    return n


def roundtrip_seeds(out, rng):
    os.makedirs(out, exist_ok=True)
    n = 0
    # shape byte: bits choice (low 3 bits), count choice (next 4), hasPalette (top bit).
    shapes = {"truecolour": 0 | 0 << 3, "mono": 1 | 0 << 3, "c16": 1 | 1 << 3, "c256": 1 | 7 << 3,
              "grey": 1 | 2 << 3, "c256-count0-palette": 1 | 2 << 3 | 0x80, "c256-palette": 1 | 9 << 3 | 0x80,
              "mono-palette": 2 | 0 << 3 | 0x80, "c16-palette": 3 | 1 << 3 | 0x80}
    for name, shape in shapes.items():
        for width in (1, 2, 7, 8, 9, 16, 17, 63, 64, 65, 130, 256):
            height = 1 + rng.randrange(6)
            palette_kind = rng.choice((0x00, 0x30, 0x50, 0x90))
            head = bytes([shape]) + struct.pack("<II", rng.randrange(1 << 32), 0)
            head += bytes([width - 1, height - 1, rng.randrange(256), palette_kind])
            head += struct.pack("<II", 300, 70000)
            head += bytes([rng.randrange(32) for _ in range(4)]) + bytes([rng.randrange(16) for _ in range(4)])
            head += bytes([rng.randrange(256)])  # tables of hot loops for writing and reading
            entries = 254 if palette_kind < 0x40 else (256 if palette_kind < 0x80 else 16)
            pal = bytes(rng.randrange(256) for _ in range(4 * entries))
            pixels = bytes((rng.randrange(256) if rng.random() < 0.4 else 0xC7) for _ in range(width * 3 * 2))
            with open(os.path.join(out, "%s-w%d" % (name, width)), "wb") as f:
                f.write(head + pal + pixels)
            n += 1
    return n


def rle_seeds(corpus, out, rng):
    os.makedirs(out, exist_ok=True)
    n = 0
    for root, _, names in os.walk(corpus):
        for name in sorted(names)[::4]:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
            if len(data) < 130:
                continue
            bpl = struct.unpack_from("<H", data, 66)[0] * max(data[65], 1)
            body = data[128:128 + 2048]
            prefix = bytes([2 * rng.randrange(4), bpl & 0xFF, (bpl >> 8) & 0x0F, 0, 7, 200, 3])
            with open(os.path.join(out, "expand-%s" % name), "wb") as f:
                f.write(prefix + body)
            n += 1
    for length in (1, 2, 63, 64, 65, 127, 128, 129, 300):
        plane = bytes(rng.choice((0x20, 0xC0, 0xFF, rng.randrange(256))) for _ in range(length))
        with open(os.path.join(out, "encode-%d" % length), "wb") as f:
            f.write(bytes([1 + 2 * (length % 4), 0, 0, 0, 0, 0, 0]) + plane)
        n += 1
    return n

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Adam7: (first row, row step, first column, column step) of each pass.
ADAM7 = ((0, 8, 0, 8), (0, 8, 4, 8), (4, 8, 0, 4), (0, 4, 2, 4), (2, 4, 0, 2), (0, 2, 1, 2), (1, 2, 0, 1))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def pack_samples(samples, depth):
    """One row's samples at the given bit depth, big-endian, padded to a byte."""
    if depth == 16:
        return b"".join(struct.pack(">H", v) for v in samples)
    if depth == 8:
        return bytes(samples)
    out, acc, nbits = bytearray(), 0, 0
    for v in samples:
        acc, nbits = acc << depth | v, nbits + depth
        if nbits == 8:
            out.append(acc)
            acc, nbits = 0, 0
    if nbits:
        out.append(acc << (8 - nbits))
    return bytes(out)


def png_file(width, height, colour, depth, rng, interlaced=False, palette=0, trns=False, phys=False):
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    top = (palette if colour == 3 else 1 << depth) - 1
    pixels = [[[rng.randint(0, top) for _ in range(channels)] for _ in range(width)] for _ in range(height)]
    raw = bytearray()
    passes = ADAM7 if interlaced else ((0, 1, 0, 1),)
    for y0, dy, x0, dx in passes:
        for y in range(y0, height, dy):
            cols = range(x0, width, dx)
            if not cols:
                continue
            raw.append(rng.choice((0, 1, 2, 3, 4)))
            raw += pack_samples([v for x in cols for v in pixels[y][x]], depth)
    out = PNG_SIGNATURE + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour, 0, 0,
                                                         1 if interlaced else 0))
    if colour == 3:
        out += png_chunk(b"PLTE", bytes(rng.randrange(256) for _ in range(3 * palette)))
    if trns:
        out += png_chunk(b"tRNS", bytes(2 if colour == 3 else (6 if colour == 2 else 2)))
    if phys:
        out += png_chunk(b"pHYs", struct.pack(">IIB", 11811, 3937, 1))
    data = zlib.compress(bytes(raw), 9)
    half = len(data) // 2
    return out + png_chunk(b"IDAT", data[:half]) + png_chunk(b"IDAT", data[half:]) + png_chunk(b"IEND", b"")


def netpbm_files(rng):
    files = {}
    w, h = 5, 3

    def samples(n, top):
        return [rng.randint(0, top) for _ in range(n)]

    def plain(magic, top, per_pixel, maxval_line=True):
        head = "P%d\n# a comment\n%d %d\n" % (magic, w, h) + ("%d\n" % top if maxval_line else "")
        return (head + " ".join(str(v) for v in samples(w * h * per_pixel, top)) + "\n").encode()

    files["p1"] = ("P1\n%d %d\n" % (w, h) + "".join(str(v) for v in samples(w * h, 1)) + "\n").encode()
    files["p2"] = plain(2, 255, 1)
    files["p2-max15"] = plain(2, 15, 1)
    files["p3"] = plain(3, 255, 3)
    files["p3-max65535"] = plain(3, 65535, 3)
    files["p4"] = b"P4\n%d %d\n" % (w, h) + bytes(rng.randrange(256) for _ in range(h * ((w + 7) // 8)))
    files["p5"] = b"P5\n%d %d\n255\n" % (w, h) + bytes(samples(w * h, 255))
    files["p5-max1000"] = b"P5\n%d %d\n1000\n" % (w, h) + pack_samples(samples(w * h, 1000), 16)
    files["p6"] = b"P6\n%d %d\n255\n" % (w, h) + bytes(samples(3 * w * h, 255))
    files["p6-max100"] = b"P6 %d %d 100\n" % (w, h) + bytes(samples(3 * w * h, 100))
    for tuple_type, depth, top in (("GRAYSCALE", 1, 255), ("RGB", 3, 255), ("RGB_ALPHA", 4, 65535),
                                   ("GRAYSCALE_ALPHA", 2, 255), ("BLACKANDWHITE", 1, 1)):
        head = "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n" % (w, h, depth, top, tuple_type)
        body = samples(w * h * depth, top)
        files["p7-" + tuple_type.lower()] = head.encode() + (pack_samples(body, 16) if top > 255 else bytes(body))
    files["p5-width0"] = b"P5\n0 4294967295\n255\n"
    files["p6-short"] = b"P6\n4000 4000\n255\n" + bytes(100)
    return files


# Corpus files of the layouts the plug-in declines, which pcxtool reads itself (fuzz_tool_inputs
# takes a PCX file through that reader).
DECLINED_LAYOUT_FILES = ["commonsimaging-1plane2bppCompressed.pcx", "generated/gen-netpbm-c4-packed.pcx",
                         "commonsimaging-2plane1bppCompressed.pcx", "generated/gen-netpbm-c4-default.pcx",
                         "twelvemonkeys-animals.pcx", "twelvemonkeys-CGA_TST1.PCX",
                         "generated/gen-im-truecolor-alpha.pcx", "kimageformats-read-dice_rgba.pcx"]


def tool_input_seeds(corpus, out, rng):
    os.makedirs(out, exist_ok=True)
    files = netpbm_files(rng)
    for name in DECLINED_LAYOUT_FILES:
        with open(os.path.join(corpus, name), "rb") as f:
            files["pcx-" + os.path.basename(name)] = f.read()
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            for interlaced in (False, True):
                name = "png-c%d-d%d%s" % (colour, depth, "-adam7" if interlaced else "")
                palette = min(1 << depth, 7) if colour == 3 else 0
                files[name] = png_file(9, 5, colour, depth, rng, interlaced, palette, trns=colour in (0, 2, 3),
                                       phys=interlaced)
    files["png-1x1"] = png_file(1, 1, 2, 8, rng)
    files["png-wide"] = png_file(70, 2, 0, 1, rng)
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return len(files)


def png_band_seeds(out, rng):
    """fuzz_png_bands inputs: pixels, then kind, width (2 bytes), level, threads and rows a piece."""
    os.makedirs(out, exist_ok=True)
    count = 0
    for kind in range(7):
        for width, rows, level, threads, piece in ((1, 1, 6, 1, 0), (13, 5, 1, 3, 1), (4096, 20, 6, 4, 6),
                                                   (9000, 40, 0, 2, 12)):
            noise = kind % 2 == 0
            n = min(width * rows * 4, 6000)
            pixels = bytes(rng.randrange(256) for _ in range(n)) if noise else bytes((i // 11) % 5 for i in range(n))
            with open(os.path.join(out, "k%d-w%d" % (kind, width)), "wb") as f:
                f.write(pixels + bytes([kind, width & 255, width >> 8, level, threads - 1, piece]))
            count += 1
    return count


def dcx_seeds(corpus, out):
    """fuzz_dcx inputs: mode 0 a file's bytes, mode 2 four bytes of size past them first, mode 1
    page sizes for the writer."""
    os.makedirs(out, exist_ok=True)
    magic = struct.pack("<I", 987654321)
    seeds = {}
    for root, _, names in os.walk(corpus):
        for name in sorted(names):
            if name.lower().endswith(".dcx"):
                with open(os.path.join(root, name), "rb") as f:
                    seeds["corpus-" + name] = b"\0" + f.read(MAX_SEED)

    def table(*slots):
        return magic + struct.pack("<%dI" % len(slots), *slots)

    made = {
        "compact": table(16, 40, 0) + bytes(60),
        "full-table": table(4100, 4200, *([0] * 1022)) + bytes(300),
        "no-pages": table(0),
        "cut-short": table(20, 30),
        "too-many": table(*range(5000, 5000 + 1024)),
        "inside-table": table(8, 0) + bytes(20),
        "past-end": table(12, 0),
        "decreasing": table(40, 30, 0) + bytes(40),
        "repeated": table(30, 30, 0) + bytes(40),
        "not-dcx": b"\x0a\x05\x01\x08" + bytes(20),
    }
    for name, data in made.items():
        seeds["file-" + name] = b"\0" + data
        seeds["large-" + name] = b"\2" + struct.pack("<I", 1 << 20) + data
    seeds["large-far"] = b"\2" + struct.pack("<I", 0xFFFFFFFF) + table(5000, 0xFFFFF000, 0)
    for name, sizes in (("one", [100]), ("three", [300, 1, 4096]), ("with-zero", [10, 0, 10]),
                        ("big-first", [0xFFFF, 2, 3]), ("1023", [7] * 1023), ("1024", [7] * 1024)):
        seeds["build-" + name] = b"\1" + b"".join(struct.pack("<H", s) for s in sizes)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    return len(seeds)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    rng = random.Random(20240601)
    counts = {
        "fuzz_read": read_seeds(args.corpus, os.path.join(args.out, "fuzz_read"), rng),
        "fuzz_roundtrip": roundtrip_seeds(os.path.join(args.out, "fuzz_roundtrip"), rng),
        "fuzz_rle": rle_seeds(args.corpus, os.path.join(args.out, "fuzz_rle"), rng),
        "fuzz_dcx": dcx_seeds(args.corpus, os.path.join(args.out, "fuzz_dcx")),
        "fuzz_tool_inputs": tool_input_seeds(args.corpus, os.path.join(args.out, "fuzz_tool_inputs"), rng),
        "fuzz_png_bands": png_band_seeds(os.path.join(args.out, "fuzz_png_bands"), rng),
    }
    for target, n in counts.items():
        print("%s: %d seeds" % (target, n))


if __name__ == "__main__":
    main()
