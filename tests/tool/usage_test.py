#!/usr/bin/python3
"""pcxtool makes the files people expect: the layout each input is written in, the colours counted,
grey outputs for grey pictures, the header of a file whose layout is refused, a missing 256-colour
palette, and the small things a new user meets. Inputs are made by Pillow, netpbm and ImageMagick;
outputs are read back by Pillow (and by netpbm where Pillow does not read the layout).

Run by ctest like pcxtool_test.py (PCXTOOL, PCXTOOL_CORPUS, PCXTOOL_SCRATCH); one TestCase a ctest entry.
"""
import io
import json
import os
import shutil
import subprocess
import sys
import unittest
import zlib

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import (CHILD_SECONDS, corpus, fresh_folder, info_json, leftovers, peer_rgb,  # noqa: E402
                          rgb_bytes, run)
from inputs_test import PNG_SIGNATURE, chunk, ihdr, pack, png_of  # noqa: E402

IMAGEMAGICK = shutil.which("convert-im6.q16") or "/usr/bin/convert"


def sh(command, folder):
    subprocess.run(command, shell=True, cwd=folder, check=True, stderr=subprocess.DEVNULL, timeout=CHILD_SECONDS)


def pixels(path):
    """RGB pixels as Pillow reads them (PAM through netpbm, which this Pillow does not read)."""
    if path.endswith(".pam"):
        with open(path, "rb") as f:
            return rgb_bytes(f.read())
    return rgb_bytes(path)


def written(pcx):
    facts = info_json(pcx)
    return facts["bitsPerPixel"], facts["planes"], facts["paletteCount"]


