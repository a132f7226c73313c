#!/usr/bin/python3
"""pcxtool and DCX files, end to end: the corpus's DCX files and DCX files written by ImageMagick
read against ImageMagick's and Pillow's decodes and the pictures they were made from; our DCX
files read back by ImageMagick and Pillow; hostile page tables and damaged pages.

Run by ctest with PCXTOOL, PCXTOOL_CORPUS and PCXTOOL_SCRATCH, as pcxtool_test.py is. Each
TestCase class is one ctest entry.

Pillow 9.4's DCX reader loses a page's palette once it seeks to it (every 256-colour page comes
out wrong, ImageMagick's files' too), so Pillow's DcxImagePlugin is asked for the page offsets
and each page's bytes are given to its PcxImagePlugin.
"""
import glob
import io
import json
import os
import random
import struct
import subprocess
import sys
import unittest

from PIL import DcxImagePlugin, Image, PcxImagePlugin

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import CHILD_SECONDS as TIMEOUT, CORPUS, TOOL, fresh_folder, run  # noqa: E402
from pcxtool_test import rgb_bytes as rgb_of  # noqa: E402

MAGIC = struct.pack("<I", 987654321)


def pillow_pages(dcx):
    """Each page of a DCX file as Pillow's DCX and PCX readers give it: (size, RGB bytes)."""
    with open(dcx, "rb") as f:
        data = f.read()
    with Image.open(dcx) as im:
        assert isinstance(im, DcxImagePlugin.DcxImageFile), dcx
        offsets = list(im._offset) + [len(data)]
    pages = []
    for start, end in zip(offsets, offsets[1:]):
        with PcxImagePlugin.PcxImageFile(io.BytesIO(data[start:end])) as page:
            pages.append((page.size, page.convert("RGB").tobytes()))
    return pages


def imagemagick_pages(dcx, folder):
    """Each page of a DCX file as ImageMagick's convert gives it: (size, RGB bytes)."""
    subprocess.run(["convert", dcx, os.path.join(folder, "im-page-%d.ppm")], check=True, timeout=TIMEOUT)
    names = sorted(glob.glob(os.path.join(folder, "im-page-*.ppm")), key=lambda n: int(n.rsplit("-", 1)[1][:-4]))
    return [rgb_of(n) for n in names]


def our_pages(dcx, folder, count, ext="png"):
    stem = os.path.splitext(os.path.basename(dcx))[0]
    return [rgb_of(os.path.join(folder, f"{stem}-{k}.{ext}")) for k in range(1, count + 1)]


def make_pictures(folder):
    """Known pictures of different sizes and kinds: true colour, two palettes, grey, as PNG and PPM."""
    rnd = random.Random(30)
    rgb = Image.new("RGB", (23, 17))
    rgb.putdata([(x * 11 % 256, y * 15 % 256, (x * y) % 256) for y in range(17) for x in range(23)])
    many = Image.new("P", (31, 9))
    many.putpalette([rnd.randrange(256) for _ in range(40 * 3)])
    many.putdata([(x + y) % 40 for y in range(9) for x in range(31)])
    few = Image.new("P", (12, 5))
    few.putpalette([rnd.randrange(256) for _ in range(7 * 3)])
    few.putdata([(x * y) % 7 for y in range(5) for x in range(12)])
    grey = Image.new("L", (9, 14))
    grey.putdata([(x * 29 + y * 3) % 256 for y in range(14) for x in range(9)])
    paths = []
    for name, im in (("rgb.png", rgb), ("many.png", many), ("few.png", few), ("grey.png", grey), ("rgb.ppm", rgb)):
        paths.append(os.path.join(folder, name))
        im.save(paths[-1])
    return paths


def dcx_of(pages, slots=None):
    """A DCX file of the given page bytes after a full 1024-slot table; slots, when given, replace
    the table's offsets (a 0 is added when fewer than 1024)."""
    offsets, at = [], 4 + 4 * 1024
    for page in pages:
        offsets.append(at)
        at += len(page)
    table = list(slots if slots is not None else offsets)
    table += [0] * (1024 - len(table))
    return MAGIC + struct.pack("<1024I", *table) + b"".join(pages)


