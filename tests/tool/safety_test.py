#!/usr/bin/python3
"""pcxtool under hostile conditions: files that change while read, interrupts, outputs that are not
plain files or appear meanwhile, unbounded standard input, headers that promise what the file cannot
hold, threads that cannot start. Every case ends with no `.NAME.pcxtool-XXXXXX` left behind.

Run by ctest like pcxtool_test.py (PCXTOOL, PCXTOOL_CORPUS, PCXTOOL_SCRATCH).
"""
import json
import os
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import (CHILD_SECONDS, TOOL, corpus, finished, fresh_folder, leftovers, run,  # noqa: E402
                          wait4_within)

SMALL_8BIT = "allegro5-mysha.pcx"


def pcx_header(width, height, bits=8, planes=1, bytes_per_line=None, xmin=0, ymin=0, palette_info=1, encoding=1):
    """A 128-byte version 5 header, run-length unless encoding says 0 (raw)."""
    if bytes_per_line is None:
        bytes_per_line = (width * bits + 7) // 8 + ((width * bits + 7) // 8) % 2
    h = struct.pack("<BBBBHHHHHH", 0x0A, 5, encoding, bits, xmin, ymin, xmin + width - 1, ymin + height - 1, 72, 72)
    h += bytes(48) + bytes([0, planes]) + struct.pack("<HH", bytes_per_line, palette_info)
    return h + bytes(128 - len(h))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def big_pcx(folder, side, mode):
    """A photo-like side x side PCX (8-bit grey or 24-bit), made once per folder."""
    path = os.path.join(folder, f"big-{mode}-{side}.pcx")
    if not os.path.exists(path):
        grey = Image.blend(Image.linear_gradient("L").resize((side, side)), Image.effect_noise((side, side), 40), 0.5)
        src = os.path.join(folder, f"big-{side}.{'pgm' if mode == 'L' else 'ppm'}")
        (grey if mode == "L" else Image.merge("RGB", (grey, grey.rotate(90), grey.transpose(0)))).save(src)
        run("encode", "--force", src, path, check_rc=0)
        os.unlink(src)
    return path


def wait_for(predicate, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.005)
    return False


def peak_rss_mb(proc):
    """Waits for a Popen child (within CHILD_SECONDS); its exit status and peak resident memory in MB."""
    _, usage = wait4_within(proc)
    return proc.returncode, usage.ru_maxrss / 1024


def big_ppm(folder, side):
    """A photo-like side x side PPM of more than 256 colours, made once per folder."""
    path = os.path.join(folder, f"big-{side}.ppm")
    if not os.path.exists(path):
        grey = Image.blend(Image.linear_gradient("L").resize((side, side)), Image.effect_noise((side, side), 40), 0.5)
        Image.merge("RGB", (grey, grey.rotate(90), grey.transpose(0))).save(path)
    return path


class ChangingInput(unittest.TestCase):
    """An input cut short by another process while it is converted: never a signal, never a leftover.
    A PCX is read as the plug-in asks for it, and a raw netpbm encode input a band of rows at a time."""

    def test_truncation_mid_decode(self):
        folder = fresh_folder("safety-truncate")
        self.truncate_meanwhile(folder, "decode", big_pcx(folder, 4096, "L"), "victim.pcx", "out.pgm")

    def test_truncation_mid_encode(self):
        folder = fresh_folder("safety-truncate-encode")
        self.truncate_meanwhile(folder, "encode", big_ppm(folder, 4096), "victim.ppm", "out.pcx")

    def truncate_meanwhile(self, folder, command, source, victim_name, out_name):
        data = read(source)
        victim = os.path.join(folder, victim_name)
        out = os.path.join(folder, out_name)
        start = time.monotonic()
        run(command, "--force", source, out, check_rc=0)
        whole = time.monotonic() - start
        hits = 0
        for attempt in range(60):
            write(victim, data)
            p = subprocess.Popen([TOOL, command, "--force", victim, out], stderr=subprocess.PIPE)
            time.sleep(whole * (0.1 + 0.8 * (attempt % 10) / 10))
            os.truncate(victim, 1000)
            err = finished(p)[1].decode()
            self.assertGreaterEqual(p.returncode, 0, f"killed by signal {-p.returncode}: {err}")
            self.assertIn(p.returncode, (0, 1), err)
            self.assertEqual(leftovers(folder), [])
            if "changed while it was read" in err:
                self.assertEqual(p.returncode, 1)
                hits += 1
                if hits >= 2:
                    break
        self.assertGreater(hits, 0, f"the truncation never fell inside an {command}")


