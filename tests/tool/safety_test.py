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
from pcxtool_test import TOOL, corpus, fresh_folder, leftovers, run  # noqa: E402

SMALL_8BIT = "allegro5-mysha.pcx"


def pcx_header(width, height, bits=8, planes=1, bytes_per_line=None, xmin=0, ymin=0, palette_info=1):
    """A 128-byte version 5 run-length header."""
    if bytes_per_line is None:
        bytes_per_line = (width * bits + 7) // 8 + ((width * bits + 7) // 8) % 2
    h = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, bits, xmin, ymin, xmin + width - 1, ymin + height - 1, 72, 72)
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
    """Waits for a Popen child; its exit status and peak resident memory in MB."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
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
            err = p.communicate()[1].decode()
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
                    p.wait(timeout=20)  # standard input stays open: the signal, not its end, stops it
                    p.communicate()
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
                out, _ = p.communicate(timeout=20)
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
                p.communicate(timeout=30)
                self.assertEqual(p.returncode, 128 + sig)
                self.assertEqual(leftovers(out), [])


class SpecialOutputs(unittest.TestCase):
    """--force onto what is not a regular file, as cp does it."""

    def test_fifo_is_written_in_place(self):
        folder = fresh_folder("safety-fifo")
        fifo = os.path.join(folder, "out.ppm")
        os.mkfifo(fifo)
        got = []
        reader = threading.Thread(target=lambda: got.append(read(fifo)))
        reader.start()
        run("decode", "--force", corpus(SMALL_8BIT), fifo, check_rc=0)
        reader.join(timeout=20)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertTrue(got and got[0].startswith(b"P6\n"))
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
                err = p.communicate(data, timeout=20)[1].decode()
                self.assertEqual(p.returncode, expected_rc, err)
                if force:
                    self.assertTrue(read(out).startswith(b"P6\n"))
                else:
                    self.assertIn("exists", err)
                    self.assertEqual(read(out), b"theirs")
                self.assertEqual(leftovers(folder), [])


class BoundedInput(unittest.TestCase):
    """Endless standard input ends in a clear error with little memory."""

    def feed(self, args, head, total):
        p = subprocess.Popen([TOOL, *args], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

        def pump():
            block = bytes(1 << 16)
            try:
                p.stdin.write(head)
                sent = len(head)
                while sent < total:
                    p.stdin.write(block)
                    sent += len(block)
            except (BrokenPipeError, ValueError):
                pass
            finally:
                try:
                    p.stdin.close()
                except (BrokenPipeError, OSError):
                    pass

        pump_thread = threading.Thread(target=pump)
        pump_thread.start()
        err = p.stderr.read().decode()
        p.stderr.close()
        rc, rss = peak_rss_mb(p)
        pump_thread.join()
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
                               preexec_fn=few_threads)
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

    def test_names_that_are_not_utf8(self):
        folder = fresh_folder("safety-json")
        names = [b"\xff\xfe.pcx", b"caf\xc3\xa9.pcx", b"half\xe2\x82.pcx", b"over\xc0\xaf.pcx"]
        paths = []
        for name in names:
            path = os.path.join(folder.encode(), name)
            write(path, read(corpus(SMALL_8BIT)))
            paths.append(path)
        missing = os.path.join(folder.encode(), b"gone\x80.pcx")
        p = subprocess.run([TOOL, "info", "--json", *paths, missing], capture_output=True)
        lines = p.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), len(names) + 1)
        decoded = [json.loads(line) for line in lines]
        self.assertEqual(decoded[1]["file"], os.path.join(folder, "café.pcx"))
        self.assertTrue(decoded[0]["file"].endswith("\ufffd\ufffd.pcx"))
        self.assertIn("error", decoded[-1])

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
        inputs = linked_inputs(fresh_folder("safety-deadly-batch-input"), 64)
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