class DcxRead(unittest.TestCase):
    """DCX files other programs wrote, decoded page by page against ImageMagick and Pillow."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("dcx-read")
        cls.pictures = make_pictures(cls.folder)[:4]
        cls.written = os.path.join(cls.folder, "by-imagemagick.dcx")
        subprocess.run(["convert", *cls.pictures, cls.written], check=True, timeout=TIMEOUT)

    def test_pages_match_the_peers(self):
        cases = [
            (os.path.join(CORPUS, "pcx", "imagemagick-input.dcx"), 1),
            (os.path.join(CORPUS, "pcx", "generated", "gen-im-3page.dcx"), 3),
            (self.written, 4),
        ]
        for dcx, count in cases:
            with self.subTest(os.path.basename(dcx)):
                out = fresh_folder("dcx-read-" + os.path.basename(dcx))
                p = run("decode", "-o", out, dcx)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                self.assertIn(f"decode: 1 file, {count} image", p.stdout.decode())
                ours = our_pages(dcx, out, count)
                self.assertEqual(ours, imagemagick_pages(dcx, out), "ImageMagick")
                self.assertEqual(ours, pillow_pages(dcx), "Pillow")

    def test_imagemagick_pages_hold_the_pictures(self):
        # The 256-colour pages keep their palettes at their own ends: each page's palette must be
        # found there, not at the end of the file.
        out = fresh_folder("dcx-read-pictures")
        p = run("decode", "-o", out, "--to", "ppm", self.written)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(our_pages(self.written, out, 4, "ppm"), [rgb_of(n) for n in self.pictures])

    def test_info_lists_the_pages(self):
        p = run("info", self.written)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        lines = p.stdout.decode().splitlines()
        self.assertEqual(len(lines), 4)
        for k, line in enumerate(lines, 1):
            self.assertTrue(line.startswith(f"{self.written} page {k} of 4: "), line)
        self.assertIn(": 23 x 17, rgb, 24-bit", lines[0])
        self.assertIn(": 31 x 9, indexed, 8-bit, 256-entry palette", lines[1])
        obj = json.loads(run("info", "--json", self.written).stdout)
        self.assertEqual((obj["file"], obj["pageCount"], len(obj["pages"])), (self.written, 4, 4))
        self.assertEqual([(q["page"], q["width"], q["height"]) for q in obj["pages"]],
                         [(1, 23, 17), (2, 31, 9), (3, 12, 5), (4, 9, 14)])
        self.assertEqual(obj["pages"][0]["colorType"], "rgb")
        self.assertEqual(obj["pages"][1]["bitsPerPixel"], 8)

    def test_one_output_takes_one_page_only(self):
        one = os.path.join(CORPUS, "pcx", "imagemagick-input.dcx")
        out = os.path.join(self.folder, "one.png")
        p = run("decode", one, out)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.assertEqual(rgb_of(out), pillow_pages(one)[0])
        p = run("decode", one, "-", "--to", "ppm")
        self.assertEqual(rgb_of(p.stdout), pillow_pages(one)[0])
        several = os.path.join(self.folder, "several.png")
        p = run("decode", self.written, several)
        self.assertEqual(p.returncode, 2)
        self.assertIn("is a DCX file of 4 pages: decode them with -o DIR", p.stderr.decode())
        self.assertFalse(os.path.exists(several))
        p = run("decode", self.pictures[0], os.path.join(self.folder, "x.dcx"))
        self.assertEqual(p.returncode, 2)
        self.assertIn("not PCX or DCX", p.stderr.decode())


class DcxWrite(unittest.TestCase):
    """encode PAGE... OUT.dcx, read back by ImageMagick and Pillow."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("dcx-write")
        cls.pictures = make_pictures(cls.folder)

    def test_peers_read_our_pages(self):
        cases = [("one page", self.pictures[:1]), ("every kind", self.pictures), ("a page twice", self.pictures[1:2] * 2)]
        for name, pages in cases:
            with self.subTest(name):
                out = os.path.join(self.folder, name.replace(" ", "-") + ".dcx")
                p = run("encode", *pages, out)
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                want = [rgb_of(n) for n in pages]
                self.assertEqual(pillow_pages(out), want, "Pillow")
                self.assertEqual(imagemagick_pages(out, fresh_folder("dcx-write-im")), want, "ImageMagick")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(4), MAGIC)

    def test_each_page_as_encode_writes_it(self):
        # The pages are the PCX files encode writes alone, standard input among them.
        out = os.path.join(self.folder, "same.dcx")
        with open(self.pictures[3], "rb") as f:
            grey = f.read()
        p = run("encode", "--dpi", "150", self.pictures[0], "-", out, stdin=grey)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        with open(out, "rb") as f:
            data = f.read()
        first, second = struct.unpack_from("<2I", data, 4)
        for page, picture in ((data[first:second], self.pictures[0]), (data[second:], "-")):
            alone = run("encode", "--dpi", "150", picture, "-", stdin=grey if picture == "-" else None)
            self.assertEqual(page, alone.stdout)

    def test_refusals(self):
        exists = os.path.join(self.folder, "exists.dcx")
        with open(exists, "wb") as f:
            f.write(b"keep")
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("hello")
        cases = [
            ("an existing output", [self.pictures[0], exists], 1, "exists (use --force"),
            ("a page it cannot read", [self.pictures[0], text, os.path.join(self.folder, "bad.dcx")], 1,
             f"bad.dcx: page 2 ({text}): input format not read"),
            ("a layout that cannot hold a page", ["--layout", "mono", self.pictures[0], os.path.join(self.folder, "l.dcx")],
             2, "page 1 ("),
            ("1024 pages", [self.pictures[0]] * 1024 + [os.path.join(self.folder, "big.dcx")], 2, "at most 1023 pages"),
            ("two pages from standard input", ["-", "-", os.path.join(self.folder, "in.dcx")], 2, "one page only"),
        ]
        for name, args, rc, message in cases:
            with self.subTest(name):
                p = run("encode", *args)
                self.assertEqual(p.returncode, rc, p.stderr.decode())
                self.assertIn(message, p.stderr.decode())
                if args[-1] != exists:
                    self.assertFalse(os.path.exists(args[-1]))
        with open(exists, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertEqual([f for f in os.listdir(self.folder) if ".pcxtool-" in f], [])


class DcxHostile(unittest.TestCase):
    """Page tables that lie, and damaged pages among good ones."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("dcx-hostile")
        cls.pictures = make_pictures(cls.folder)[:3]
        cls.pages = []
        for k, picture in enumerate(cls.pictures):
            out = os.path.join(cls.folder, f"page{k}.pcx")
            subprocess.run([TOOL, "encode", picture, out], check=True, capture_output=True, timeout=TIMEOUT)
            with open(out, "rb") as f:
                cls.pages.append(f.read())

    def write(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_refused_tables(self):
        good = dcx_of(self.pages)
        first = 4 + 4 * 1024
        cases = [
            ("too many pages", dcx_of(self.pages, list(range(first, first + 1024))), "more than 1023 pages"),
            ("offset past the end", dcx_of(self.pages, [first, len(good)]), "past the end of the file (entry 2)"),
            ("decreasing offsets", dcx_of(self.pages, [first + len(self.pages[0]), first]), "not increasing (entry 2)"),
            ("offset inside the table", dcx_of(self.pages, [first, 8]), "inside the page table (entry 2)"),
            ("no pages", dcx_of([], []), "lists no pages"),
            ("table cut short", good[:10], "cut short"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = self.write(name.replace(" ", "-") + ".dcx", data)
                out = fresh_folder("dcx-hostile-out")
                for args in (["info", path], ["decode", "-o", out, path], ["decode", path, os.path.join(out, "x.png")]):
                    p = run(*args)
                    self.assertEqual(p.returncode, 1, args)
                    self.assertIn(f"{path}: DCX page table refused: ", p.stderr.decode())
                    self.assertIn(message, p.stderr.decode())
                self.assertEqual(os.listdir(out), [])
                obj = json.loads(run("info", "--json", path).stdout)
                self.assertIn("DCX page table refused", obj["error"])

    def test_damaged_page_among_good_ones(self):
        # Page 2 is no PCX; page 3 is cut short (a warning, or with --strict a failure).
        cases = [
            ("not a PCX", [self.pages[0], b"\x00" * 200, self.pages[2]], [], {2: "page 2: not a PCX file"}),
            ("cut short", [self.pages[0], self.pages[1][:300], self.pages[2]], [], {}),
            ("cut short, --strict", [self.pages[0], self.pages[1][:300], self.pages[2]], ["--strict"],
             {2: "page 2: the 256-colour palette is missing or damaged"}),
        ]
        for name, pages, options, failures in cases:
            with self.subTest(name):
                path = self.write("damaged.dcx", dcx_of(pages))
                out = fresh_folder("dcx-damaged")
                p = run("decode", "-o", out, *options, path)
                err = p.stderr.decode()
                self.assertEqual(p.returncode, 1 if failures else 0, err)
                self.assertIn(f"decode: 1 file, 3 images (3 DCX pages), {len(failures)} failed", p.stdout.decode())
                for number, message in failures.items():
                    self.assertIn(f"{path}: {message}", err)
                made = sorted(os.listdir(out))
                self.assertEqual(made, [f"damaged-{k}.png" for k in (1, 2, 3) if k not in failures])
                self.assertEqual(rgb_of(os.path.join(out, "damaged-1.png")), rgb_of(self.pictures[0]))
                self.assertEqual(rgb_of(os.path.join(out, "damaged-3.png")), rgb_of(self.pictures[2]))
                if not failures:
                    self.assertIn(f"{path}: page 2: warning: file ends early", err)
                info = run("info", path)
                self.assertEqual(info.returncode, 1 if name == "not a PCX" else 0, info.stderr.decode())

    def test_pages_keep_to_their_outputs(self):
        # No page replaces a file, and a page's output name may not be another input's.
        path = self.write("pair.dcx", dcx_of(self.pages[:2]))
        other = self.write("pair-2.pcx", self.pages[2])
        out = fresh_folder("dcx-names")
        with open(os.path.join(out, "pair-1.png"), "wb") as f:
            f.write(b"keep")
        p = run("decode", "-o", out, path, other)
        self.assertEqual(p.returncode, 1)
        err = p.stderr.decode()
        self.assertIn(f"{path}: page 1: output {os.path.join(out, 'pair-1.png')} exists", err)
        self.assertIn(f"{other}: same output {os.path.join(out, 'pair-2.png')} as {path}: page 2", err)
        with open(os.path.join(out, "pair-1.png"), "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertEqual(rgb_of(os.path.join(out, "pair-2.png")), rgb_of(self.pictures[1]))


if __name__ == "__main__":
    unittest.main()