class Interrupts(unittest.TestCase):
    """SIGINT, SIGTERM and SIGHUP remove every temporary file and end with 128 + the signal; a
    conversion that writes no file is ended by the signal itself."""

    SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)

    def test_single_conversion_waiting_for_its_input(self):
        for command, out in (("decode", "out.ppm"), ("encode", "out.pcx")):
            for sig in self.SIGNALS:
                with self.subTest(command=command, signal=sig.name):
                    folder = fresh_folder("safety-signal-one")
                    p = subprocess.Popen([TOOL, command, "-", os.path.join(folder, out)], stdin=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    self.assertTrue(wait_for(lambda: leftovers(folder)), "no temporary file appeared")
                    p.send_signal(sig)
                    # Waited for before standard input is closed: the signal, not its end, stops it.
                    wait4_within(p, seconds=20)
                    finished(p)
                    self.assertEqual(p.returncode, 128 + sig)
                    self.assertEqual(os.listdir(folder), [])

    def test_conversion_to_standard_output_ends_by_the_signal(self):
        # Nothing to remove, so the signal's own action ends it at once, as it ends cat.
        for sig in self.SIGNALS:
            with self.subTest(signal=sig.name):
                folder = fresh_folder("safety-signal-stdout")
                p = subprocess.Popen([TOOL, "decode", "-", "-", "--to", "ppm"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=folder)
                p.stdin.write(pcx_header(1, 1, 1, 1)[:64])  # half a header: it waits for the rest
                p.stdin.flush()
                time.sleep(0.2)
                p.send_signal(sig)
                wait4_within(p, seconds=20)  # before standard input is closed, as above
                out, _ = finished(p)
                self.assertEqual(p.returncode, -sig)
                self.assertEqual(out, b"")
                self.assertEqual(os.listdir(folder), [])

    def test_batch(self):
        source = os.path.join(os.path.dirname(fresh_folder("safety-signal-batch")), "safety-signal-input")
        os.makedirs(source, exist_ok=True)
        big = big_pcx(source, 2048, "RGB")
        inputs = []
        for k in range(40):
            copy = os.path.join(source, f"copy{k}.pcx")
            if not os.path.exists(copy):
                os.link(big, copy)
            inputs.append(copy)
        for sig in self.SIGNALS:
            with self.subTest(signal=sig.name):
                out = fresh_folder("safety-signal-batch")
                p = subprocess.Popen([TOOL, "decode", "-o", out, "-j", "3", *inputs], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                self.assertTrue(wait_for(lambda: leftovers(out)), "no temporary file appeared")
                p.send_signal(sig)
                finished(p, seconds=30)
                self.assertEqual(p.returncode, 128 + sig)
                self.assertEqual(leftovers(out), [])


class SpecialOutputs(unittest.TestCase):
    """--force onto what is not a regular file, as cp does it."""

    def test_fifo_is_written_in_place(self):
        folder = fresh_folder("safety-fifo")
        fifo = os.path.join(folder, "out.ppm")
        os.mkfifo(fifo)
        # Opened before the tool starts and never blocking: a tool that dies before it writes
        # fails the test at once instead of leaving a reader waiting for a writer.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        got = bytearray()
        p = subprocess.Popen([TOOL, "decode", "--force", corpus(SMALL_8BIT), fifo], stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + CHILD_SECONDS
            while True:
                ended = p.poll() is not None
                try:
                    block = os.read(reader, 1 << 16)
                except BlockingIOError:  # a writer, and nothing written yet
                    block = b""
                got += block
                if not block and ended:
                    break
                if not block:
                    self.assertLess(time.monotonic(), deadline, "pcxtool did not end")
                    time.sleep(0.005)
        finally:
            os.close(reader)
            if p.poll() is None:
                p.kill()
        err = finished(p)[1]
        self.assertEqual(p.returncode, 0, err)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(got.startswith(b"P6\n"), got[:16])
        self.assertEqual(leftovers(folder), [])

    def test_device_is_written_in_place(self):
        folder = fresh_folder("safety-device")
        ppm_node, pcx_node = os.path.join(folder, "null.ppm"), os.path.join(folder, "null.pcx")
        try:
            for node in (ppm_node, pcx_node):
                os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))  # the null device
        except PermissionError:
            self.skipTest("making a device node needs root")
        ppm = os.path.join(folder, "x.ppm")
        run("decode", corpus(SMALL_8BIT), ppm, check_rc=0)
        self.assertIn(b"exists", run("decode", corpus(SMALL_8BIT), ppm_node, check_rc=1).stderr)
        run("decode", "--force", corpus(SMALL_8BIT), ppm_node, check_rc=0)
        run("encode", "--force", ppm, pcx_node, check_rc=0)
        for node in (ppm_node, pcx_node):
            self.assertTrue(stat.S_ISCHR(os.lstat(node).st_mode), node)
        self.assertEqual(leftovers(folder), [])

    def test_symlink_target_is_replaced_and_link_kept(self):
        folder = fresh_folder("safety-link")
        target_folder = fresh_folder("safety-link-target")
        target = write(os.path.join(target_folder, "real.ppm"), b"old")
        link = os.path.join(folder, "out.ppm")
        os.symlink(target, link)
        self.assertIn(b"exists", run("decode", corpus(SMALL_8BIT), link, check_rc=1).stderr)
        run("decode", "--force", corpus(SMALL_8BIT), link, check_rc=0)
        self.assertTrue(os.path.islink(link))
        self.assertEqual(os.readlink(link), target)
        self.assertTrue(read(target).startswith(b"P6\n"))
        self.assertEqual(leftovers(folder) + leftovers(target_folder), [])


class OutputNames(unittest.TestCase):
    """decode never writes over a PCX, and --to must agree with the output's extension."""

    def test_refused_command_lines(self):
        folder = fresh_folder("safety-names")
        other = write(os.path.join(folder, "b.pcx"), read(corpus(SMALL_8BIT)))
        before = read(other)
        cases = [
            ("two PCX files, as a glob without -o gives", ["--to", "png", "--force", corpus(SMALL_8BIT), other]),
            ("PCX output without --to", [corpus(SMALL_8BIT), os.path.join(folder, "c.PCX")]),
            ("--to against the extension", ["--to", "png", corpus(SMALL_8BIT), os.path.join(folder, "x.ppm")]),
        ]
        for name, args in cases:
            with self.subTest(name):
                p = run("decode", *args, check_rc=2)
                self.assertTrue(p.stderr.startswith(b"pcxtool: "), p.stderr)
        self.assertEqual(read(other), before)
        self.assertEqual(sorted(os.listdir(folder)), ["b.pcx"])

    def test_to_still_applies_to_standard_output_and_folders(self):
        folder = fresh_folder("safety-names-ok")
        self.assertTrue(run("decode", corpus(SMALL_8BIT), "-", "--to", "pam", check_rc=0).stdout.startswith(b"P7\n"))
        run("decode", "-o", folder, "--to", "ppm", corpus(SMALL_8BIT), check_rc=0)
        self.assertEqual(os.listdir(folder), ["allegro5-mysha.ppm"])


    def test_output_folder_that_is_not_one(self):
        # -o never makes a folder where a file is, nor where a link leads nowhere.
        cases = [("a regular file", "file"), ("a dangling link", "dangling"), ("a link to a file", "link")]
        for name, kind in cases:
            with self.subTest(name):
                folder = fresh_folder("safety-names-not-folder")
                plain = write(os.path.join(folder, "plain"), b"mine")
                given = os.path.join(folder, "given")
                if kind == "file":
                    given = plain
                else:
                    os.symlink(plain if kind == "link" else os.path.join(folder, "nowhere"), given)
                p = run("decode", "-o", given, corpus(SMALL_8BIT), check_rc=1)
                self.assertIn(b"not a folder", p.stderr)
                self.assertNotIn(b"File exists", p.stderr)
                self.assertEqual(read(plain), b"mine")
                self.assertEqual(sorted(os.listdir(folder)), sorted({"plain", os.path.basename(given)}))


class OutputAppearing(unittest.TestCase):
    """Without --force an output made by another process meanwhile is never replaced."""

    def test_output_created_during_conversion(self):
        data = read(corpus(SMALL_8BIT))
        for force, expected_rc in ((False, 1), (True, 0)):
            with self.subTest(force=force):
                folder = fresh_folder("safety-appear")
                out = os.path.join(folder, "out.ppm")
                p = subprocess.Popen([TOOL, "decode", *(["--force"] if force else []), "-", out],
                                     stdin=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertTrue(wait_for(lambda: leftovers(folder)))
                write(out, b"theirs")
                err = finished(p, data, seconds=20)[1].decode()
                self.assertEqual(p.returncode, expected_rc, err)
                if force:
                    self.assertTrue(read(out).startswith(b"P6\n"))
                else:
                    self.assertIn("exists", err)
                    self.assertEqual(read(out), b"theirs")
                self.assertEqual(leftovers(folder), [])


class BoundedInput(unittest.TestCase):
    """Endless standard input ends in a clear error with little memory; an input is read no further
    than its picture needs, and a large one is kept in a temporary file with no name in $TMPDIR."""

    def feed(self, args, head, total, env=None, close=True, while_fed=None):
        """Runs pcxtool with head, then zeros up to total bytes, as its standard input; closes it
        at the end unless close is false (while_fed(p) is then called). A child that takes more
        than two minutes is killed, so the test fails instead of hanging."""
        p = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env=env)
        fed = threading.Event()
        watchdog = threading.Timer(120, p.kill)
        watchdog.start()

        def pump():
            block = bytes(1 << 16)
            try:
                p.stdin.write(head)
                sent = len(head)
                while sent < total:
                    p.stdin.write(block[:min(len(block), total - sent)])
                    sent += len(block)
                p.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
            finally:
                fed.set()
                try:
                    if close:
                        p.stdin.close()
                except (BrokenPipeError, OSError):
                    pass

        pump_thread = threading.Thread(target=pump, daemon=True)
        pump_thread.start()
        if while_fed:
            fed.wait(120)
            while_fed(p)
        err = p.stderr.read().decode()
        p.stderr.close()
        rc, rss = peak_rss_mb(p)
        watchdog.cancel()
        pump_thread.join(120)
        self.assertFalse(pump_thread.is_alive(), "the pump is still writing")
        try:
            p.stdin.close()
        except (BrokenPipeError, OSError):
            pass
        return rc, rss, err

    def test_endless_standard_input(self):
        folder = fresh_folder("safety-stdin")
        cases = [
            ("zeros to decode", ["decode", "-", "--to", "null"], b"", "not a PCX file"),
            ("zeros to encode", ["encode", "-", os.path.join(folder, "x.pcx")], b"", "input format not read"),
            ("a PCX header, then more than it can hold", ["decode", "-", "--to", "null"],
             pcx_header(1000, 1000), "longer than 2000897 bytes"),
        ]
        for name, args, head, message in cases:
            with self.subTest(name):
                rc, rss, err = self.feed(args, head, 64 << 20)
                self.assertEqual(rc, 1, err)
                self.assertIn(message, err)
                self.assertLess(rss, 64, f"{rss:.0f} MB")
                self.assertEqual(leftovers(folder), [])

    def temporary_env(self, name):
        tmp = fresh_folder(name)
        env = dict(os.environ, TMPDIR=tmp)
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "quarantine_size_mb=0"]))
        return tmp, env

    def test_read_as_far_as_the_picture_and_kept_out_of_memory(self):
        folder = fresh_folder("safety-stdin-extent")
        tmp, env = self.temporary_env("safety-stdin-extent-tmp")
        tiny_png = os.path.join(folder, "tiny.png")
        Image.new("RGB", (5, 3), (200, 30, 4)).save(tiny_png)
        # 72 MB of rows: more than standard input keeps in memory.
        side_x, side_y = 6000, 4000
        ppm = os.path.join(folder, "big.ppm")
        write(ppm, b"P6\n%d %d\n255\n" % (side_x, side_y) + bytes(range(256)) * (side_x * side_y * 3 // 256))
        endless = 1 << 30
        cases = [
            # name, arguments, head, bytes fed in all, exit status, message, an output to compare with
            ("PNG, then zeros", ["encode", "-", "e.pcx"], read(tiny_png), endless, 0, "", tiny_png),
            ("plain PPM, then zeros", ["encode", "-", "e.pcx"], b"P3 2 1 255 1 2 3 4 5 6\n", endless, 0, "", None),
            ("raw PPM past 64 MiB, then zeros", ["encode", "-", "e.pcx"], read(ppm), endless, 0, "", ppm),
            ("24-bit PCX header, then zeros", ["decode", "-", "--to", "null"],
             pcx_header(side_x, side_y, planes=3), endless, 0, "", None),
            ("24-bit PCX header, then zeros, to a file", ["decode", "-", "d.ppm"],
             pcx_header(side_x, side_y, planes=3), endless, 0, "", None),
            ("256-colour PCX header, then 100 MiB and the end", ["decode", "-", "--to", "null"],
             pcx_header(8192, 8192), 100 << 20, 0, "palette is missing", None),
            ("256-colour PCX header, then more than it can hold", ["decode", "-", "--to", "null"],
             pcx_header(8192, 8192), 256 << 20, 1, "longer than 134218625 bytes", None),
        ]
        for name, args, head, total, status, message, same_as in cases:
            with self.subTest(name):
                args = [os.path.join(folder, a) if a.endswith((".pcx", ".ppm")) else a for a in args]
                for a in args:
                    if a.startswith(folder) and os.path.exists(a):
                        os.unlink(a)
                rc, rss, err = self.feed(args, head, total, env=env)
                self.assertEqual(rc, status, err)
                self.assertIn(message, err)
                self.assertLess(rss, 300, f"{rss:.0f} MB")
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(leftovers(folder), [])
                if same_as:
                    by_name = os.path.join(folder, "by-name.pcx")
                    run("encode", "--force", same_as, by_name, check_rc=0)
                    self.assertEqual(read(args[-1]), read(by_name))
                if args[-1].endswith("d.ppm"):
                    self.assertEqual(os.path.getsize(args[-1]), len(b"P6\n%d %d\n255\n" % (side_x, side_y)) +
                                     side_x * side_y * 3)

    def test_temporary_file_has_no_name_and_goes_with_a_signal(self):
        folder = fresh_folder("safety-stdin-signal")
        tmp, env = self.temporary_env("safety-stdin-signal-tmp")
        cases = [("decode", ["decode", "-", os.path.join(folder, "out.png")], pcx_header(8192, 8192)),
                 ("encode", ["encode", "-", os.path.join(folder, "out.pcx")], b"P5\n8192 16384\n255\n")]
        for name, args, head in cases:
            with self.subTest(name):
                kept_in, named = [], []

                def stop(p):
                    # Past 64 MiB, standard input is kept in a file that no name in $TMPDIR leads to.
                    fds = f"/proc/{p.pid}/fd"
                    kept_in.extend(link for link in (os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds))
                                   if link.startswith(tmp))
                    named.extend(os.listdir(tmp))
                    p.send_signal(signal.SIGTERM)

                rc, _, err = self.feed(args, head, 80 << 20, env=env, close=False, while_fed=stop)
                self.assertIn(rc, (128 + signal.SIGTERM, -signal.SIGTERM), err)
                self.assertEqual(len(kept_in), 1, kept_in)
                self.assertTrue(kept_in[0].endswith("(deleted)"), kept_in)
                self.assertEqual(named, [])
                self.assertEqual(os.listdir(tmp), [])
                self.assertEqual(os.listdir(folder), [])


class MissingRows(unittest.TestCase):
    """A header that claims more rows than the file can hold: refused at once past 256 MiB of
    zero-filled pixels unless --fill-missing, warned below it. The bound is the rows the file's
    bytes could give at the most (a run ends with its scanline), so a file of only the longest
    runs sits exactly on it."""

    def test_rows_the_file_cannot_hold(self):
        folder = fresh_folder("safety-missing-rows")
        longest_runs = b"\xff\x07" * 260 + b"\xc4\x07"  # 16384 bytes of 7: 260 runs of 63, one of 4
        cut = read(corpus(SMALL_8BIT))[:3000]
        cases = [
            # name, file, refused without --fill-missing, the warning otherwise
            ("8-bit 47130 x 31024 in 500 bytes", pcx_header(47130, 31024) + bytes(372), True, "0 of 31024"),
            ("1 bit 40000 x 40000 in 228 bytes", pcx_header(40000, 40000, bits=1) + bytes(100), True, "0 of 40000"),
            ("24-bit, just over the bound", pcx_header(16384, 5462, planes=3), True, "0 of 5462"),
            ("24-bit, on the bound", pcx_header(16384, 5461, planes=3), False, "0 of 5461"),
            ("runs, on the bound", pcx_header(16384, 16400) + longest_runs * 16, False, "16 of 16400"),
            ("runs, a byte short of it", pcx_header(16384, 16400) + (longest_runs * 16)[:-1], True, "15 of 16400"),
            ("raw, on the bound", pcx_header(16384, 16400, encoding=0) + bytes(16 * 16384), False, "16 of 16400"),
            ("raw, a byte short of it", pcx_header(16384, 16400, encoding=0) + bytes(16 * 16384 - 1), True,
             "15 of 16400"),
            ("a file cut short", cut, False, "11 of 200"),
        ]
        out = os.path.join(folder, "out.png")
        for name, data, refused, rows in cases:
            src = write(os.path.join(folder, "in.pcx"), data)
            for args, stdin in [([src, "--to", "null"], None), ([src, out], None), (["-", "--to", "null"], data),
                                (["-", out], data)]:
                with self.subTest(name, args=args[1:], stdin=stdin is not None):
                    p = run("decode", *args, stdin=stdin)
                    err = p.stderr.decode()
                    if refused:
                        self.assertEqual(p.returncode, 1, err)
                        self.assertRegex(err, r"^pcxtool: \S+: the header gives \d+ rows but the \d+ bytes of input hold "
                                              r"at most \d+; .* more than 256 MiB \(--fill-missing writes them\)\n$")
                    else:
                        self.assertEqual(p.returncode, 0, err)
                        self.assertIn(f"file ends early: {rows} rows complete", err)
                    self.assertEqual(os.path.exists(out), not refused and args[-1] == out)
                    if os.path.exists(out):
                        os.unlink(out)
                    self.assertEqual(leftovers(folder), [])
            if refused:
                with self.subTest(name, fill_missing=True):
                    p = run("decode", "--fill-missing", src, "--to", "null", check_rc=0)
                    self.assertIn(f"file ends early: {rows} rows complete", p.stderr.decode())
        # Asked for, the rows are written.
        src = write(os.path.join(folder, "in.pcx"), pcx_header(16384, 16400) + (longest_runs * 16)[:-1])
        run("decode", "--fill-missing", src, out, check_rc=0)
        bound, Image.MAX_IMAGE_PIXELS = Image.MAX_IMAGE_PIXELS, None  # Pillow's own bound is below this picture
        self.addCleanup(setattr, Image, "MAX_IMAGE_PIXELS", bound)
        with Image.open(out) as im:
            self.assertEqual(im.size, (16384, 16400))
            self.assertEqual(im.getpixel((16383, 14)), 7)
            self.assertEqual(im.getpixel((16383, 15)), 0)


class LargePalette(unittest.TestCase):
    """The 256-colour palette of a file of 2 GiB or more is found at its end (a sparse file)."""

    def test_palette_past_2_gib(self):
        folder = fresh_folder("safety-large-palette")
        path = os.path.join(folder, "large.pcx")
        colour = bytes([16, 32, 48])
        with open(path, "wb") as f:
            f.write(pcx_header(16, 16) + bytes([0xD0, 5]) * 16)
            f.truncate((2 << 30) + 4096)
        if os.stat(path).st_blocks * 512 > 1 << 20:
            self.skipTest("the scratch folder does not keep sparse files")
        palette = bytes(15) + colour + bytes(768 - 18)
        cases = [("marker there", b"\x0c", ""), ("marker missing", b"\x00", "palette is missing or damaged")]
        for name, marker, warning in cases:
            with self.subTest(name):
                with open(path, "r+b") as f:
                    f.seek(-769, os.SEEK_END)
                    f.write(marker + palette)
                p = run("info", path, check_rc=0)
                self.assertIn("256-entry palette", p.stdout.decode())
                if warning:
                    self.assertIn(warning, p.stderr.decode())
                else:
                    self.assertEqual(p.stderr, b"")
                self.assertEqual("warning" in json.loads(run("info", "--json", path, check_rc=0).stdout), bool(warning))
                out = os.path.join(folder, "large.ppm")
                p = run("decode", "--strict", "--force", path, out)
                self.assertEqual(p.returncode, 1 if warning else 0, p.stderr)
                if not warning:
                    with Image.open(out) as im:
                        self.assertEqual(im.getcolors(), [(256, tuple(colour))])


class ShortLines(unittest.TestCase):
    """A header whose BytesPerLine cannot cover its width is named; --strict fails with no output."""

    def test_bytes_per_line_short_of_the_width(self):
        folder = fresh_folder("safety-short-lines")
        cases = [("BytesPerLine 0", pcx_header(300, 20, bytes_per_line=0), "holds 0 of the 300"),
                 ("BytesPerLine 1", pcx_header(300, 20, bytes_per_line=1) + bytes([0xC1, 7] * 20), "holds 1 of the 300"),
                 ("1 bit, 2 bytes", pcx_header(40, 3, bits=1, bytes_per_line=2) + bytes([0xC2, 0xFF] * 3),
                  "holds 16 of the 40")]
        for name, data, message in cases:
            with self.subTest(name):
                src = write(os.path.join(folder, "short.pcx"), data + b"\x0c" + bytes(768))
                out = os.path.join(folder, "out.ppm")
                p = run("decode", "--force", src, out, check_rc=0)
                self.assertIn(message, p.stderr.decode())
                os.unlink(out)
                p = run("decode", "--strict", src, out, check_rc=1)
                self.assertIn(message, p.stderr.decode())
                p = run("decode", "--strict", src, "-", "--to", "ppm", check_rc=1)
                self.assertEqual(p.stdout, b"")
                self.assertEqual(sorted(os.listdir(folder)), ["short.pcx"])

    def test_strict_short_file_leaves_no_output(self):
        folder = fresh_folder("safety-strict")
        data = read(corpus(SMALL_8BIT))
        src = write(os.path.join(folder, "cut.pcx"), data[: len(data) // 2])
        out = os.path.join(folder, "cut.png")
        # Cut in half, it both ends early and lacks its palette; the first seen fails it.
        self.assertRegex(run("decode", "--strict", src, out, check_rc=1).stderr, b"ends early|palette is missing")
        batch = fresh_folder("safety-strict-batch")
        run("decode", "--strict", "-o", batch, src, corpus(SMALL_8BIT), check_rc=1)
        self.assertEqual(sorted(os.listdir(folder)), ["cut.pcx"])
        self.assertEqual(os.listdir(batch), ["allegro5-mysha.png"])


class EmptyImages(unittest.TestCase):
    """Width or height 0 is refused with one line; a batch goes on past it."""

    def test_zero_width_and_height(self):
        folder = fresh_folder("safety-empty")
        files = [write(os.path.join(folder, "w0.pcx"), pcx_header(0, 5, bytes_per_line=2, xmin=10) + bytes(10)),
                 write(os.path.join(folder, "h0.pcx"), pcx_header(5, 0, bytes_per_line=6, ymin=10))]
        for path in files:
            for out in ("out.ppm", "out.png", "out.pam"):
                with self.subTest(file=os.path.basename(path), out=out):
                    p = run("decode", path, os.path.join(folder, out), check_rc=1)
                    self.assertIn(b"no pixels", p.stderr)
                    self.assertEqual(p.stderr.count(b"\n"), 1)
        batch = fresh_folder("safety-empty-batch")
        p = run("decode", "-o", batch, *files, corpus(SMALL_8BIT), check_rc=1)
        self.assertEqual(os.listdir(batch), ["allegro5-mysha.png"])
        self.assertEqual(sorted(os.listdir(folder)), ["h0.pcx", "w0.pcx"])


class ThreadLimits(unittest.TestCase):
    """When the system gives fewer threads than -j asks, the batch goes on with those it has."""

    def test_process_limit_for_few_threads(self):
        # A process limit counts every thread of the user, so three allow the tool and at most two
        # more threads. Root is not held to it, so as root the tool runs as nobody, from a copy in a
        # folder nobody can reach (the build tree may lie below a folder only root may enter).
        as_nobody = os.geteuid() == 0
        place = tempfile.mkdtemp(prefix="pcxtool-threads-") if as_nobody else fresh_folder("safety-threads")
        try:
            tool = TOOL
            if as_nobody:
                os.chmod(place, 0o755)
                for name in ("pcxtool", "qivPcx.fll", "libqivPltfm.so"):
                    shutil.copy2(os.path.join(os.path.dirname(TOOL), name), place)
                tool = os.path.join(place, "pcxtool")
            inputs = os.path.join(place, "in")
            os.makedirs(inputs)
            os.chmod(inputs, 0o755)
            files = []
            for k in range(24):
                files.append(shutil.copy(corpus(SMALL_8BIT), os.path.join(inputs, f"f{k}.pcx")))
                os.chmod(files[-1], 0o644)
            out = os.path.join(place, "out")
            os.makedirs(out)
            os.chmod(out, 0o777)

            def few_threads():
                if as_nobody:
                    os.setgid(65534)
                    os.setuid(65534)
                resource.setrlimit(resource.RLIMIT_NPROC, (3, 3))

            p = subprocess.run([tool, "decode", "-o", out, "--to", "ppm", "-j", "64", *files], capture_output=True,
                               preexec_fn=few_threads, timeout=CHILD_SECONDS)
            err = p.stderr.decode()
            self.assertEqual(p.returncode, 0, err)
            self.assertIn("threads could be started", err)
            self.assertEqual(len(os.listdir(out)), len(files))
            self.assertEqual(leftovers(out), [])
        finally:
            if as_nobody:
                shutil.rmtree(place, ignore_errors=True)


class JsonLines(unittest.TestCase):
    """info --json prints valid JSON for any file name."""

    NAMES = [  # the name's bytes, the name JSON gives
        (b"\xff\xfe.pcx", "\ufffd\ufffd.pcx"),
        (b"caf\xc3\xa9.pcx", "café.pcx"),
        (b"half\xe2\x82.pcx", "half\ufffd\ufffd.pcx"),
        (b"over\xc0\xaf.pcx", "over\ufffd\ufffd.pcx"),
        (b"unit\x1fseparator.pcx", "unit\x1fseparator.pcx"),  # the highest control character, escaped
        (b"surrogate\xed\xa0\x80.pcx", "surrogate\ufffd\ufffd\ufffd.pcx"),  # U+D800 is no character
        (b"last\xed\x9f\xbf.pcx", "last\ud7ff.pcx"),  # U+D7FF, just below the surrogates, is one
    ]

    def test_names_that_are_not_utf8(self):
        folder = fresh_folder("safety-json")
        paths = []
        for name, _ in self.NAMES:
            path = os.path.join(folder.encode(), name)
            write(path, read(corpus(SMALL_8BIT)))
            paths.append(path)
        missing = os.path.join(folder.encode(), b"gone\x80.pcx")
        p = subprocess.run([TOOL, "info", "--json", *paths, missing], capture_output=True, timeout=60)
        lines = p.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), len(self.NAMES) + 1)
        for line, (name, expected) in zip(lines, self.NAMES):
            with self.subTest(name):
                self.assertFalse(any(ord(c) < 0x20 for c in line), line)
                self.assertEqual(json.loads(line)["file"], os.path.join(folder, expected))
        self.assertIn("error", json.loads(lines[-1]))

class NamesInMessages(unittest.TestCase):
    """A name holding control characters or bytes that are not UTF-8 is quoted in the shell's own
    quoting wherever it is printed (as ls and coreutils' messages print it), so it can neither forge
    a line nor reach the terminal as an escape; other names print as they are."""

    NAMES = [  # name, whether it is quoted
        (b"a\nb.pcx: 9 x 9, forged line", True),
        (b"\x1b[31mred\x1b]0;title\x07.pcx", True),
        (b"tab\there.pcx", True),
        (b"del\x7f.pcx", True),
        (b"it's\x9b.pcx", True),
        (b"it's plain.pcx", False),
        (b"caf\xc3\xa9.pcx", False),
    ]

    def test_names_through_info_an_error_and_a_batch_warning(self):
        folder = fresh_folder("safety-names-quoted").encode()
        pcx = read(corpus(SMALL_8BIT))
        for name, quoted in self.NAMES:
            with self.subTest(name):
                sub = os.path.join(folder, b"%d" % len(os.listdir(folder)))
                os.mkdir(sub)
                whole, short, broken = (os.path.join(sub, d) for d in (b"whole", b"short", b"broken"))
                for d in (whole, short, broken):
                    os.mkdir(d)
                write(os.path.join(whole, name), pcx)
                write(os.path.join(short, name), pcx[:1000])
                write(os.path.join(broken, name), b"not a picture")
                runs = [  # arguments, stream, what follows the name, lines, exit status
                    ([b"info", os.path.join(whole, name)], "stdout", b": 320 x 200, indexed", 1, 0),
                    ([b"decode", os.path.join(broken, name), os.path.join(sub, b"x.png")], "stderr",
                     b": not a PCX file", 1, 1),
                    ([b"decode", b"-o", os.path.join(sub, b"out"), os.path.join(short, name)], "stderr",
                     b": warning: ", 2, 0),  # the palette missing, and the rows
                ]
                for args, stream, after, lines, status in runs:
                    p = subprocess.run([TOOL.encode(), *args], capture_output=True, timeout=60)
                    self.assertEqual(p.returncode, status, p.stderr)
                    text = getattr(p, stream)
                    self.assertEqual(text.count(b"\n"), lines, text)
                    line = text.split(b"\n")[0]
                    self.assertIn(after, line)
                    printed = line[len(b"pcxtool: ") if stream == "stderr" else 0:line.index(after)]
                    path = args[-1] if stream == "stdout" or b"-o" in args else args[1]
                    if not quoted:
                        self.assertEqual(printed, path)
                        continue
                    self.assertFalse(any(c < 0x20 or c == 0x7F for c in line), line)
                    self.assertNotEqual(printed, path)
                    # The quoted form is the name again when a shell reads it.
                    back = subprocess.run(["bash", "-c", b"printf %s " + printed], capture_output=True, timeout=60)
                    self.assertEqual(back.stdout, path)


class LostOutput(unittest.TestCase):
    """Standard output lost to a full disk or a closed descriptor fails the command, as in coreutils."""

    def test_every_command_that_prints_fails_when_its_output_is_lost(self):
        folder = fresh_folder("safety-lost-output")
        src = corpus(SMALL_8BIT)
        commands = [  # arguments, what the error line says
            (["info", src], "pcxtool: write error: "),
            (["info", "--json", src], "pcxtool: write error: "),
            (["--version"], "pcxtool: write error: "),
            (["--help"], "pcxtool: write error: "),
            (["decode", "-o", folder, "--force", src], "pcxtool: write error: "),
            (["decode", src, "-", "--to", "png"], f"pcxtool: {src}: cannot write standard output: "),
        ]
        outputs = [  # how standard output is lost, the reason given
            ("full", lambda: os.open("/dev/full", os.O_WRONLY), "No space left on device"),
            ("closed", None, "Bad file descriptor"),
        ]
        for args, error in commands:
            for how, opener, reason in outputs:
                with self.subTest(" ".join(args), stdout=how):
                    fd = opener() if opener else None
                    try:
                        p = subprocess.run([TOOL, *args], stdout=fd, stderr=subprocess.PIPE, timeout=60,
                                           preexec_fn=None if fd is not None else lambda: os.close(1))
                    finally:
                        if fd is not None:
                            os.close(fd)
                    self.assertEqual(p.returncode, 1, p.stderr)
                    self.assertEqual(p.stderr.decode(), error + reason + "\n")
            with self.subTest(" ".join(args), stdout="kept"):
                self.assertEqual(subprocess.run([TOOL, *args], stdout=subprocess.DEVNULL, timeout=60).returncode, 0)
        self.assertEqual(leftovers(folder), [])

NOBODY = 65534
DEADLY_SIGNALS = [getattr(signal, name) for name in (
    "SIGQUIT", "SIGTRAP", "SIGABRT", "SIGUSR1", "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ",
    "SIGVTALRM", "SIGPROF", "SIGIO", "SIGPWR", "SIGSYS") if hasattr(signal, name)]
REAL_TIME_SIGNALS = [signal.SIGRTMIN, signal.SIGRTMIN + 7, signal.SIGRTMAX]


def default_signals(*ignored):
    """For preexec_fn: every signal the tests send at its default action, but those given ignored,
    whatever the test runner inherited."""
    for sig in [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, *DEADLY_SIGNALS, *REAL_TIME_SIGNALS]:
        signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)


