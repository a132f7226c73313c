#!/usr/bin/python3
"""pcxtool end to end: the real binary on real files, its outputs read back by Pillow and netpbm.

Run by ctest with PCXTOOL (the binary), PCXTOOL_CORPUS (tests/corpus) and PCXTOOL_SCRATCH (a
folder under the build tree for outputs). Each TestCase class is one ctest entry.
"""
import glob
import hashlib
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

TOOL = os.environ.get("PCXTOOL", "pcxtool")
CORPUS = os.environ.get("PCXTOOL_CORPUS", os.path.join(os.path.dirname(__file__), "..", "corpus"))
SCRATCH = os.environ.get("PCXTOOL_SCRATCH", tempfile.gettempdir())
REF = os.path.join(CORPUS, "ref")
# tests/peers/sdl_image_to_ppm.cpp, built for this machine (unset in cross builds)
SDL_IMAGE_TO_PPM = os.environ.get("SDL_IMAGE_TO_PPM")
# The longest any one child may take (the slowest stage runs the tool under the sanitizers, on
# two cores): a child that hangs fails its test in minutes, and is killed.
CHILD_SECONDS = 300

# Files the reader deliberately reads otherwise than the peers whose agreed decode is in ref/:
# Version 3 at 1 or 4 bits is a grey ramp, where the peers take the header's colours.
READ_AS_GREY = {"gen-netpbm-c16-version3.pcx"}
# Layouts the plug-in does not open (bits per pixel, planes): pcxtool reads these itself,
READ_BY_PCXTOOL = {(2, 1), (1, 2), (1, 3), (8, 4)}
# and reports this one, which no peer reads either, as not supported.
REFUSED_LAYOUTS = {(24, 1)}
# The fourth plane of 8 bits x 4 planes is alpha: no agreed RGB ref, held against ImageMagick's RGBA.
RGBA_LAYOUT = (8, 4)


