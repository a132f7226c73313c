#!/usr/bin/python3
"""pcxtool's manual page and bash completion hold to what `pcxtool --help` says: the page renders
with `man --warnings` and no warning, and lists each command, option, environment variable and
exit status of --help as an item of its own section (and no option --help lacks); the completion
offers the commands, the same options, the values of --to and --layout, and files by the
extensions the command at that place reads.

Run by ctest like pcxtool_test.py (PCXTOOL, PCXTOOL_SCRATCH), with PCXTOOL_MANUAL (doc/pcxtool.1)
and PCXTOOL_COMPLETION (doc/pcxtool-completion.bash); one TestCase a ctest entry.
"""
import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from pcxtool_test import CHILD_SECONDS, fresh_folder, run  # noqa: E402

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "doc")
MANUAL = os.environ.get("PCXTOOL_MANUAL", os.path.join(DOC, "pcxtool.1"))
COMPLETION = os.environ.get("PCXTOOL_COMPLETION", os.path.join(DOC, "pcxtool-completion.bash"))
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"  # Debian's bash-completion
OPTION = re.compile(r"--?[A-Za-z][a-z-]*")


def help_text():
    return run("--help", check_rc=0).stdout.decode()


def help_options(text):
    """The options --help lists: the first column of each line of its options: section."""
    section = text.split("\noptions:\n", 1)[1].split("\nexit status:", 1)[0]
    options = set()
    for line in section.splitlines():
        column = re.match(r"^  (-\S*(?: \S+)*?)(?:  |$)", line)
        if column:
            options |= set(OPTION.findall(column.group(1)))
    return options


def render(*man_options):
    """The page as man renders it for an 80-column terminal, without bold and underline."""
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    env.pop("MANPAGER", None)
    env.pop("PAGER", None)
    return subprocess.run(["man", *man_options, "-l", MANUAL], capture_output=True, env=env, timeout=CHILD_SECONDS)


def sections(rendered):
    """Section name -> its lines, from a rendered page."""
    text = re.sub(r".\x08", "", rendered)
    text = re.sub(r"\x1b\[[0-9;]*m", "", text)
    found, name = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            name = line
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def items(lines):
    """The tags of a section's items (.TP): the lines indented by 7, up to their first word that is
    neither an option nor a value's name (PATH, X[,Y]), each as its list of words."""
    tags = []
    for line in lines:
        if not re.match(r"^ {7}\S", line):
            continue
        tag = []
        for word in line.split():
            if tag and not (word.startswith("-") or re.fullmatch(r"[A-Z0-9\[\],+]+", word)):
                break
            tag.append(word.rstrip(","))
        tags.append(tag)
    return tags


class ManualPage(unittest.TestCase):
    def setUp(self):
        self.assertTrue(shutil.which("man"), "man (Debian's man-db, in .ci/packages-tests.txt) is not installed")
        self.help = help_text()
        p = render("-E", "ascii")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.sections = sections(p.stdout.decode())

    def test_renders_without_warnings(self):
        p = render("--warnings")
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stderr.decode(), "")
        self.assertIn("pcxtool - convert PCX", re.sub(r".\x08", "", p.stdout.decode()))

    def test_every_option_of_help_is_an_item_and_no_other(self):
        in_help = help_options(self.help)
        self.assertGreaterEqual(in_help, {"--plugin", "--to", "-o", "-j", "--help", "--version"})
        in_page = {word for tag in items(self.sections["OPTIONS"]) for word in tag if word.startswith("-")}
        self.assertEqual(in_help - in_page, set(), "options --help lists that the page's OPTIONS lack")
        self.assertEqual(in_page - in_help, set(), "options of the page's OPTIONS that --help does not list")

    def test_commands_environment_and_exit_statuses(self):
        rows = [
            ("COMMANDS", set(re.findall(r"^  pcxtool (\w+)", self.help, re.M))),
            ("ENVIRONMENT", set(re.findall(r"\$([A-Z][A-Z_]+)", self.help))),
            ("EXIT STATUS", set(re.findall(r"(\d+) [a-z]", self.help.split("exit status:", 1)[1]))),
        ]
        for section, in_help in rows:
            with self.subTest(section=section):
                self.assertTrue(in_help)
                in_page = {tag[0] for tag in items(self.sections[section])}
                self.assertEqual(in_help - in_page, set(), f"listed by --help, not an item of {section}")


class Completion(unittest.TestCase):
    FILES = ["a.pcx", "B.PCX", "fax.dcx", "d.png", "e.ppm", "f.pbm", "g.pam", "notes.txt", "other.fll"]
    # The line typed so far (the word under the cursor last) -> what the completion offers.
    CASES = [
        ("pcxtool ", {"info", "decode", "encode"}),
        ("pcxtool de", {"decode"}),
        ("pcxtool --force en", {"encode"}),
        ("pcxtool info ", {"a.pcx", "B.PCX", "fax.dcx", "sub"}),
        ("pcxtool decode ", {"a.pcx", "B.PCX", "fax.dcx", "sub"}),
        ("pcxtool decode a.pcx ", {"d.png", "e.ppm", "g.pam", "sub"}),
        ("pcxtool decode --to ppm a.pcx ", {"d.png", "e.ppm", "g.pam", "sub"}),
        ("pcxtool decode -o sub a.pcx ", {"a.pcx", "B.PCX", "fax.dcx", "sub"}),
        ("pcxtool encode ", {"d.png", "e.ppm", "f.pbm", "g.pam", "sub"}),
        ("pcxtool decode --to ", {"png", "ppm", "pgm", "pam", "null"}),
        ("pcxtool decode --to=p", {"png", "ppm", "pgm", "pam"}),
        ("pcxtool encode --layout ", {"auto", "mono", "16", "256", "rgb"}),
        ("pcxtool --plugin ", {"other.fll", "sub"}),
        ("pcxtool decode -o ", {"sub"}),
        ("pcxtool encode -j ", set()),
        ("pcxtool decode --f", {"--force", "--fill-missing"}),
    ]

    def setUp(self):
        self.assertTrue(os.path.exists(BASH_COMPLETION), "bash-completion (.ci/packages-tests.txt) is not installed")

    def complete(self, folder, line):
        """What the completion function offers for `line`, as bash-completion calls it at a Tab."""
        script = r'''
source "$1"
source "$2"
COMP_LINE=$3
COMP_POINT=${#COMP_LINE}
read -r -a COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
_pcxtool pcxtool "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
'''
        p = subprocess.run(["bash", "-c", script, "bash", BASH_COMPLETION, COMPLETION, line], cwd=folder,
                           capture_output=True, timeout=CHILD_SECONDS)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return set(p.stdout.decode().split())

    def test_commands_options_values_and_files_by_extension(self):
        folder = fresh_folder("completion")
        os.mkdir(os.path.join(folder, "sub"))
        for name in self.FILES:
            open(os.path.join(folder, name), "w").close()
        for line, offered in self.CASES:
            with self.subTest(line=line):
                self.assertEqual(self.complete(folder, line), offered)

    def test_offers_every_option_of_help(self):
        self.assertEqual(self.complete(fresh_folder("completion-options"), "pcxtool -"), help_options(help_text()))


if __name__ == "__main__":
    unittest.main()