def linked_inputs(folder, count, side=2048):
    """count hard links of one photo-like RGB PCX, made once per folder."""
    big = big_pcx(folder, side, "RGB")
    inputs = []
    for k in range(count):
        copy = os.path.join(folder, f"copy{k}.pcx")
        if not os.path.exists(copy):
            os.link(big, copy)
        inputs.append(copy)
    return inputs


def temporaries_appear(p, folder, count=1):
    """Whether count temporary files appear in folder while the child p runs (False at once when it ends)."""
    return wait_for(lambda: len(leftovers(folder)) >= count or p.poll() is not None) and len(leftovers(folder)) >= count


def signal_name(sig):
    return signal.Signals(sig).name if sig < signal.SIGRTMIN else f"SIGRTMIN+{sig - signal.SIGRTMIN}"


class DeadlySignals(unittest.TestCase):
    """Every signal that would end the process, and that can be caught, removes the temporary files
    first and ends with 128 + its number; SIGPIPE and SIGXFSZ raised by a write fail that write."""

    def test_each_signal_removes_the_temporary(self):
        for sig in DEADLY_SIGNALS + REAL_TIME_SIGNALS:
            with self.subTest(signal=signal_name(sig)):
                folder = fresh_folder("safety-deadly-one")
                p = subprocess.Popen([TOOL, "decode", "-", os.path.join(folder, "out.ppm")], stdin=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=default_signals)
                self.assertTrue(temporaries_appear(p, folder), "no temporary file appeared")
                p.send_signal(sig)
                p.wait(timeout=20)  # before standard input is closed, so that the signal ends it
                err = p.communicate()[1].decode()
                self.assertEqual(p.returncode, 128 + sig, err)
                self.assertEqual(os.listdir(folder), [])

    def test_batch_of_64_threads(self):
        # 4096² files: at 2048² a PNG is written in about 50 ms, and the first files could end before the
        # last thread starts.
        inputs = linked_inputs(fresh_folder("safety-deadly-batch-input"), 64, side=4096)
        out = fresh_folder("safety-deadly-batch")
        p = subprocess.Popen([TOOL, "decode", "-o", out, "-j", "64", *inputs], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, preexec_fn=default_signals)
        try:
            self.assertTrue(temporaries_appear(p, out, 64), f"{len(leftovers(out))} temporary files")
            p.send_signal(signal.SIGUSR1)
            err = p.communicate(timeout=60)[1].decode()
        finally:
            p.kill()
            p.wait(timeout=20)
        self.assertEqual(p.returncode, 128 + signal.SIGUSR1, err)
        self.assertEqual(leftovers(out), [])

    def test_signals_raised_by_a_write(self):
        # Raised by a write, SIGXFSZ and SIGPIPE go to the writing thread, which blocks them: the
        # write fails and the file fails as on any write error, the others converting on.
        source = fresh_folder("safety-deadly-write-input")
        inputs = linked_inputs(source, 3)
        one_mib = 1 << 20
        cases = [  # name, batch, output through a FIFO whose reader leaves, file size limit, message
            ("file size limit, one file", False, False, one_mib, "File too large"),
            ("file size limit, a batch", True, False, one_mib, "File too large"),
            ("FIFO reader gone, one file", False, True, None, "Broken pipe"),
            ("FIFO reader gone, a batch", True, True, None, "Broken pipe"),
        ]
        for name, batch, fifo, limit, message in cases:
            with self.subTest(name):
                out = fresh_folder("safety-deadly-write")
                target = os.path.join(out, "copy0.ppm")
                reader = None
                if fifo:
                    os.mkfifo(target)
                    reader = os.open(target, os.O_RDONLY | os.O_NONBLOCK)
                args = ["-o", out, "-j", "3", *inputs] if batch else [inputs[0], target]

                def limited():
                    default_signals()
                    if limit:
                        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                p = subprocess.Popen([TOOL, "decode", "--force", "--to", "ppm", *args], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=limited)
                try:
                    if reader is not None:
                        ready, _, _ = select.select([reader], [], [], 30)
                        self.assertTrue(ready, "nothing was written to the FIFO")
                        os.read(reader, 4096)
                        os.close(reader)
                    err = p.communicate(timeout=60)[1].decode()
                finally:
                    p.kill()
                    p.wait(timeout=20)
                self.assertEqual(p.returncode, 1, err)
                self.assertIn(message, err)
                self.assertEqual(leftovers(out), [])
                files = [f for f in os.listdir(out) if stat.S_ISREG(os.lstat(os.path.join(out, f)).st_mode)]
                self.assertEqual(sorted(files), ["copy1.ppm", "copy2.ppm"] if batch and fifo else [])


