#!/usr/bin/env python3
"""References for the 1 bit x 1 plane (monochrome) files, which makeref.py leaves without one.

makeref.py stores a ref only where every peer agrees, and ImageMagick never agrees on these files:
it takes the two colours the other way round. The rule these files follow in most readers is fixed
black and white (bit 0 black, bit 1 white, the header colour map unused), and Pillow and FFmpeg both
decode that way. So for every well-formed 1 bit x 1 plane file under pcx/, this script decodes it with
Pillow and FFmpeg (and netpbm and ImageMagick for the record) and, where Pillow and FFmpeg give the
same pixels, stores that as ref/<file name>.ppm and rewrites the file's line in ref/agreement.tsv:
    agreed:<peers that gave these pixels> (mono rule; differs: <others>)  <TAB>  details
Where Pillow and FFmpeg do not both decode it identically, no ref is stored and the line is left as
makeref.py wrote it.

Run after makeref.py (which removes refs it cannot agree on, these included):
    /usr/bin/python3 makeref.py && /usr/bin/python3 make_mono_refs.py    (then manifest.py)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import makeref  # noqa: E402  (the peer runners and the pixel comparison)

PEERS = ["pillow", "imagemagick", "netpbm", "ffmpeg"]
MUST_AGREE = ("pillow", "ffmpeg")


def is_mono(path):
    head = open(path, "rb").read(128)
    return len(head) == 128 and head[0] == 0x0A and head[3] == 1 and head[65] == 1


def mono_files(root):
    rels = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, "pcx")):
        dirnames.sort()
        for fn in sorted(filenames):
            rel = os.path.relpath(os.path.join(dirpath, fn), root).replace(os.sep, "/")
            if fn.lower().endswith(".pcx") and not rel.startswith("pcx/broken/") and is_mono(os.path.join(root, rel)):
                rels.append(rel)
    return rels


def decide(root, rel):
    """Return (ref-column, details) when a ref was stored, else None."""
    path = os.path.join(root, rel)
    outs, fails = {}, {}
    for peer in PEERS:
        img, msg = makeref.run_peer(peer, path, 0)
        if img is None:
            fails[peer] = msg
        else:
            outs[peer] = img
    if any(p not in outs for p in MUST_AGREE) or outs["pillow"] != outs["ffmpeg"]:
        return None
    ref = outs["pillow"]
    agreed = [p for p in PEERS if p in outs and outs[p] == ref]
    differs = [p for p in PEERS if p in outs and outs[p] != ref]
    col = "agreed:" + ",".join(agreed) + " (mono rule"
    if differs:
        col += "; differs: " + ",".join(differs)
    if fails:
        col += "; failed: " + ",".join(fails)
    col += ")"
    details = ["pillow vs %s: %s" % (p, makeref.diff_text(ref, outs[p])) for p in differs]
    details += ["%s failed: %s" % (p, m) for p, m in fails.items()]
    with open(os.path.join(root, "ref", os.path.basename(rel) + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % ref[:2])
        f.write(ref[2])
    return col, "; ".join(details)


def main():
    root = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else HERE
    decided = {}
    for rel in mono_files(root):
        got = decide(root, rel)
        print("%s: %s" % (rel, got[0] if got else "no ref (Pillow and FFmpeg do not agree)"))
        if got:
            decided[rel] = got
    table = os.path.join(root, "ref", "agreement.tsv")
    lines = open(table).read().splitlines()
    seen = set()
    for i, line in enumerate(lines):
        rel = line.split("\t", 1)[0]
        if rel in decided:
            lines[i] = "%s\t%s\t%s" % ((rel,) + decided[rel])
            seen.add(rel)
    lines += ["%s\t%s\t%s" % ((rel,) + decided[rel]) for rel in decided if rel not in seen]
    with open(table, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