def photo(w, h):
    """An RGB picture with far more than 256 colours."""
    im = Image.new("RGB", (w, h))
    im.putdata([((x * 7 + y) % 256, (y * 11) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
    return im


def pam_rgb(path, colours, w):
    """A PAM RGB file of the given colours, one pixel each, w a row."""
    h = (len(colours) + w - 1) // w
    colours = colours + [colours[-1]] * (w * h - len(colours))
    with open(path, "wb") as f:
        f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n".encode())
        f.write(bytes(v for c in colours for v in c))
    return path


MONO, FULL, SIXTEEN, TRUE_COLOUR, GREY = (1, 1, 2), (8, 1, 256), (4, 1, 16), (8, 3, 0), (8, 1, 0)


class Layouts(unittest.TestCase):
    """The default layout for inputs of every kind, each output opened by Pillow with the input's pixels."""

    @classmethod
    def setUpClass(cls):
        cls.folder = f = fresh_folder("usage-layouts")
        w, h = 37, 23
        rgb = photo(w, h)
        rgb.save(os.path.join(f, "pil-rgb.png"))
        rgb.convert("1").save(os.path.join(f, "pil-mode1.png"))
        rgb.convert("L").save(os.path.join(f, "pil-grey.png"))
        rgb.convert("L").point(lambda v: 255 if v > 127 else 0).save(os.path.join(f, "pil-grey-bw.png"))
        rgb.quantize(5).save(os.path.join(f, "pil-p5.png"))
        rgb.quantize(16).save(os.path.join(f, "pil-p16-trns.png"), transparency=3)
        rgb.quantize(200).save(os.path.join(f, "pil-p200.png"))
        rgb.quantize(3).convert("RGB").save(os.path.join(f, "pil-rgb3.png"))
        rgb.convert("1").convert("RGB").save(os.path.join(f, "pil-rgb-bw.png"))
        wb = Image.new("P", (w, h))
        wb.putpalette([255, 255, 255, 0, 0, 0])
        wb.putdata([(x + y) % 2 for y in range(h) for x in range(w)])
        wb.save(os.path.join(f, "pil-white-black.png"))
        # A black-and-white palette with pixels of index 2, past its end: black, as the tool reads
        # it (Pillow reads it as (2, 2, 2)), so the picture has two colours but is no pair's indices.
        past = [[((x + y) % 3,) for x in range(w)] for y in range(h)]
        for name, plte in (("bw-past-palette.png", [0, 0, 0, 255, 255, 255]),
                           ("bw-past-palette-as-read.png", [0, 0, 0, 255, 255, 255, 0, 0, 0])):
            with open(os.path.join(f, name), "wb") as out:
                out.write(png_of(past, 3, 2, palette=bytes(plte)))
        rgb.save(os.path.join(f, "src.ppm"))
        sh("pgmramp -lr 40 9 | pamthreshold > nb-threshold.pam", f)
        sh("pamtopnm nb-threshold.pam > nb-bitmap.pbm", f)
        sh("pbmtopgm 1 1 nb-bitmap.pbm > nb-grey-bw.pgm", f)
        sh("pnmquant 16 src.ppm > nb-quant16.ppm", f)
        sh("ppmmake red 6 4 > nb-one-colour.ppm", f)
        sh("pgmramp -lr 40 9 > nb-ramp.pgm", f)
        sh(f"{IMAGEMAGICK} -size 30x10 gradient: -depth 8 im-gradient.png", f)
        sh(f"{IMAGEMAGICK} rose: im-rose.ppm", f)
        sh(f"{IMAGEMAGICK} rose: -colors 16 im-rose16.png", f)
        sh(f"{IMAGEMAGICK} rose: -monochrome im-mono.png", f)

    CASES = [  # input, layout written, warning
        ("pil-rgb.png", TRUE_COLOUR, None),
        ("pil-mode1.png", MONO, None),
        ("pil-grey.png", GREY, None),
        ("pil-grey-bw.png", MONO, None),
        ("pil-p5.png", FULL, None),
        ("pil-p16-trns.png", FULL, "transparency dropped"),
        ("pil-p200.png", FULL, None),
        ("pil-rgb3.png", FULL, None),
        ("pil-rgb-bw.png", MONO, None),
        ("pil-white-black.png", MONO, None),
        ("bw-past-palette.png", FULL, None),
        ("nb-bitmap.pbm", MONO, None),
        ("nb-threshold.pam", MONO, None),
        ("nb-grey-bw.pgm", MONO, None),
        ("nb-quant16.ppm", FULL, None),
        ("nb-one-colour.ppm", FULL, None),
        ("nb-ramp.pgm", GREY, None),
        ("im-gradient.png", GREY, None),
        ("im-rose.ppm", TRUE_COLOUR, None),
        ("im-rose16.png", FULL, None),
        ("im-mono.png", MONO, None),
    ]
    # Inputs Pillow reads otherwise than the tool, each with a file of the picture as the tool reads it.
    READ_AS = {"bw-past-palette.png": "bw-past-palette-as-read.png"}

    def test_default_layouts_open_in_pillow_with_the_same_pixels(self):
        for name, layout, warning in self.CASES:
            with self.subTest(name):
                src = os.path.join(self.folder, name)
                out = src + ".pcx"
                err = run("encode", "--force", src, out, check_rc=0).stderr.decode()
                self.assertEqual(written(out), layout)
                # Pillow opens every default output
                self.assertEqual(rgb_bytes(out), pixels(os.path.join(self.folder, self.READ_AS.get(name, name))))
                self.assertEqual(err.count("\n"), 1 if warning else 0, err)
                if warning:
                    self.assertIn(warning, err)

    def test_explicit_layouts(self):
        src = os.path.join(self.folder, "pil-p5.png")
        grey = os.path.join(self.folder, "nb-ramp.pgm")
        bw = os.path.join(self.folder, "nb-bitmap.pbm")
        cases = [  # input, --layout, layout written or the refusal
            (src, "16", SIXTEEN),
            (src, "256", FULL),
            (src, "rgb", TRUE_COLOUR),
            (src, "auto", FULL),
            (src, "mono", "colours other than black and white"),
            (bw, "16", SIXTEEN),
            (bw, "rgb", TRUE_COLOUR),
            (grey, "16", "more than 16 grey levels"),
            (grey, "256", GREY),
            (os.path.join(self.folder, "nb-quant16.ppm"), "16", SIXTEEN),
            (os.path.join(self.folder, "pil-rgb.png"), "256", "more than 256 colours"),
            (os.path.join(self.folder, "pil-grey-bw.png"), "mono", MONO),
        ]
        out = os.path.join(self.folder, "explicit.pcx")
        for path, layout, expected in cases:
            with self.subTest(f"{os.path.basename(path)} --layout {layout}"):
                if os.path.exists(out):
                    os.unlink(out)
                p = run("encode", path, out, "--layout", layout)
                if isinstance(expected, str):
                    self.assertEqual(p.returncode, 2, p.stderr)
                    self.assertEqual(p.stderr.decode().count("\n"), 1, p.stderr)
                    self.assertIn(f"--layout {layout} cannot hold this image exactly: it has {expected}",
                                  p.stderr.decode())
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(written(out), expected)
                # 4-bit files are read back by netpbm, which opens them.
                back = subprocess.run(["pcxtoppm", out], capture_output=True, check=True, timeout=CHILD_SECONDS).stdout
                self.assertEqual(rgb_bytes(back), pixels(path))
        self.assertEqual(leftovers(self.folder), [])

    def test_a_refused_layout_in_a_batch_is_a_usage_error(self):
        folder = fresh_folder("usage-layouts-batch")
        p = run("encode", "-o", folder, "--layout", "mono", os.path.join(self.folder, "nb-bitmap.pbm"),
                os.path.join(self.folder, "pil-p5.png"))
        self.assertEqual(p.returncode, 2, p.stderr)
        self.assertEqual(sorted(os.listdir(folder)), ["nb-bitmap.pcx"])
        self.assertIn("pil-p5.png: --layout mono cannot hold", p.stderr.decode())


class ColourCounting(unittest.TestCase):
    """RGB inputs of few colours become palette images of exactly those colours; 257 stay true colour."""

    def test_counted_up_to_256(self):
        folder = fresh_folder("usage-counting")
        colours = [(k & 255, k >> 8, (k * 37) & 255) for k in range(257)]
        cases = [  # file, layout
            (pam_rgb(os.path.join(folder, "c256.pam"), colours[:256], 16), FULL),
            (pam_rgb(os.path.join(folder, "c257.pam"), colours, 16), TRUE_COLOUR),
            (pam_rgb(os.path.join(folder, "c2.pam"), [(0, 0, 0), (255, 255, 255)] * 5, 4), MONO),
            (pam_rgb(os.path.join(folder, "c2-not-bw.pam"), [(0, 0, 0), (255, 255, 254)] * 5, 4), FULL),
            (pam_rgb(os.path.join(folder, "white.pam"), [(255, 255, 255)] * 10, 5), MONO),
        ]
        ppm = os.path.join(folder, "c256.ppm")
        png = os.path.join(folder, "c256.png")
        rgb = Image.new("RGB", (16, 16))
        rgb.putdata(colours[:256])
        rgb.save(ppm)
        rgb.save(png)
        cases += [(ppm, FULL), (png, FULL)]
        # The 257th colour as the very last pixel of a picture that owns its pixels (a PNG): every
        # index written before it must be turned back into its colour.
        late = Image.new("RGB", (16, 17))
        late.putdata(colours[:256] + colours[:15] + [colours[256]])
        late_png = os.path.join(folder, "c257-last.png")
        late.save(late_png)
        cases += [(late_png, TRUE_COLOUR)]
        for path, layout in cases:
            with self.subTest(os.path.basename(path)):
                out = path + ".pcx"
                run("encode", "--force", path, out, check_rc=0)
                self.assertEqual(written(out), layout)
                self.assertEqual(rgb_bytes(out), pixels(path))
                if layout == FULL:
                    # One index for each of the image's colours.
                    rgb = pixels(path)[1]
                    with Image.open(out) as im:
                        self.assertEqual(len(set(im.tobytes())), len({rgb[i:i + 3] for i in range(0, len(rgb), 3)}))
                run("encode", "--force", path, out, "--layout", "rgb", check_rc=0)
                self.assertEqual(written(out), TRUE_COLOUR)
                self.assertEqual(rgb_bytes(out), pixels(path))


    def test_raw_netpbm_read_in_bands_writes_what_the_whole_picture_writes(self):
        # Raw PPM, PGM and PBM are read a band of rows at a time; PAM and plain PBM are read whole.
        # Each pair is the same picture, and must give the same file (or the same refusal) for
        # every layout, with pictures tall enough for several bands.
        folder = fresh_folder("usage-bands")
        w, h = 3000, 61
        cases = []
        colour_sets = {
            "bw": [(255, 255, 255), (0, 0, 0)],
            "white": [(255, 255, 255)],
            "c14": [(k * 18, 255 - k * 7, (k * 91) & 255) for k in range(14)],
            "c200": [(k, (k * 3) & 255, 7) for k in range(200)],
            "photo": None,
        }
        for name, colours in colour_sets.items():
            im = photo(w, h) if colours is None else Image.new("RGB", (w, h))
            if colours is not None:
                im.putdata([colours[(x // 3 + y * 5) % len(colours)] for y in range(h) for x in range(w)])
            band, whole = os.path.join(folder, name + ".ppm"), os.path.join(folder, name + ".pam")
            im.save(band)
            pam_rgb(whole, list(zip(*[iter(im.tobytes())] * 3)), w)
            cases.append((band, whole, ("auto", "16", "256", "rgb")))
        for name, levels in (("grey-bw", (0, 255)), ("grey", (0, 40, 255))):
            im = Image.new("L", (w, h))
            im.putdata([levels[(x // 5 + y) % len(levels)] for y in range(h) for x in range(w)])
            band, whole = os.path.join(folder, name + ".pgm"), os.path.join(folder, name + ".pam")
            im.save(band)
            with open(whole, "wb") as f:
                f.write(f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n".encode())
                f.write(im.tobytes())
            cases.append((band, whole, ("auto", "256", "mono")))
        bits = Image.new("1", (w - 3, h))  # a width that is no multiple of 8
        bits.putdata([255 * ((x * y + x // 7) % 3 == 0) for y in range(h) for x in range(w - 3)])
        band, whole = os.path.join(folder, "bits.pbm"), os.path.join(folder, "bits-plain.pbm")
        bits.save(band)
        with open(whole, "w") as f:
            f.write(f"P1\n{w - 3} {h}\n")
            for y in range(h):
                f.write("".join("0" if bits.getpixel((x, y)) else "1" for x in range(w - 3)) + "\n")
        cases.append((band, whole, ("auto", "16")))
        self.assert_same_files(cases)

    def test_palette_png_read_in_bands_writes_what_the_whole_picture_writes(self):
        # A palette PNG that is not interlaced is read a band of rows at a time, for --layout 16
        # after a first pass that counts the indices used; an interlaced one is read whole. Each
        # pair holds the same pixels and must give the same file or the same refusal.
        folder = fresh_folder("usage-png-bands")
        w, h = 701, 150  # an odd width, so the last byte of a row below 8 bits is part padding
        rng = [(k * 53 + 11) % 256 for k in range(256)]
        entries = [(rng[k], rng[(k + 1) % 256], rng[(k + 7) % 256]) for k in range(256)]

        def cycle(values):
            return [[(values[(x // 3 + y * 5) % len(values)],) for x in range(w)] for y in range(h)]

        late = cycle(list(range(16)))
        late[-1][-1] = (16,)
        dup = entries[:16]
        dup[9] = dup[3]
        sets = {  # name: depth, palette, pixels
            "d4-all": (4, entries[:16], cycle(list(range(16)))),
            "d4-gaps": (4, entries[:16], cycle([0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13])),
            "d4-repeated-entry": (4, dup, cycle(list(range(16)))),
            "d4-past-palette": (4, entries[:10], cycle([0, 2, 4, 11, 12])),
            "d2": (2, entries[:4], cycle([3, 1, 2])),
            "d1-bw": (1, [(0, 0, 0), (255, 255, 255)], cycle([1, 0])),
            "d8-few": (8, entries[:200], cycle([199, 3, 77, 150, 0, 12])),
            "d8-17th-last": (8, entries[:17], late),
            "d8-many": (8, entries, cycle(list(range(0, 256, 3)))),
        }
        cases = []
        for name, (depth, palette, rows) in sets.items():
            plte = bytes(v for c in palette for v in c)
            band, whole = os.path.join(folder, name + ".png"), os.path.join(folder, name + "-adam7.png")
            for path, interlaced in ((band, False), (whole, True)):
                with open(path, "wb") as f:
                    f.write(png_of(rows, 3, depth, interlaced, plte))
            cases.append((band, whole, ("auto", "16", "256")))
        # The padding bits of each row's last byte are no pixel's: set here to an index no pixel
        # takes, they must not count as a colour.
        padded, plain = os.path.join(folder, "d4-padding.png"), os.path.join(folder, "d4-padding-adam7.png")
        rows = cycle([0, 1, 2])
        raw = b"".join(b"\0" + pack([v for (v,) in row[:-1]], 4) + bytes([row[-1][0] << 4 | 0x0F]) for row in rows)
        plte = bytes(v for c in entries[:16] for v in c)
        with open(padded, "wb") as f:
            f.write(PNG_SIGNATURE + ihdr(w, h, 3, 4) + chunk(b"PLTE", plte) + chunk(b"IDAT", zlib.compress(raw)) +
                    chunk(b"IEND", b""))
        with open(plain, "wb") as f:
            f.write(png_of(rows, 3, 4, True, plte))
        cases.append((padded, plain, ("16",)))
        self.assert_same_files(cases)
        # The first pass of --layout 16 reads no CRCs and the second does; the data's Adler-32 is
        # read by neither. A file whose data was damaged before its CRCs were written (one pixel's
        # bits flipped in data stored uncompressed, its Adler-32 left as it was) is read as the
        # rows it holds: each layout gives what it gives for those rows written intact, also where
        # they have too many colours.
        for name in ("d4-gaps", "d8-17th-last"):
            depth, palette, rows = sets[name]
            raw = bytearray(b"".join(b"\0" + pack([v for (v,) in row], depth) for row in rows))
            stored = bytearray(zlib.compress(bytes(raw), 0))
            flipped_at = 10 * len(raw) // h + 5
            stored[2 + 5 + flipped_at] ^= 0x01  # past the zlib and first block headers
            raw[flipped_at] ^= 0x01
            head = PNG_SIGNATURE + ihdr(w, h, 3, depth) + chunk(b"PLTE", bytes(v for c in palette for v in c))
            files = {"damaged": bytes(stored), "rewritten": zlib.compress(bytes(raw))}
            got = {}
            for kind, data in files.items():
                path = os.path.join(folder, f"{name}-{kind}.png")
                with open(path, "wb") as f:
                    f.write(head + chunk(b"IDAT", data) + chunk(b"IEND", b""))
                for layout in ("16", "256"):
                    out = f"{path}.{layout}.pcx"
                    p = run("encode", "--layout", layout, path, out)
                    made = None
                    if os.path.exists(out):
                        with open(out, "rb") as f:
                            made = f.read()
                    got[kind, layout] = (p.returncode, p.stderr.replace(path.encode(), b"IN"), made)
            for layout in ("16", "256"):
                with self.subTest(f"{name}-damaged.png", layout=layout):
                    self.assertEqual(got["damaged", layout], got["rewritten", layout])

    def assert_same_files(self, cases):
        for band, whole, layouts in cases:
            for layout in layouts:
                with self.subTest(os.path.basename(band), layout=layout):
                    outs = [p + "." + layout + ".pcx" for p in (band, whole)]
                    got = [run("encode", "--force", "--layout", layout, p, o) for p, o in zip((band, whole), outs)]
                    said = [g.stderr.decode().replace(p, "IN") for g, p in zip(got, (band, whole))]
                    self.assertEqual([g.returncode for g in got], [got[1].returncode] * 2, said)
                    self.assertEqual(said[0], said[1])
                    if got[0].returncode == 0:
                        with open(outs[0], "rb") as a, open(outs[1], "rb") as b:
                            self.assertEqual(a.read(), b.read())


class GreyOutput(unittest.TestCase):
    """Palette files whose entries are all grey decode to PGM, PAM GRAYSCALE and, with --grey, grey PNG."""

    @classmethod
    def setUpClass(cls):
        cls.folder = f = fresh_folder("usage-grey")
        ramp = Image.linear_gradient("L").resize((40, 9))
        ramp.save(os.path.join(f, "pillow-L.pcx"))
        ramp.convert("1").save(os.path.join(f, "pillow-1.pcx"))
        sh("ffmpeg -loglevel error -y -f lavfi -i gradients=s=40x9 -frames 1 -pix_fmt gray ffmpeg-gray.pcx", f)
        # Red and green alike in every entry, blue not: colour.
        blue = ramp.convert("P")
        blue.putpalette([v for k in range(256) for v in (k, k, 255 - k)])
        blue.save(os.path.join(f, "red-is-green.pcx"))

    def grey_files(self):
        return [os.path.join(self.folder, n) for n in ("pillow-L.pcx", "pillow-1.pcx", "ffmpeg-gray.pcx")] + [
            corpus("kimageformats-read-mono.pcx"), corpus("gen-pillow-modeL.pcx")]

    def test_grey_palettes_become_grey_files(self):
        for pcx in self.grey_files():
            expected = peer_rgb(pcx)[::3]  # grey: red, green and blue alike
            with self.subTest(os.path.basename(pcx)):
                stem = os.path.join(self.folder, os.path.basename(pcx))
                run("decode", "--force", pcx, stem + ".pgm", check_rc=0)
                with Image.open(stem + ".pgm") as im:
                    self.assertEqual((im.format, im.mode, im.tobytes()), ("PPM", "L", expected))
                run("decode", "--force", pcx, stem + ".pam", check_rc=0)
                facts = subprocess.run(["pamfile", stem + ".pam"], capture_output=True, check=True,
                                       timeout=CHILD_SECONDS).stdout
                self.assertIn(b"Tuple type: GRAYSCALE", facts)
                run("decode", "--force", "--grey", pcx, stem + ".png", check_rc=0)
                with Image.open(stem + ".png") as im:
                    self.assertEqual((im.mode, im.tobytes()), ("L", expected))
                # Without --grey a PNG keeps the palette and its indices.
                run("decode", "--force", pcx, stem + ".png", check_rc=0)
                with Image.open(stem + ".png") as im:
                    self.assertEqual(im.mode, "P")

    def test_colour_stays_an_error_that_names_the_formats_holding_it(self):
        out = os.path.join(self.folder, "colour")
        cases = [
            (corpus("allegro5-allegro.pcx"), [out + ".pgm"], "PGM holds grey only; this image is colour"),
            (os.path.join(self.folder, "red-is-green.pcx"), [out + ".pgm"], "PGM holds grey only; this image is colour"),
            (corpus("allegro5-rgb.pcx"), [out + ".pgm"], "PGM holds grey only; this image is true colour"),
            (corpus("allegro5-allegro.pcx"), [out + ".png", "--grey"], "--grey: this image is colour"),
        ]
        for pcx, args, message in cases:
            with self.subTest(message, file=os.path.basename(pcx)):
                p = run("decode", pcx, *args, check_rc=1)
                self.assertIn(message, p.stderr.decode())
                self.assertIn(".ppm", p.stderr.decode())
                self.assertFalse(os.path.exists(args[0]))
        # PAM holds colour: RGB.
        run("decode", corpus("allegro5-allegro.pcx"), out + ".pam", "--force", check_rc=0)
        facts = subprocess.run(["pamfile", out + ".pam"], capture_output=True, timeout=CHILD_SECONDS).stdout
        self.assertIn(b"Tuple type: RGB", facts)


class DeclinedLayouts(unittest.TestCase):
    """The layouts the plug-in declines: pcxtool reads 2 bits x 1 plane, 1 bit x 2 and x 3 planes and
    8 bits x 4 planes itself, and says so; 24 bits x 1 plane, which no peer reads, stays refused."""

    CASES = [  # file, width, height, version, bits, planes, what info says after the header (None: refused)
        ("twelvemonkeys-CGA_FSD.PCX", 320, 200, 5, 2, 1, "indexed, 8-bit, 4-entry palette, 320 x 200 dpi, 80"),
        ("commonsimaging-2plane1bppCompressed.pcx", 10, 10, 5, 1, 2, "indexed, 8-bit, 4-entry palette, 300 x 300 dpi, 4"),
        ("kimageformats-read-ICONDOC.pcx", 640, 350, 4, 1, 3, "indexed, 8-bit, 8-entry palette, 640 x 350 dpi, 240"),
        ("kimageformats-read-dice_rgba.pcx", 63, 47, 5, 8, 4, "rgba, 32-bit, 96 x 96 dpi, 252"),
        ("commonsimaging-1plane24bppCompressed.pcx", 10, 10, 5, 24, 1, None),
    ]

    def test_info_says_who_read_the_file(self):
        for name, w, h, version, bits, planes, delivered in self.CASES:
            with self.subTest(name):
                layout = f"{bits} bit{'s' if bits > 1 else ''} x {planes} plane{'s' if planes > 1 else ''}"
                header = f"header: version {version}, {layout}, encoding 1 (run-length)"
                p = run("info", corpus(name), check_rc=1 if delivered is None else 0)
                facts = json.loads(run("info", "--json", corpus(name)).stdout)
                if delivered is None:
                    self.assertEqual(p.stdout.decode(), f"{corpus(name)}: {w} x {h}; {header}; "
                                                        f"layout not supported by the plug-in: {layout}\n")
                    self.assertEqual(facts, {"file": corpus(name), "width": w, "height": h, "version": version,
                                             "bitsPerPixel": bits, "planes": planes, "encoding": 1,
                                             "error": f"layout not supported by the plug-in: {layout}"})
                    continue
                self.assertEqual(p.stdout.decode(), f"{corpus(name)}: {w} x {h}, {delivered} bytes a line; {header}; "
                                                    f"read by pcxtool: the plug-in declines {layout}\n")
                self.assertEqual((facts["width"], facts["height"], facts["bitsPerPixel"], facts["planes"],
                                  facts["readBy"]), (w, h, bits, planes, "pcxtool"))

    def test_files_written_by_peers_read_back_as_their_pictures(self):
        # ppmtopcx writes 3 to 8 colours as 1 bit x 2 or x 3 planes, with -packed 4 colours as 2 bits x 1
        # plane; ImageMagick writes a picture with alpha as 8 bits x 4 planes. Each decodes to the
        # picture it was made from (the quantised PPM, the RGBA PNG), by name and from standard input.
        folder = fresh_folder("usage-declined")
        photo(30, 20).save(os.path.join(folder, "src.ppm"))
        rgba = Image.new("RGBA", (13, 7))
        rgba.putdata([((x * 20) % 256, (y * 37) % 256, (x * y * 7) % 256, (0, 255, 128, 1, 200, 255, 0)[y])
                      for y in range(7) for x in range(13)])
        rgba.save(os.path.join(folder, "rgba.png"))
        cases = [  # pcx, command that makes it, the picture it was made from, bits, planes
            ("c3.pcx", "pnmquant 3 src.ppm > c3.ppm && ppmtopcx c3.ppm > c3.pcx", "c3.ppm", 1, 2),
            ("c4.pcx", "pnmquant 4 src.ppm > c4.ppm && ppmtopcx c4.ppm > c4.pcx", "c4.ppm", 1, 2),
            ("c5.pcx", "pnmquant 5 src.ppm > c5.ppm && ppmtopcx c5.ppm > c5.pcx", "c5.ppm", 1, 3),
            ("c8.pcx", "pnmquant 8 src.ppm > c8.ppm && ppmtopcx c8.ppm > c8.pcx", "c8.ppm", 1, 3),
            ("c4-packed.pcx", "ppmtopcx -packed c4.ppm > c4-packed.pcx", "c4.ppm", 2, 1),
            ("c3-packed.pcx", "ppmtopcx -packed c3.ppm > c3-packed.pcx", "c3.ppm", 2, 1),
            ("rgba.pcx", f"{IMAGEMAGICK} rgba.png rgba.pcx", "rgba.png", 8, 4),
        ]
        for pcx, command, source, bits, planes in cases:
            with self.subTest(pcx):
                sh(command, folder)
                path = os.path.join(folder, pcx)
                facts = info_json(path)
                self.assertEqual((facts["bitsPerPixel"], facts["planes"], facts["readBy"]), (bits, planes, "pcxtool"))
                with Image.open(os.path.join(folder, source)) as im:
                    mode = "RGBA" if bits == 8 else "RGB"
                    want = (im.size, im.convert(mode).tobytes())
                out = os.path.join(folder, pcx + ".png")
                self.assertEqual(run("decode", path, out, check_rc=0).stderr, b"")
                with open(path, "rb") as f:
                    piped = run("decode", "-", "-", "--to", "png", stdin=f.read(), check_rc=0).stdout
                for png in (out, piped):
                    with Image.open(png if isinstance(png, str) else io.BytesIO(png)) as im:
                        self.assertEqual((im.mode, im.size), ("RGBA" if bits == 8 else "P", want[0]))
                        self.assertEqual((im.size, im.convert(mode).tobytes()), want)
        self.assertEqual(leftovers(folder), [])

    def test_an_empty_colour_map_reads_as_imagemagick_and_ffmpeg_read_it(self):
        # A header whose colour map is all zero: black, as ImageMagick and FFmpeg read it (netpbm
        # substitutes a default palette of its own there).
        folder = fresh_folder("usage-declined-empty-map")
        for name in ("gen-netpbm-c4-packed.pcx", "gen-netpbm-c4-default.pcx", "twelvemonkeys-animals.pcx"):
            with self.subTest(name):
                with open(corpus(name), "rb") as f:
                    data = bytearray(f.read())
                data[16:64] = bytes(48)
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                ours = rgb_bytes(run("decode", path, "-", "--to", "ppm", check_rc=0).stdout)
                for peer in (["ffmpeg", "-loglevel", "error", "-i", path, "-f", "image2pipe", "-pix_fmt", "rgb24",
                              "-c:v", "ppm", "-"], [IMAGEMAGICK, path, "-depth", "8", "ppm:-"]):
                    self.assertEqual(ours, rgb_bytes(subprocess.run(peer, capture_output=True, check=True).stdout))
                self.assertEqual(set(ours[1]), {0})

    def test_rgba_in_each_output_format(self):
        # PAM keeps the alpha (RGB_ALPHA), PPM drops it with encode's warning, PGM refuses colour.
        folder = fresh_folder("usage-rgba")
        src = corpus("gen-im-truecolor-alpha.pcx")
        peer = subprocess.run([IMAGEMAGICK, src, "PNG32:-"], capture_output=True, check=True).stdout
        with Image.open(io.BytesIO(peer)) as im:
            rgba = im.convert("RGBA").tobytes()
        rgb = bytes(b for i, b in enumerate(rgba) if i % 4 != 3)
        pam = run("decode", src, "-", "--to", "pam", check_rc=0).stdout
        self.assertTrue(pam.startswith(b"P7\nWIDTH 37\nHEIGHT 23\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"))
        self.assertEqual(pam[pam.index(b"ENDHDR\n") + 7:], rgba)
        p = run("decode", src, os.path.join(folder, "x.ppm"), check_rc=0)
        self.assertEqual(p.stderr.decode(), f"pcxtool: {src}: warning: alpha channel dropped\n")
        self.assertEqual(rgb_bytes(os.path.join(folder, "x.ppm"))[1], rgb)
        p = run("decode", src, os.path.join(folder, "x.pgm"), check_rc=1)
        self.assertIn("PGM holds grey only; this image is true colour", p.stderr.decode())
        self.assertEqual(run("decode", src, "-", "--to", "null", check_rc=0).stderr, b"")
        self.assertEqual(sorted(os.listdir(folder)), ["x.ppm"])

    def test_short_file_and_strict(self):
        # A cut CGA file: rows past the data are index 0, with the warning; --strict fails it and
        # leaves nothing; a batch counts the whole file as converted.
        folder = fresh_folder("usage-declined-short")
        with open(corpus("twelvemonkeys-CGA_FSD.PCX"), "rb") as f:
            data = f.read()
        cut = os.path.join(folder, "cut.pcx")
        with open(cut, "wb") as f:
            f.write(data[: len(data) // 2])
        out = os.path.join(folder, "cut.png")
        warning = run("decode", cut, out, check_rc=0).stderr.decode()
        self.assertRegex(warning, rf"^pcxtool: {cut}: warning: file ends early: \d+ of 200 rows complete")
        rows = int(warning.split("file ends early: ")[1].split(" ")[0])
        with Image.open(out) as im:
            self.assertEqual(im.tobytes()[(rows + 1) * 320:], bytes((199 - rows) * 320))
        os.unlink(out)
        self.assertEqual(run("decode", "--strict", cut, out).returncode, 1)
        self.assertFalse(os.path.exists(out))
        p = run("decode", "-o", folder, corpus("twelvemonkeys-CGA_TST1.PCX"), corpus("gen-netpbm-c4-default.pcx"),
                check_rc=0)
        self.assertRegex(p.stdout.decode(), r"^decode: 2 files, 0 failed")
        self.assertEqual(leftovers(folder), [])


class DamagedPalette(unittest.TestCase):
    """A colour 8-bit file without the 0x0C palette marker is warned of; --strict fails it, writing nothing."""

    def test_missing_marker(self):
        folder = fresh_folder("usage-palette")
        with open(corpus("allegro5-mysha.pcx"), "rb") as f:
            data = f.read()
        with open(corpus("gen-gs-pcxgray.pcx"), "rb") as f:
            grey = f.read()
        files = {"cut.pcx": data[:-769], "marker-cleared.pcx": data[:-769] + b"\0" + data[-768:],
                 "intact.pcx": data, "grey-cut.pcx": grey[:-769]}
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(content)
        for name in files:
            damaged = name in ("cut.pcx", "marker-cleared.pcx")
            src = os.path.join(folder, name)
            with self.subTest(name):
                p = run("info", src, check_rc=0)
                self.assertEqual("palette is missing or damaged" in p.stderr.decode(), damaged, p.stderr)
                self.assertEqual("warning" in info_json(src), damaged)
                out = os.path.join(folder, name + ".png")
                p = run("decode", src, out, check_rc=0)
                self.assertEqual("palette is missing or damaged" in p.stderr.decode(), damaged, p.stderr)
                os.unlink(out)
                p = run("decode", "--strict", src, out)
                self.assertEqual(p.returncode, 1 if damaged else 0, p.stderr)
                self.assertEqual(os.path.exists(out), not damaged)
                if not damaged:
                    os.unlink(out)
                p = run("decode", "--strict", src, "-", "--to", "ppm")
                self.assertEqual(p.stdout == b"", damaged)
        self.assertEqual(leftovers(folder), [])

    def test_no_corpus_file_is_warned_of(self):
        # Every 8-bit file of the corpus ends with its marker (tests/corpus/manifest.tsv, trailer_0c_769).
        folder = os.path.join(os.environ.get("PCXTOOL_CORPUS", ""), "pcx")
        files = [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.lower().endswith(".pcx")]
        p = run("info", *files)
        self.assertNotIn("palette is missing", p.stderr.decode())


class SmallThings(unittest.TestCase):
    """What a new user meets first: --help, --version, standard input into a folder, folders as OUT,
    empty inputs, the README's pnmquant example."""

    def test_help_lists_every_place_the_plug_in_is_looked_for(self):
        text = run("--help", check_rc=0).stdout.decode()
        for place in ("--plugin PATH", "$PCXTOOL_PLUGIN", "beside pcxtool", "--layout", "--grey"):
            self.assertIn(place, text)
        # The installed library folder: lib/ or, on Debian, lib/<multiarch>/.
        self.assertRegex(text, r"\.\./lib/([\w-]+/)?qivPcx/qivPcx\.fll from pcxtool's folder")

    def test_version_names_the_plug_in(self):
        p = run("--version", check_rc=0).stdout.decode().splitlines()
        self.assertRegex(p[0], r"^pcxtool \d+\.\d+\.\d+$")
        self.assertRegex(p[1], r'^plug-in: /.*qivPcx\.fll \(descriptor: format 5, "PCX\(\*\.PCX\)", \*\.PCX\)$')
        p = run("--version", "--plugin", "/nonexistent/qivPcx.fll", check_rc=0).stdout.decode().splitlines()
        self.assertRegex(p[0], r"^pcxtool \d+\.\d+\.\d+$")
        self.assertEqual(p[1], "plug-in: not loaded: plug-in not found: /nonexistent/qivPcx.fll")

    def test_standard_input_into_a_folder(self):
        folder = fresh_folder("usage-stdin")
        with open(corpus("allegro5-mysha.pcx"), "rb") as f:
            pcx = f.read()
        run("decode", "-o", folder, "-", stdin=pcx, check_rc=0)
        run("decode", "-o", folder, "--to", "ppm", "-", stdin=pcx, check_rc=0)
        self.assertEqual(sorted(os.listdir(folder)), ["stdin.png", "stdin.ppm"])
        self.assertEqual(rgb_bytes(os.path.join(folder, "stdin.png")), rgb_bytes(corpus("allegro5-mysha.pcx")))
        png = os.path.join(folder, "stdin.png")
        with open(png, "rb") as f:
            run("encode", "-o", folder, "-", stdin=f.read(), check_rc=0)
        self.assertTrue(os.path.exists(os.path.join(folder, "stdin.pcx")))
        p = run("decode", "-o", folder, "-", corpus("allegro5-rgb.pcx"), stdin=pcx, check_rc=1)
        self.assertIn("standard input cannot be one of many inputs", p.stderr.decode())

    def test_a_folder_as_the_output_points_to_o(self):
        folder = fresh_folder("usage-folder-out")
        for out in (folder, os.path.join(folder, "new") + "/"):
            with self.subTest(out):
                p = run("decode", corpus("allegro5-mysha.pcx"), out, check_rc=2)
                self.assertIn(f"{out} names a folder: to write into a folder use -o {out}", p.stderr.decode())
        self.assertEqual(os.listdir(folder), [])

    def test_an_empty_input_says_it_is_empty(self):
        folder = fresh_folder("usage-empty")
        empty = os.path.join(folder, "empty")
        open(empty, "wb").close()
        for args in (["decode", empty, os.path.join(folder, "x.png")], ["encode", empty, os.path.join(folder, "x.pcx")],
                     ["info", empty]):
            with self.subTest(args[0]):
                p = run(*args, check_rc=1)
                self.assertIn("is empty", p.stderr.decode())
        for args in (["decode", "-", "-", "--to", "png"], ["encode", "-", "-"]):
            with self.subTest(args[0] + " -"):
                self.assertIn("is empty", run(*args, stdin=b"", check_rc=1).stderr.decode())

    def test_a_bad_memory_budget_is_refused_like_a_bad_j(self):
        folder = fresh_folder("usage-memory")
        png = os.path.join(folder, "in.png")
        photo(8, 8).save(png)
        out = os.path.join(folder, "out")
        for value in ("junk", "0", "-1", "16777217", "99999999999999999999", " 5", "5 ", "+5", "5M"):
            for name, env, option in (("PCXTOOL_BATCH_MEMORY_MB", {"PCXTOOL_BATCH_MEMORY_MB": value}, []),
                                      ("--memory", {}, ["--memory", value])):
                with self.subTest(name=name, value=value):
                    p = run("encode", *option, "-o", out, png, env=dict(os.environ, **env), check_rc=2)
                    lines = p.stderr.decode().splitlines()
                    self.assertTrue(lines[0].startswith(f"pcxtool: {name} ") or
                                    lines[0].startswith(f"pcxtool: bad {name}: "), lines)
                    self.assertEqual(len(lines), 2, lines)  # the error and the pointer to --help
                    self.assertFalse(os.path.exists(out))
        for env in ({"PCXTOOL_BATCH_MEMORY_MB": "16777216"}, {"PCXTOOL_BATCH_MEMORY_MB": ""}):
            with self.subTest(env=env):
                run("encode", "--force", "-o", out, png, env=dict(os.environ, **env), check_rc=0)
        self.assertIn("--memory MB", run("--help", check_rc=0).stdout.decode())

    def test_option_spellings(self):
        folder = fresh_folder("usage-spellings")
        src = corpus("allegro5-mysha.pcx")
        cases = [  # arguments, exit status, what standard error holds
            (["decode", "-j4", "-o", folder, src], 0, ""),
            (["decode", src, "-j", "2", "--to=ppm", f"-o{folder}"], 0, ""),
            (["--force", "decode", "--memory=8", "-o", folder, "--", src], 0, ""),
            (["info", "--json=yes", src], 2, "pcxtool: --json takes no value"),
            (["info", "-q", src], 2, "pcxtool: unknown option -q"),
            (["info", "--quiet", src], 2, "pcxtool: unknown option --quiet"),
            (["decode", src, "-o"], 2, "pcxtool: -o needs a value"),
            (["decode", src, "--to"], 2, "pcxtool: --to needs a value"),
            (["decode", "-o", folder, "-j", " 2", src], 2, "pcxtool: bad -j:  2"),
            (["info", "--", "--help"], 1, "pcxtool: --help: "),
        ]
        for args, status, error in cases:
            with self.subTest(" ".join(args)):
                p = run(*args, check_rc=status)
                self.assertTrue(p.stderr.decode().startswith(error), p.stderr)

    def test_the_readme_pnmquant_example(self):
        # tool/README.md: pnmquant 16 photo.ppm | pcxtool encode - photo16.pcx
        folder = fresh_folder("usage-pnmquant")
        photo(64, 48).save(os.path.join(folder, "photo.ppm"))
        sh("pnmquant 16 photo.ppm > quant.ppm", folder)
        with open(os.path.join(folder, "quant.ppm"), "rb") as f:
            quant = f.read()
        out = os.path.join(folder, "photo16.pcx")
        run("encode", "-", out, stdin=quant, check_rc=0)
        self.assertEqual(written(out), FULL)
        with Image.open(out) as im:
            self.assertLessEqual(len(set(im.tobytes())), 16)
            self.assertEqual(im.convert("RGB").tobytes(), rgb_bytes(quant)[1])
        run("encode", "--layout", "16", "-", out, "--force", stdin=quant, check_rc=0)
        self.assertEqual(written(out), SIXTEEN)


if __name__ == "__main__":
    unittest.main()