class IgnoredSignals(unittest.TestCase):
    """A signal ignored when the tool starts (nohup's SIGHUP, SIGINT and SIGQUIT in a shell's
    background job) stays ignored; the others still remove the temporary files."""

    def test_ignored_signal_stays_ignored(self):
        inputs = linked_inputs(fresh_folder("safety-ignored-input"), 6)
        for sig in (signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1):
            with self.subTest(signal=sig.name):
                for then, expected_rc in ((sig, 0), (signal.SIGTERM, 128 + signal.SIGTERM)):
                    out = fresh_folder("safety-ignored")
                    p = subprocess.Popen([TOOL, "decode", "-o", out, "--to", "ppm", "-j", "2", *inputs],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                         preexec_fn=lambda: default_signals(sig))
                    try:
                        self.assertTrue(temporaries_appear(p, out), "no temporary file appeared")
                        p.send_signal(then)
                        err = p.communicate(timeout=120)[1].decode()
                    finally:
                        p.kill()
                        p.wait(timeout=20)
                    self.assertEqual(p.returncode, expected_rc, f"{then.name}: {err}")
                    if expected_rc == 0:
                        self.assertEqual(len(os.listdir(out)), len(inputs))
                    self.assertEqual(leftovers(out), [])


def as_root(test):
    if os.geteuid() != 0:
        test.skipTest("links and files of another user need root to make")