def manifest():
    """name -> (container, bits, planes) for every corpus file, from the corpus manifest."""
    rows = {}
    with open(os.path.join(CORPUS, "manifest.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            rows[os.path.basename(row["path"])] = (row["container"], int(row["bpp"] or 0), int(row["planes"] or 0))
    return rows


def expected_refusal(name):
    container, bits, planes = manifest()[name]
    if (bits, planes) in REFUSED_LAYOUTS:
        return f"layout not supported by the plug-in: {bits} bit{'s' if bits > 1 else ''} x {planes} plane{'s' if planes > 1 else ''}"
    return None


def peer_rgb(pcx):
    """A PCX decoded by a peer: Pillow, or netpbm's pcxtoppm for the layouts Pillow does not read."""
    try:
        return rgb_bytes(pcx)[1]
    except OSError:
        ppm = subprocess.run(["pcxtoppm", pcx], capture_output=True, check=True, timeout=CHILD_SECONDS).stdout
        return rgb_bytes(ppm)[1]


def first_difference(a, b):
    """The first offset at which two byte strings differ (the shorter one's length if one is a prefix)."""
    n = min(len(a), len(b))
    step = 1 << 16
    at = 0
    while at < n and a[at:at + step] == b[at:at + step]:
        at += step
    while at < n and a[at] == b[at]:
        at += 1
    return at


def assert_same_bytes(test, got, want, what):
    """Fails at once with one readable line (sizes, digests, first differing offset) instead of a
    diff of two whole images, which unittest would take minutes to build."""
    if hashlib.sha256(got).digest() == hashlib.sha256(want).digest():
        return
    at = first_difference(got, want)
    test.fail(f"{what}: {len(got)} bytes (sha256 {hashlib.sha256(got).hexdigest()[:16]}) where "
              f"{len(want)} were expected (sha256 {hashlib.sha256(want).hexdigest()[:16]}); first difference at "
              f"byte {at}: got {got[at:at + 8].hex(' ') or 'end'}, expected {want[at:at + 8].hex(' ') or 'end'}")


def finished(p, stdin=None, seconds=CHILD_SECONDS):
    """Popen.communicate within a deadline: a child still running at it is killed and the test fails."""
    try:
        return p.communicate(stdin, timeout=seconds)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        raise AssertionError(f"{p.args[0]} did not end within {seconds} s: {p.args}") from None


def wait4_within(p, seconds=CHILD_SECONDS):
    """os.wait4 (exit status and resource usage) within a deadline: a child still running at it is
    killed and the test fails. Sets p.returncode."""
    deadline = time.monotonic() + seconds
    while True:
        pid, status, usage = os.wait4(p.pid, os.WNOHANG)
        if pid:
            p.returncode = os.waitstatus_to_exitcode(status)
            return status, usage
        if time.monotonic() > deadline:
            p.kill()
            os.wait4(p.pid, 0)
            raise AssertionError(f"{p.args[0]} did not end within {seconds} s: {p.args}")
        time.sleep(0.005)


def run(*args, stdin=None, env=None, check_rc=None):
    p = subprocess.run([TOOL, *args], input=stdin, capture_output=True, env=env, timeout=CHILD_SECONDS)
    if check_rc is not None and p.returncode != check_rc:
        raise AssertionError(f"pcxtool {' '.join(args)}: exit {p.returncode}, wanted {check_rc}\n"
                             f"stderr: {p.stderr.decode(errors='replace')}")
    return p


def corpus(name):
    for sub in ("", "generated", "broken"):
        path = os.path.join(CORPUS, "pcx", sub, name)
        if os.path.exists(path):
            return path
    raise FileNotFoundError(name)


def all_corpus_files():
    files = []
    for sub in ("", "generated", "broken"):
        folder = os.path.join(CORPUS, "pcx", sub)
        files += sorted(os.path.join(folder, f) for f in os.listdir(folder)
                        if os.path.isfile(os.path.join(folder, f)))
    return files


def fresh_folder(name):
    path = os.path.join(SCRATCH, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def rgb_bytes(path_or_bytes):
    """Size and RGB pixels as Pillow reads them; PAM (which this Pillow does not read) through netpbm."""
    if isinstance(path_or_bytes, bytes) and path_or_bytes.startswith(b"P7\n"):
        path_or_bytes = subprocess.run(["pamtopnm"], input=path_or_bytes, capture_output=True, check=True,
                                       timeout=CHILD_SECONDS).stdout
    src = io.BytesIO(path_or_bytes) if isinstance(path_or_bytes, bytes) else path_or_bytes
    with Image.open(src) as im:
        return im.size, im.convert("RGB").tobytes()


def colour_triples(flat):
    """[r, g, b, r, g, b, ...] as a list of (r, g, b)."""
    return list(zip(flat[0::3], flat[1::3], flat[2::3]))


def info_json(path):
    p = run("info", "--json", path, check_rc=0)
    return json.loads(p.stdout)


def leftovers(folder):
    return [f for f in os.listdir(folder) if ".pcxtool-" in f]


class CorpusDecode(unittest.TestCase):
    """The whole corpus in two batches, PPM and PNG, against the peers' agreed decodes."""

    @classmethod
    def setUpClass(cls):
        cls.files = all_corpus_files()
        cls.ppm = fresh_folder("corpus-ppm")
        cls.png = fresh_folder("corpus-png")
        cls.ppm_run = run("decode", "-o", cls.ppm, "--to", "ppm", "-j", "4", *cls.files)
        cls.png_run = run("decode", "-o", cls.png, "-j", "4", *cls.files)

    def refs(self):
        """The agreed decodes of the files pcxtool converts (not DCX pages, not refused layouts), those
        pcxtool reads itself among them."""
        for name in sorted(os.listdir(REF)):
            pcx = name[: -len(".ppm")]
            if name.endswith(".ppm") and ".dcx." not in name and not expected_refusal(pcx):
                yield pcx, os.path.join(REF, name), os.path.splitext(pcx)[0]

    def test_refused_files_are_named_with_their_reason(self):
        err = self.ppm_run.stderr.decode()
        refused = 0
        for path in self.files:
            reason = expected_refusal(os.path.basename(path))
            if reason:
                refused += 1
                self.assertIn(f"{path}: {reason}", err)
        self.assertGreaterEqual(refused, 1)
        # Of the layouts the plug-in declines only 24 bits x 1 plane is refused; pcxtool reads the rest.
        refusals = [l for l in err.splitlines() if "layout not supported" in l]
        self.assertEqual(refusals, [f"pcxtool: {corpus('commonsimaging-1plane24bppCompressed.pcx')}: layout not "
                                    "supported by the plug-in: 24 bits x 1 plane"])

    def test_files_read_by_pcxtool_are_compared(self):
        # Every corpus file of a layout pcxtool reads itself that has an agreed ref is compared by the
        # tests below (2 bits x 1, 1 bit x 2 and x 3 planes: the CGA files, ppmtopcx's, ...).
        compared = {pcx for pcx, _, _ in self.refs() if manifest()[pcx][1:] in READ_BY_PCXTOOL}
        self.assertGreaterEqual(compared, {"twelvemonkeys-CGA_FSD.PCX", "twelvemonkeys-CGA_TST1.PCX",
                                           "commonsimaging-1plane2bppCompressed.pcx", "gen-netpbm-c4-packed.pcx",
                                           "commonsimaging-2plane1bppCompressed.pcx", "gen-netpbm-c4-default.pcx",
                                           "twelvemonkeys-animals.pcx", "kimageformats-read-ICONDOC.pcx"})

    def test_alpha_planes_match_imagemagick(self):
        # 8 bits x 4 planes: RGBA PNG, pixel for pixel ImageMagick's own RGBA decode of the file;
        # PPM drops the alpha with a warning and keeps the colours.
        rgba = [p for p in self.files if manifest().get(os.path.basename(p), ("",))[1:] == RGBA_LAYOUT]
        self.assertEqual(len(rgba), 4)
        for path in rgba:
            stem = os.path.splitext(os.path.basename(path))[0]
            with self.subTest(stem):
                peer = subprocess.run(["/usr/bin/convert", path, "PNG32:-"], capture_output=True, check=True).stdout
                with Image.open(os.path.join(self.png, stem + ".png")) as ours, Image.open(io.BytesIO(peer)) as im:
                    self.assertEqual((ours.mode, ours.size), ("RGBA", im.size))
                    assert_same_bytes(self, ours.tobytes(), im.convert("RGBA").tobytes(), stem + ".png")
                    colours = im.convert("RGBA").tobytes()
                rgb = bytes(b for i, b in enumerate(colours) if i % 4 != 3)
                assert_same_bytes(self, rgb_bytes(os.path.join(self.ppm, stem + ".ppm"))[1], rgb, stem + ".ppm")
                self.assertIn(f"pcxtool: {path}: warning: alpha channel dropped", self.ppm_run.stderr.decode())
                self.assertNotIn(f"pcxtool: {path}: warning", self.png_run.stderr.decode())

    def test_ppm_matches_reference_bytes(self):
        compared = 0
        for pcx, ref, stem in self.refs():
            out = os.path.join(self.ppm, stem + ".ppm")
            if pcx in READ_AS_GREY:
                size, pixels = rgb_bytes(out)
                self.assertTrue(all(pixels[i] == pixels[i + 1] == pixels[i + 2] for i in range(0, len(pixels), 3)),
                                pcx)
                continue
            with self.subTest(pcx):
                with open(ref, "rb") as a, open(out, "rb") as b:
                    assert_same_bytes(self, b.read(), a.read(), out)
                compared += 1
        self.assertGreater(compared, 40)

    def test_dcx_pages_match_reference_bytes(self):
        # ref/<name>.page<N>.ppm, page N counted from 0; the batch writes <stem>-<N+1>.ppm.
        pages = sorted(n for n in os.listdir(REF) if ".dcx.page" in n)
        self.assertGreaterEqual(len(pages), 4)
        for name in pages:
            dcx, page = name[: -len(".ppm")].split(".page")
            out = os.path.join(self.ppm, f"{os.path.splitext(dcx)[0]}-{int(page) + 1}.ppm")
            with self.subTest(name), open(os.path.join(REF, name), "rb") as a, open(out, "rb") as b:
                assert_same_bytes(self, b.read(), a.read(), out)

    def test_png_pixels_match_reference(self):
        for pcx, ref, stem in self.refs():
            if pcx in READ_AS_GREY:
                continue
            with self.subTest(pcx):
                (got_size, got), (want_size, want) = rgb_bytes(os.path.join(self.png, stem + ".png")), rgb_bytes(ref)
                self.assertEqual(got_size, want_size)
                assert_same_bytes(self, got, want, stem + ".png pixels")

    def test_png_keeps_the_exact_indices(self):
        index_dir = os.path.join(REF, "index")
        checked = 0
        for name in sorted(os.listdir(index_dir)):
            if not name.endswith(".pam"):
                continue
            stem = os.path.splitext(name[: -len(".pam")])[0]
            with open(os.path.join(index_dir, name), "rb") as f:
                pam = f.read()
            indices = pam[pam.index(b"ENDHDR\n") + 7:]
            png = os.path.join(self.png, stem + ".png")
            if not os.path.exists(png):
                continue
            with Image.open(png) as im:
                if im.mode != "P":
                    continue
                with self.subTest(name):
                    assert_same_bytes(self, im.tobytes(), indices, png + " indices")
                    checked += 1
        self.assertGreaterEqual(checked, 8)

    def test_batch_reports_the_bad_files_and_converts_the_rest(self):
        for result, folder, ext in ((self.ppm_run, self.ppm, ".ppm"), (self.png_run, self.png, ".png")):
            self.assertEqual(result.returncode, 1)
            summary = result.stdout.decode()
            # Each DCX page is an image of its own.
            pages = sum(len(glob.glob(os.path.join(REF, os.path.basename(f) + ".page*.ppm"))) for f in self.files
                        if f.endswith(".dcx"))
            images = len(self.files) - len([f for f in self.files if f.endswith(".dcx")]) + pages
            self.assertRegex(summary, rf"^decode: {len(self.files)} files, {images} images \({pages} DCX pages\), "
                                      rf"\d+ failed, \d+ bytes in, \d+ bytes out")
            failed = int(summary.split(", ")[2].split()[0])
            errors = [l for l in result.stderr.decode().splitlines() if ": warning: " not in l]
            self.assertEqual(len(errors), failed, result.stderr.decode())
            self.assertIn("layout not supported by the plug-in: 24 bits x 1 plane", result.stderr.decode())
            self.assertNotIn("layout not supported by the plug-in: 2 bits x 1 plane", result.stderr.decode())
            self.assertEqual(len([f for f in os.listdir(folder) if f.endswith(ext)]), images - failed)
            self.assertEqual(leftovers(folder), [])
            # No progress bar when standard error is not a terminal.
            self.assertNotIn("\r", result.stderr.decode())

    def test_grey_with_a_palette_becomes_grey_levels(self):
        # 1-bit Version 3 (grey, black and white) and 1x4 Version 3 (grey ramp of 16 levels).
        for stem, levels in (("twelvemonkeys-no-palette-monochrome", {0, 255}),
                             ("gen-netpbm-c16-version3", set(range(0, 240, 16)) | {255})):
            with self.subTest(stem), Image.open(os.path.join(self.png, stem + ".png")) as im:
                self.assertEqual(im.mode, "L")
                self.assertLessEqual(set(im.tobytes()), levels)


class RoundTrip(unittest.TestCase):
    """PCX -> PNG -> PCX gives back the same pixels, for every layout the plug-in reads."""

    CASES = [  # file, layout it has, (bits, planes) the tool writes it back as
        ("kimageformats-read-mono.pcx", "1 bit x 1, indexed", (1, 1)),
        ("twelvemonkeys-no-palette-monochrome.pcx", "1 bit x 1, grey", (1, 1)),
        ("agon-pdia-map_of_Africa.pcx", "4 bits x 1", (8, 1)),
        ("kimageformats-read-16color.pcx", "1 bit x 4", (8, 1)),
        ("gen-netpbm-c16-version3.pcx", "1 bit x 4, grey", (8, 1)),
        ("allegro5-mysha.pcx", "8 bits x 1, indexed", (8, 1)),
        ("gen-gs-pcxgray.pcx", "8 bits x 1, grey", (8, 1)),
        ("commonsimaging-dsc0307-small.pcx", "8 bits x 3", (8, 3)),
        ("pillow-odd_stride.pcx", "8 bits x 1, odd width", (8, 1)),
    ]

    def test_every_layout(self):
        folder = fresh_folder("roundtrip")
        for name, layout, written in self.CASES:
            with self.subTest(layout):
                src = corpus(name)
                png = os.path.join(folder, name + ".png")
                back = os.path.join(folder, name + ".back.pcx")
                run("decode", src, png, check_rc=0)
                run("encode", png, back, check_rc=0)
                first = run("decode", src, "-", "--to", "ppm", check_rc=0).stdout
                second = run("decode", back, "-", "--to", "ppm", check_rc=0).stdout
                self.assertEqual(first, second)
                facts = info_json(back)
                self.assertEqual((facts["bitsPerPixel"], facts["planes"]), written)
                original = info_json(src)
                self.assertEqual((facts["xdpi"], facts["ydpi"]), (original["xdpi"], original["ydpi"]))
                # A peer reads what we wrote the same way.
                self.assertEqual(peer_rgb(back), rgb_bytes(first)[1])


class Encode(unittest.TestCase):
    """Images made by Pillow and netpbm, encoded by pcxtool, read back by Pillow."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("encode")
        w, h = 37, 23
        rgb = Image.new("RGB", (w, h))
        rgb.putdata([((x * 7) % 256, (y * 11) % 256, (x * y) % 256) for y in range(h) for x in range(w)])
        cls.rgb = rgb
        cls.images = {"rgb": rgb}
        cls.images["rgba"] = rgb.convert("RGBA")
        cls.images["grey"] = rgb.convert("L")
        cls.images["grey-alpha"] = rgb.convert("LA")
        cls.images["mode1"] = rgb.convert("1")
        cls.images["p5"] = rgb.quantize(5)
        cls.images["p16"] = rgb.quantize(16)
        cls.images["p200"] = rgb.quantize(200)
        cls.images["i16"] = Image.new("I;16", (w, h))
        cls.images["i16"].putdata([(x * 1500 + y * 7) % 65536 for y in range(h) for x in range(w)])
        wb = Image.new("P", (w, h))
        wb.putpalette([255, 255, 255, 0, 0, 0])
        wb.putdata([(x + y) % 2 for y in range(h) for x in range(w)])
        cls.images["white-black"] = wb

    def save(self, key, ext, **kw):
        path = os.path.join(self.folder, f"{key}.{ext}")
        self.images[key].save(path, **kw)
        return path

    def encode(self, src, *extra):
        out = src + ".pcx"
        p = run("encode", src, out, "--force", *extra, check_rc=0)
        return out, p.stderr.decode()

    def test_pngs_choose_the_layout_and_keep_the_pixels(self):
        cases = [  # image, written (bits, planes, paletteCount), warnings expected
            ("rgb", (8, 3, 0), []),
            ("rgba", (8, 3, 0), ["alpha channel dropped"]),
            ("grey", (8, 1, 0), []),
            ("grey-alpha", (8, 1, 0), ["alpha channel dropped"]),
            ("mode1", (1, 1, 2), []),  # a 1-bit grey PNG of black and white is monochrome
            ("white-black", (1, 1, 2), []),
            ("p5", (8, 1, 256), []),
            ("p16", (8, 1, 256), []),
            ("p200", (8, 1, 256), []),
        ]
        for key, (bits, planes, palette), warnings in cases:
            with self.subTest(key):
                out, err = self.encode(self.save(key, "png"))
                facts = info_json(out)
                self.assertEqual((facts["bitsPerPixel"], facts["planes"]), (bits, planes))
                self.assertEqual(facts["paletteCount"], palette if bits < 8 or palette else 0)
                self.assertEqual(peer_rgb(out), self.images[key].convert("RGB").tobytes())
                for w in warnings:
                    self.assertIn(f": warning: {w}", err)
                self.assertEqual(len(err.splitlines()), len(warnings), err)

    def test_black_and_white_files_open_in_sdl_image_and_pillow(self):
        # SDL_image takes a 1-bit file's two colours from the header's colour map, so the map must
        # hold both in the order of the stored bits. 32 wide: SDL_image misreads other widths.
        if not SDL_IMAGE_TO_PPM:
            self.skipTest("SDL_image decoder not built (SDL_IMAGE_TO_PPM unset: a cross build)")
        w, h = 32, 16
        bits = [(x * 3 + y * 5 + x * y) % 7 < 3 for y in range(h) for x in range(w)]
        mode1 = Image.new("1", (w, h))
        mode1.putdata([255 if b else 0 for b in bits])
        cases = [  # image, its palette as red, green, blue
            ("1-bit grey", None),
            ("palette black, white", [0, 0, 0, 255, 255, 255]),
            ("palette white, black", [255, 255, 255, 0, 0, 0]),
        ]
        for name, palette in cases:
            with self.subTest(name):
                image = mode1
                if palette:
                    image = Image.new("P", (w, h))
                    image.putpalette(palette)
                    image.putdata([int(b) for b in bits])
                src = os.path.join(self.folder, name.replace(" ", "-").replace(",", "") + ".png")
                image.save(src)
                out, _ = self.encode(src)
                self.assertEqual(info_json(out)["bitsPerPixel"], 1)
                with open(out, "rb") as f:
                    self.assertEqual(f.read(22)[16:], bytes([0, 0, 0, 255, 255, 255]), "colour map: black, white")
                want = image.convert("RGB").tobytes()
                ppm = out + ".sdl.ppm"
                p = subprocess.run([SDL_IMAGE_TO_PPM, out, ppm], capture_output=True, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr.decode(errors="replace"))
                assert_same_bytes(self, rgb_bytes(ppm)[1], want, "SDL_image")
                assert_same_bytes(self, rgb_bytes(out)[1], want, "Pillow")

    def test_true_colour_ppm_keeps_every_pixel_at_every_width(self):
        # Red and blue are exchanged on the way in and out, many pixels a step: widths around the
        # steps and their remainders, and one band of rows whose pixels run on across row ends.
        for w, h in [*((w, 3) for w in range(1, 67)), (333, 41)]:
            with self.subTest(width=w, height=h):
                pixels = bytes((x * 7 + y * 29 + c * 101) % 256 for y in range(h) for x in range(w) for c in range(3))
                ppm = b"P6\n%d %d\n255\n" % (w, h) + pixels
                pcx = os.path.join(self.folder, f"swap-{w}x{h}.pcx")
                run("encode", "-", pcx, "--force", "--layout", "rgb", stdin=ppm, check_rc=0)
                # netpbm: Pillow 9.4 reads the padding byte of 1 and 3 pixel wide true-colour rows
                # as a pixel.
                peer = subprocess.run(["pcxtoppm", pcx], capture_output=True, check=True, timeout=CHILD_SECONDS).stdout
                self.assertEqual(rgb_bytes(peer)[1], pixels)
                self.assertEqual(run("decode", pcx, "-", "--to", "ppm", check_rc=0).stdout, ppm)

    def test_palette_and_grey_ppm_keep_every_pixel_at_every_width(self):
        # Colours of up to 256 are indexed on the way in and looked up on the way out, 64 pixels a
        # step: widths around the steps, and bands whose pixels run on across row ends, with every
        # index (the high ones come from the second half of the table).
        colours = [bytes((k, 255 - k, k * 3 % 256)) for k in range(256)]
        for w, h in [*((w, 3) for w in (1, 2, 63, 64, 65, 127, 128, 129)), (333, 41)]:
            with self.subTest(width=w, height=h):
                keys = [(x * 7 + y * 29) % 256 for y in range(h) for x in range(w)]
                ppm = b"P6\n%d %d\n255\n" % (w, h) + b"".join(colours[k] for k in keys)
                pcx = os.path.join(self.folder, f"palette-{w}x{h}.pcx")
                run("encode", "-", pcx, "--force", stdin=ppm, check_rc=0)
                self.assertEqual(info_json(pcx)["bitsPerPixel"], 8)
                self.assertEqual(run("decode", pcx, "-", "--to", "ppm", check_rc=0).stdout, ppm)
                pam = run("decode", pcx, "-", "--to", "pam", check_rc=0).stdout
                self.assertEqual(pam[pam.index(b"ENDHDR\n") + 7:], ppm[len(b"P6\n%d %d\n255\n" % (w, h)):])
                pgm = b"P5\n%d %d\n255\n" % (w, h) + bytes(keys)
                grey = os.path.join(self.folder, f"grey-{w}x{h}.pcx")
                run("encode", "-", grey, "--force", stdin=pgm, check_rc=0)
                peer = subprocess.run(["pcxtoppm", grey], capture_output=True, check=True, timeout=CHILD_SECONDS).stdout
                ours = run("decode", grey, "-", "--to", "ppm", check_rc=0).stdout
                self.assertEqual(ours, peer)
                self.assertEqual(rgb_bytes(ours)[1], bytes(k for k in keys for _ in range(3)))

    def test_sixteen_bit_samples_are_cut_with_a_warning(self):
        path = os.path.join(self.folder, "grey16.pgm")
        values = [(x * 1000 + y) % 65536 for y in range(5) for x in range(9)]
        with open(path, "wb") as f:
            f.write(b"P5\n9 5\n65535\n" + b"".join(v.to_bytes(2, "big") for v in values))
        out, err = self.encode(path)
        self.assertEqual(err.count("warning"), 1)
        self.assertIn("16-bit samples cut to 8 bits", err)
        with Image.open(out) as im:
            self.assertEqual(im.convert("L").tobytes(), bytes(v >> 8 for v in values))
        png16, err16 = self.encode(self.save("i16", "png"))
        self.assertIn("16-bit samples cut to 8 bits", err16)
        with Image.open(png16) as im:
            self.assertEqual(im.convert("L").tobytes(), bytes(v >> 8 for v in self.images["i16"].getdata()))

    def test_netpbm_inputs(self):
        pbm = os.path.join(self.folder, "checks.pbm")
        subprocess.run(["pbmmake", "-g", "13", "7"], stdout=open(pbm, "wb"), check=True, timeout=CHILD_SECONDS)
        plain = os.path.join(self.folder, "plain.pbm")
        subprocess.run(["pnmtoplainpnm", pbm], stdout=open(plain, "wb"), check=True, timeout=CHILD_SECONDS)
        ppm = self.save("rgb", "ppm")
        pgm = self.save("grey", "pgm")
        pam = os.path.join(self.folder, "rgba.pam")
        with open(pam, "wb") as f:
            f.write(b"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + bytes([1, 2, 3, 4, 5, 6, 7, 8]))
        cases = [  # file, (bits, planes), expected RGB bytes, warning
            (pbm, (1, 1), rgb_bytes(pbm)[1], None),
            (plain, (1, 1), rgb_bytes(pbm)[1], None),
            (ppm, (8, 3), self.rgb.tobytes(), None),
            (pgm, (8, 1), self.images["grey"].convert("RGB").tobytes(), None),
            (pam, (8, 1), bytes([1, 2, 3, 5, 6, 7]), "alpha channel dropped"),  # two colours: a palette
        ]
        for path, layout, pixels, warning in cases:
            with self.subTest(os.path.basename(path)):
                out, err = self.encode(path)
                facts = info_json(out)
                self.assertEqual((facts["bitsPerPixel"], facts["planes"]), layout)
                self.assertEqual(rgb_bytes(out)[1], pixels)
                if warning:
                    self.assertIn(warning, err)

    def test_resolution_from_phys_and_from_dpi(self):
        png = self.save("rgb", "png", dpi=(150, 150))
        out, _ = self.encode(png)
        self.assertEqual((info_json(out)["xdpi"], info_json(out)["ydpi"]), (150, 150))
        out, _ = self.encode(png, "--dpi", "300,75")
        self.assertEqual((info_json(out)["xdpi"], info_json(out)["ydpi"]), (300, 75))
        out, _ = self.encode(png, "--dpi", "96")
        self.assertEqual((info_json(out)["xdpi"], info_json(out)["ydpi"]), (96, 96))
        # And back: decode writes the resolution into pHYs.
        back = os.path.join(self.folder, "dpi-back.png")
        run("decode", out, back, "--force", check_rc=0)
        with Image.open(back) as im:
            self.assertEqual(tuple(round(v) for v in im.info["dpi"]), (96, 96))

    def test_standard_input_and_output(self):
        png = open(self.save("p16", "png"), "rb").read()
        out = os.path.join(self.folder, "stdin.pcx")
        run("encode", "-", out, "--force", stdin=png, check_rc=0)
        self.assertEqual(peer_rgb(out), self.images["p16"].convert("RGB").tobytes())
        piped = run("encode", "-", "-", stdin=png, check_rc=0).stdout
        self.assertEqual(piped, open(out, "rb").read())
        for fmt in ("png", "ppm", "pam"):
            with self.subTest(fmt):
                data = run("decode", out, "-", "--to", fmt, check_rc=0).stdout
                self.assertEqual(rgb_bytes(data)[1], self.images["p16"].convert("RGB").tobytes())
        self.assertEqual(run("decode", out, "-", "--to", "null", check_rc=0).stdout, b"")
        grey = run("decode", corpus("gen-gs-pcxgray.pcx"), "-", "--to", "pam", check_rc=0).stdout
        facts = subprocess.run(["pamfile"], input=grey, capture_output=True, timeout=CHILD_SECONDS).stdout
        self.assertIn(b"by 1 maxval 255\n    Tuple type: GRAYSCALE", facts)

    def test_batch_encode(self):
        folder = fresh_folder("encode-batch")
        inputs = [self.save(k, "png") for k in ("rgb", "grey", "p16")]
        bad = os.path.join(self.folder, "notes.png")
        with open(bad, "wb") as f:
            f.write(b"plain text")
        p = run("encode", "-o", folder, "-j", "2", *inputs, bad, check_rc=1)
        self.assertRegex(p.stdout.decode(), r"^encode: 4 files, 1 failed,")
        self.assertIn("notes.png: input format not read by pcxtool", p.stderr.decode())
        self.assertEqual(sorted(os.listdir(folder)), ["grey.pcx", "p16.pcx", "rgb.pcx"])
        for k in ("rgb", "grey", "p16"):
            self.assertEqual(peer_rgb(os.path.join(folder, k + ".pcx")), self.images[k].convert("RGB").tobytes())


class Info(unittest.TestCase):
    KEYS = ["file", "width", "height", "depth", "colorType", "paletteCount", "palette", "xdpi", "ydpi", "lineBytes",
            "version", "bitsPerPixel", "planes", "encoding"]

    def test_json_objects(self):
        files = [corpus("allegro5-allegro.pcx"), corpus("commonsimaging-3plane8bppUncompressed.pcx"),
                 corpus("twelvemonkeys-CGA_FSD.PCX"), corpus("commonsimaging-1plane24bppCompressed.pcx")]
        p = run("info", "--json", *files, check_rc=1)
        lines = [json.loads(l) for l in p.stdout.decode().splitlines()]
        self.assertEqual(list(lines[0].keys()), self.KEYS)
        self.assertEqual(len(lines[0].pop("palette")), 256)
        self.assertEqual(lines[0], {"file": files[0], "width": 320, "height": 200, "depth": 8,
                                    "colorType": "indexed", "paletteCount": 256, "xdpi": 640, "ydpi": 480,
                                    "lineBytes": 320, "version": 5, "bitsPerPixel": 8, "planes": 1, "encoding": 1})
        self.assertEqual((lines[1]["colorType"], lines[1]["depth"], lines[1]["encoding"], lines[1]["lineBytes"]),
                         ("rgb", 24, 0, 30))
        self.assertNotIn("palette", lines[1])
        # A layout the plug-in declines and pcxtool reads: the same keys, and who read it.
        self.assertEqual(list(lines[2].keys()), self.KEYS + ["readBy"])
        self.assertEqual(len(lines[2].pop("palette")), 4)
        self.assertEqual(lines[2], {"file": files[2], "width": 320, "height": 200, "depth": 8,
                                    "colorType": "indexed", "paletteCount": 4, "xdpi": 320, "ydpi": 200,
                                    "lineBytes": 80, "version": 5, "bitsPerPixel": 2, "planes": 1, "encoding": 1,
                                    "readBy": "pcxtool"})
        self.assertEqual(lines[3], {"file": files[3], "width": 10, "height": 10, "version": 5, "bitsPerPixel": 24,
                                    "planes": 1, "encoding": 1,
                                    "error": "layout not supported by the plug-in: 24 bits x 1 plane"})

    def test_json_palette_is_what_the_plug_in_delivers(self):
        # The entries the host receives, which decode also writes into a PNG's PLTE; where Pillow
        # reads the layout it finds the same colours in the PCX. A 1-bit file is black and white
        # whatever its header map holds (CGA_BW's says red and black); grey files list none.
        cases = [  # file, entries (None: no palette key), Pillow reads the PCX itself
            ("twelvemonkeys-CGA_BW.PCX", 2, True),
            ("kimageformats-read-16color.pcx", 16, True),  # 1 bit x 4 planes
            ("agon-pdia-map_of_Africa.pcx", 16, False),  # 4 bits x 1 plane
            ("twelvemonkeys-CGA_FSD.PCX", 4, False),  # 2 bits x 1 plane, read by pcxtool itself
            ("allegro5-allegro.pcx", 256, True),
            ("agon-MICHELLE.PCX", None, False),  # grey
        ]
        for name, entries, pillow_reads in cases:
            with self.subTest(name):
                path = corpus(name)
                facts = info_json(path)
                if entries is None:
                    self.assertNotIn("palette", facts)
                    continue
                palette = [tuple(c) for c in facts["palette"]]
                self.assertEqual((len(palette), facts["paletteCount"]), (entries, entries))
                with Image.open(io.BytesIO(run("decode", path, "-", "--to", "png", check_rc=0).stdout)) as png:
                    self.assertEqual(palette, colour_triples(png.getpalette()))
                if pillow_reads:
                    with Image.open(path) as im:
                        black_white = [0, 0, 0, 255, 255, 255]
                        self.assertEqual(palette, colour_triples(black_white if im.mode == "1" else im.getpalette()))

    def test_text_line(self):
        p = run("info", corpus("agon-pdia-map_of_Africa.pcx"), check_rc=0)
        self.assertEqual(p.stdout.decode().count("\n"), 1)
        self.assertIn("800 x 577, indexed, 8-bit, 16-entry palette, 72 x 72 dpi, 400 bytes a line; "
                      "header: version 5, 4 bits x 1 plane, encoding 1", p.stdout.decode())


class Errors(unittest.TestCase):
    """Each error once: one line on standard error naming the file, and the exit status."""

    @classmethod
    def setUpClass(cls):
        cls.folder = fresh_folder("errors")
        cls.png = os.path.join(cls.folder, "a.png")
        Image.new("RGB", (3, 2), (9, 8, 7)).save(cls.png)
        cls.pcx = os.path.join(cls.folder, "a.pcx")
        run("encode", cls.png, cls.pcx, check_rc=0)
        cls.plugin_dir = os.path.dirname(os.path.realpath(TOOL))

    def check(self, args, rc, message, env=None):
        p = run(*args, env=env)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, rc, err)
        self.assertIn(message, err)
        lines = err.splitlines()
        if rc != 2:
            self.assertEqual(len(lines), 1, err)
            self.assertTrue(lines[0].startswith("pcxtool: "), err)

    def test_file_errors(self):
        missing = os.path.join(self.folder, "missing.pcx")
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("hello")
        exists = os.path.join(self.folder, "exists.png")
        open(exists, "wb").close()
        cut_dcx = os.path.join(self.folder, "cut.dcx")
        with open(corpus("imagemagick-input.dcx"), "rb") as f, open(cut_dcx, "wb") as out:
            out.write(f.read(6))
        cases = [
            (["decode", self.png, os.path.join(self.folder, "x.ppm")], f"{self.png}: not a PCX file: the plug-in refused"),
            (["decode", corpus("commonsimaging-1plane24bppCompressed.pcx"), os.path.join(self.folder, "x.ppm")],
             "layout not supported by the plug-in: 24 bits x 1 plane"),
            (["info", cut_dcx], f"{cut_dcx}: DCX page table refused: the page table is cut short"),
            (["decode", missing, os.path.join(self.folder, "x.ppm")], f"{missing}: cannot read: No such file"),
            (["decode", self.folder, os.path.join(self.folder, "x.ppm")], "cannot read: not a regular file"),
            (["decode", self.pcx, os.path.join(self.folder, "no", "such", "x.ppm")], "cannot write"),
            (["encode", text, os.path.join(self.folder, "x.pcx")], f"{text}: input format not read by pcxtool"),
            (["decode", self.pcx, exists], "exists (use --force to replace it)"),
            (["decode", self.pcx, os.path.join(self.folder, "x.pgm")], "PGM holds grey only"),
            (["encode", self.pcx, self.pcx, "--force"], "refusing to overwrite the input"),
        ]
        for args, message in cases:
            with self.subTest(message):
                self.check(args, 1, message)
        self.assertEqual(os.path.getsize(exists), 0)
        # Failed conversions leave neither an output nor a temporary file behind.
        self.assertFalse(os.path.exists(os.path.join(self.folder, "x.ppm")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "x.pgm")))
        self.assertFalse(os.path.exists(os.path.join(self.folder, "x.pcx")))
        self.assertEqual(leftovers(self.folder), [])

    def test_force_replaces(self):
        out = os.path.join(self.folder, "forced.ppm")
        with open(out, "wb") as f:
            f.write(b"old")
        run("decode", self.pcx, out, "--force", check_rc=0)
        self.assertEqual(rgb_bytes(out)[1], bytes([9, 8, 7] * 6))

    def test_plugin_errors(self):
        lonely = fresh_folder("lonely")
        shutil.copy(os.path.join(self.plugin_dir, "qivPcx.fll"), lonely)
        env = dict(os.environ)
        env.pop("PCXTOOL_PLUGIN", None)
        cases = [
            (["--plugin", os.path.join(self.folder, "none.fll")], "plug-in not found: "),
            (["--plugin", os.path.join(lonely, "qivPcx.fll")], "cannot load platform library"),
            (["--plugin", os.path.join(self.plugin_dir, "libqivPltfm.so")], "does not export GetPlugInfo"),
        ]
        for extra, message in cases:
            with self.subTest(message):
                self.check(["info", self.pcx, *extra], 3, message, env=env)
        bad_env = dict(env, PCXTOOL_PLUGIN=os.path.join(self.folder, "none.fll"))
        self.check(["info", self.pcx], 3, "plug-in not found: ", env=bad_env)

    def test_plugin_from_environment_or_beside_the_executable(self):
        alone = fresh_folder("tool-alone")
        tool = shutil.copy(os.path.realpath(TOOL), alone)
        env = dict(os.environ)
        env.pop("PCXTOOL_PLUGIN", None)
        p = subprocess.run([tool, "info", self.pcx], capture_output=True, env=env, timeout=CHILD_SECONDS)
        self.assertEqual(p.returncode, 3)
        self.assertIn("plug-in not found: tried", p.stderr.decode())
        env["PCXTOOL_PLUGIN"] = os.path.join(self.plugin_dir, "qivPcx.fll")
        p = subprocess.run([tool, "info", self.pcx], capture_output=True, env=env, timeout=CHILD_SECONDS)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        run("info", self.pcx, env=dict(os.environ, PCXTOOL_PLUGIN=""), check_rc=0)

    def test_usage_errors(self):
        cases = [
            [], ["frobnicate", self.pcx], ["decode", self.pcx], ["decode", self.pcx, "-"],
            ["decode", self.pcx, "out.xyz"], ["decode", self.pcx, "-", "--to", "gif"], ["encode", self.png, "out.png"],
            ["info", "--dpi", "3", self.pcx], ["decode", "-o", self.folder, "-j", "0", self.pcx], ["--bogus"],
        ]
        for args in cases:
            with self.subTest(" ".join(args)):
                p = run(*args)
                self.assertEqual(p.returncode, 2, p.stderr.decode())
                self.assertTrue(p.stderr.startswith(b"pcxtool: "), p.stderr)
        self.assertIn(b"usage: pcxtool", run("--help", check_rc=0).stdout)
        self.assertRegex(run("--version", check_rc=0).stdout.decode(), r"^pcxtool \d+\.\d+\.\d+\nplug-in: .*qivPcx\.fll \(descriptor: format 5")


class ShortFiles(unittest.TestCase):
    def test_warning_and_strict(self):
        folder = fresh_folder("short")
        src = corpus("gen-pillow-modeRGB-1x23.pcx")
        out = os.path.join(folder, "short.png")
        p = run("decode", src, out, check_rc=0)
        self.assertEqual(p.stderr.decode(), f"pcxtool: {src}: warning: file ends early: 15 of 23 rows complete, "
                                            "the rest filled with 0 where the data ran out\n")
        with Image.open(out) as im:
            self.assertEqual(im.size, (1, 23))
            self.assertEqual(im.convert("RGB").tobytes()[16 * 3:], bytes(7 * 3))
        p = run("decode", src, out, "--force", "--strict")
        self.assertEqual(p.returncode, 1)
        self.assertTrue(os.path.exists(out))
        p = run("decode", "-o", folder, "--strict", "--force", src, corpus("allegro5-rgb.pcx"), check_rc=1)
        self.assertRegex(p.stdout.decode(), r"^decode: 2 files, 1 failed")

    def test_a_short_file_over_many_bands_reads_the_same_in_every_format(self):
        # Taller than the rows pcxtool takes from the plug-in at a time, and cut part way through,
        # so the rows that stop short and the zero rows after them fall in later bands.
        folder = fresh_folder("short-bands")
        w, h = 37, 300
        rgb = Image.new("RGB", (w, h))
        rgb.putdata([((x * 7 + y * 13) % 256, (x * y) % 256, (x * 31 + y * 3) % 256) for y in range(h) for x in range(w)])
        for key, image in (("rgb", rgb), ("c16", rgb.quantize(5))):
            with self.subTest(key):
                png = os.path.join(folder, key + ".png")
                image.save(png)
                pcx = os.path.join(folder, key + ".pcx")
                # 16 colours in 4 bits: a cut 8-bit file would also lose its palette at the end.
                run("encode", png, pcx, *(["--layout", "16"] if key == "c16" else []), check_rc=0)
                with open(pcx, "rb") as f:
                    data = f.read()
                with open(pcx, "wb") as f:
                    f.write(data[: len(data) * 3 // 5])
                whole = os.path.join(folder, key + "-whole.png")
                warning = run("decode", pcx, whole, check_rc=0).stderr.decode()
                rows = int(warning.split("file ends early: ")[1].split(" ")[0])
                self.assertTrue(64 < rows < h - 64, warning)
                expected = rgb_bytes(whole)
                tail = expected[1][(rows + 1) * w * 3:]  # rows past the data: index or sample 0
                self.assertEqual(tail, (bytes(3) if key == "rgb" else tail[:3]) * ((h - rows - 1) * w))
                self.assertEqual(expected[1][: rows * w * 3], image.convert("RGB").tobytes()[: rows * w * 3])
                for ext in ("ppm", "pam"):
                    out = os.path.join(folder, f"{key}.{ext}")
                    self.assertEqual(run("decode", pcx, out, check_rc=0).stderr.decode(), warning)
                    with open(out, "rb") as f:
                        self.assertEqual(rgb_bytes(f.read()), expected, ext)
                    piped = run("decode", pcx, "-", "--to", ext, check_rc=0)
                    self.assertEqual(rgb_bytes(piped.stdout), expected, ext)
                self.assertEqual(run("decode", pcx, "-", "--to", "null", "--strict").returncode, 1)


class ReaderDifferences(unittest.TestCase):
    """The table of tool/README.md "Where pcxtool differs from other readers": for each kind of
    file, what every peer makes of it beside what pcxtool delivers: the same pixels, other pixels,
    or a failure."""

    @staticmethod
    def peer_pixels(reader, path):
        """RGB bytes a peer decodes from path, or None when it fails."""
        commands = {"imagemagick": ["/usr/bin/convert", path, "-depth", "8", "ppm:-"],
                    "netpbm": ["pcxtoppm", path],
                    "ffmpeg": ["ffmpeg", "-v", "error", "-i", path, "-f", "image2pipe", "-vcodec", "ppm", "-"]}
        try:
            if reader == "pillow":
                with Image.open(path) as im:
                    return im.convert("RGB").tobytes()
            p = subprocess.run(commands[reader], capture_output=True, timeout=CHILD_SECONDS)
            return rgb_bytes(p.stdout)[1] if p.returncode == 0 and p.stdout else None
        except OSError:
            return None

    def made(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def grey_flag_over_colour_trailer(self):
        im = Image.new("P", (8, 4))
        im.putdata([i * 7 % 256 for i in range(32)])
        im.putpalette([v for i in range(256) for v in (i, 255 - i, i * 3 % 256)])
        out = io.BytesIO()
        im.save(out, "PCX")
        data = bytearray(out.getvalue())
        data[68:70] = struct.pack("<H", 2)  # PaletteInfo 2: grey
        return self.made("grey-flag.pcx", data)

    def cut_short(self):
        picture = os.path.join(self.folder, "flat.png")
        Image.new("RGB", (64, 64), (10, 200, 30)).save(picture)
        whole = os.path.join(self.folder, "flat.pcx")
        run("encode", "--layout", "rgb", picture, whole, check_rc=0)
        with open(whole, "rb") as f:
            data = f.read()
        return self.made("cut.pcx", data[: len(data) // 2])

    def narrow_true_colour(self):
        picture = os.path.join(self.folder, "narrow.png")
        im = Image.new("RGB", (3, 7))
        im.putdata([(k * 40 % 256, k * 90 % 256, k * 20 % 256) for k in range(21)])
        im.save(picture)
        path = os.path.join(self.folder, "narrow.pcx")
        run("encode", "--layout", "rgb", picture, path, check_rc=0)
        return path

    def test_each_reader_as_the_readme_says(self):
        self.folder = fresh_folder("reader-differences")
        S, O, F = "same", "other", "fails"
        cases = [  # what the file is, its path, what pcxtool warns of, Pillow, ImageMagick, netpbm, FFmpeg
            ("1 bit whose header map is not black and white", lambda: corpus("twelvemonkeys-CGA_BW.PCX"), None,
             (S, O, O, S)),
            ("version 3, 1 bit x 4 planes: a grey ramp", lambda: corpus("gen-netpbm-c16-version3.pcx"), None,
             (O, O, O, O)),
            ("8 bits, the grey flag over a colour trailer", self.grey_flag_over_colour_trailer, None, (S, S, S, S)),
            ("a file cut short: zero-filled", self.cut_short, "file ends early", (F, F, F, F)),
            ("true colour 3 pixels wide, BytesPerLine 4", self.narrow_true_colour, None, (O, S, S, S)),
        ]
        readers = ("pillow", "imagemagick", "netpbm", "ffmpeg")
        for what, make, warning, expected in cases:
            with self.subTest(what):
                path = make()
                ours = run("decode", path, "-", "--to", "ppm", check_rc=0)
                if warning:
                    self.assertIn(warning, ours.stderr.decode())
                mine = rgb_bytes(ours.stdout)[1]
                seen = []
                for reader in readers:
                    theirs = self.peer_pixels(reader, path)
                    seen.append(F if theirs is None else S if theirs == mine else O)
                self.assertEqual(dict(zip(readers, seen)), dict(zip(readers, expected)))


if __name__ == "__main__":
    unittest.main()