class SharedFolders(unittest.TestCase):
    """--force follows a link as the kernel would (fs.protected_symlinks), whatever the system's
    setting: not a link another user put in a sticky world-writable folder, and never one that leads
    nowhere. The file it points to, 0600 in a 0700 folder, stays as it was."""

    def test_links_in_a_sticky_folder(self):
        as_root(self)
        refused = "not following the link"
        cases = [  # name, folder owner, folder mode, links in the folder (name, owner, to), refusal and link named
            ("another user's link", 0, 0o1777, [("out.ppm", NOBODY, "private")], (refused, "out.ppm")),
            ("another user's dangling link", 0, 0o1777, [("out.ppm", NOBODY, "nowhere")], (refused, "out.ppm")),
            ("the caller's dangling link", 0, 0o1777, [("out.ppm", 0, "nowhere")], ("dangling symlink", "out.ppm")),
            ("a chain through another user's link", 0, 0o1777,
             [("out.ppm", 0, "hop.ppm"), ("hop.ppm", NOBODY, "private")], (refused, "hop.ppm")),
            ("the caller's own link", 0, 0o1777, [("out.ppm", 0, "private")], None),
            ("the folder owner's link", NOBODY, 0o1777, [("out.ppm", NOBODY, "private")], None),
            ("another user's link in a folder that is not sticky", 0, 0o777, [("out.ppm", NOBODY, "private")], None),
        ]
        for name, folder_owner, folder_mode, links, message in cases:
            with self.subTest(name):
                base = fresh_folder("safety-shared")
                shared, private = os.path.join(base, "shared"), os.path.join(base, "private")
                os.makedirs(shared)
                os.makedirs(private, mode=0o700)
                secret = write(os.path.join(private, "secret.ppm"), b"secret")
                os.chmod(secret, 0o600)
                where = {"private": secret, "nowhere": os.path.join(private, "made.ppm")}
                for link, owner, to in links:
                    os.symlink(where.get(to, os.path.join(shared, to)), os.path.join(shared, link))
                    os.lchown(os.path.join(shared, link), owner, owner)
                os.chown(shared, folder_owner, folder_owner)
                os.chmod(shared, folder_mode)
                p = run("decode", "--force", corpus(SMALL_8BIT), os.path.join(shared, "out.ppm"))
                err = p.stderr.decode()
                if message is None:
                    self.assertEqual(p.returncode, 0, err)
                    self.assertTrue(read(secret).startswith(b"P6\n"))
                else:
                    self.assertEqual(p.returncode, 1, err)
                    text, named = message
                    self.assertIn(f"{text} {os.path.join(shared, named)}", err)
                    self.assertEqual(err.count("\n"), 1)
                    self.assertEqual(read(secret), b"secret")
                    self.assertEqual(stat.S_IMODE(os.stat(secret).st_mode), 0o600)
                    self.assertEqual(os.listdir(private), ["secret.ppm"])
                self.assertEqual(sorted(os.listdir(shared)), sorted(link for link, _, _ in links))


class ReplacedFiles(unittest.TestCase):
    """--force gives the new file the replaced file's mode, and its owner and group where the caller
    may; the set-ID bits only with the owner or group they belong to."""

    def test_owner_group_and_mode_are_kept(self):
        as_root(self)
        # name, mode, owner, group of the file replaced, whether nobody replaces it, what the new file has
        cases = [
            ("another user's 0640 file", 0o640, NOBODY, NOBODY, False, (0o640, NOBODY, NOBODY)),
            ("a private 0600 file", 0o600, 0, 0, False, (0o600, 0, 0)),
            ("root's file of group nogroup, 0664", 0o664, 0, NOBODY, False, (0o664, 0, NOBODY)),
            ("a set-group-ID file", 0o2755, NOBODY, NOBODY, False, (0o2755, NOBODY, NOBODY)),
            ("the caller's own read-only file", 0o444, NOBODY, NOBODY, True, (0o444, NOBODY, NOBODY)),
            ("root's file, replaced by nobody", 0o640, 0, 0, True, (0o640, NOBODY, NOBODY)),
            ("root's set-user-ID file, replaced by nobody", 0o4755, 0, 0, True, (0o755, NOBODY, NOBODY)),
        ]
        place = tempfile.mkdtemp(prefix="pcxtool-replaced-")  # a folder nobody can reach, for a copy of the tool
        try:
            os.chmod(place, 0o755)
            for name in ("pcxtool", "qivPcx.fll", "libqivPltfm.so"):
                shutil.copy2(os.path.join(os.path.dirname(TOOL), name), place)
            source = shutil.copy(corpus(SMALL_8BIT), os.path.join(place, "in.pcx"))
            os.chmod(source, 0o644)
            for name, mode, owner, group, by_nobody, (new_mode, new_owner, new_group) in cases:
                with self.subTest(name):
                    folder = os.path.join(place, "out")
                    shutil.rmtree(folder, ignore_errors=True)
                    os.makedirs(folder)
                    os.chmod(folder, 0o777)
                    out = write(os.path.join(folder, "out.ppm"), b"old")
                    os.chown(out, owner, group)
                    os.chmod(out, mode)

                    def caller():
                        if by_nobody:
                            os.setgid(NOBODY)
                            os.setgroups([])
                            os.setuid(NOBODY)

                    p = subprocess.run([os.path.join(place, "pcxtool"), "decode", "--force", source, out],
                                       capture_output=True, preexec_fn=caller, timeout=60)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    st = os.stat(out)
                    self.assertEqual((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid), (new_mode, new_owner, new_group))
                    self.assertTrue(read(out).startswith(b"P6\n"))
                    self.assertEqual(leftovers(folder), [])
        finally:
            shutil.rmtree(place, ignore_errors=True)

    def test_hard_linked_output_gets_a_new_file(self):
        folder = fresh_folder("safety-replaced-hard-link")
        out = write(os.path.join(folder, "out.ppm"), b"old")
        other = os.path.join(folder, "other-name.ppm")
        os.link(out, other)
        run("decode", "--force", corpus(SMALL_8BIT), out, check_rc=0)
        self.assertTrue(read(out).startswith(b"P6\n"))
        self.assertEqual(read(other), b"old")
        self.assertEqual(os.stat(out).st_nlink, 1)
        self.assertEqual(leftovers(folder), [])


class LongNames(unittest.TestCase):
    """An output name up to the longest a folder takes gets a shorter temporary name when
    `.NAME.pcxtool-XXXXXX` would pass it; that temporary is removed on a signal like any other."""

    def test_names_near_the_longest(self):
        data = read(corpus(SMALL_8BIT))
        longest = os.pathconf(fresh_folder("safety-long-names"), "PC_NAME_MAX")
        cases = [(longest - 16, 0, None), (longest - 15, 0, None), (longest - 5, 0, None), (longest, 0, None),
                 (longest + 1, 1, "File name too long")]
        for length, expected_rc, message in cases:
            with self.subTest(length=length):
                name = "n" * (length - len(".ppm")) + ".ppm"
                for interrupted in (False, True):
                    folder = fresh_folder("safety-long-names")
                    p = subprocess.Popen([TOOL, "decode", "-", os.path.join(folder, name)], stdin=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    try:
                        self.assertTrue(temporaries_appear(p, folder), "no temporary file appeared")
                        if interrupted:
                            p.send_signal(signal.SIGTERM)
                            p.wait(timeout=20)  # before standard input is closed
                            err = p.communicate()[1].decode()
                        else:
                            err = p.communicate(data, timeout=20)[1].decode()
                    finally:
                        p.kill()
                        p.wait(timeout=20)
                    if interrupted:
                        self.assertEqual(p.returncode, 128 + signal.SIGTERM, err)
                        self.assertEqual(os.listdir(folder), [])
                        continue
                    self.assertEqual(p.returncode, expected_rc, err)
                    if message:
                        self.assertIn(message, err)
                    self.assertEqual(os.listdir(folder), [name] if expected_rc == 0 else [])


if __name__ == "__main__":
    unittest.main()
