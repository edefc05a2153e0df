#!/usr/bin/env python3
"""Facing pages of a novel, as a book designer checks them.

Sets a made-up novel (chapters of prose with dialogue, scene breaks and a few
pictures) in the KDP 5.5 x 8.5 layout with the fiction and the non-fiction
typography, through olvane-convert, and reads every page's lines back with
pdftotext -bbox-layout. Prints, per typography:

  spreads_<typography>_aligned   full spreads whose two last lines stand on one
                                 baseline (within 1 pt), of all full spreads
  spreads_<typography>_with_a_picture
                                 full spreads with a picture, left out of the
                                 comparison (a picture may end a page)
  spreads_<typography>_recto_hyphens
                                 rectos whose last line ends in a hyphen while
                                 the text goes on overleaf, of all such rectos

A full page is a page of running text that is neither a chapter's opening
page nor its last; a full spread is a verso and the recto beside it, both full.

  spreads.py OLVANE_CONVERT RESOURCE_DIR [--keep DIR]
"""
import base64
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib
import xml.etree.ElementTree as ET

WORDS = (
    "the a and of to in was he she it that with his her had for on at as they by not but from were this which "
    "all one said would there their been when who will more an no if out so up into could them what about time "
    "than then only its some very over like after first well other down even where back through before must "
    "house harbour lantern morning evening window river garden orchard letter mother father brother sister "
    "shadow silence whisper distance together remembered afterwards nevertheless understanding extraordinary "
    "unquestionably circumstances disappointment recollection conversation responsibility neighbourhood "
    "lighthouse carefully suddenly quietly somewhere everything nothing something thought looked turned "
    "walked opened closed answered wondered listened watched waited believed travelled uncomfortable "
    "photographs particularly immediately independence melancholy astonishment"
).split()


def sentence(rng, lo=6, hi=22):
    words = [rng.choice(WORDS) for _ in range(rng.randint(lo, hi))]
    return " ".join(words).capitalize() + rng.choice([".", ".", ".", ",", "?", "!"]).replace(",", ".")


def paragraph(rng):
    if rng.random() < 0.3:  # a line of dialogue
        return "\u201c" + sentence(rng, 3, 12)[:-1] + ",\u201d she said. " + sentence(rng, 4, 14)
    return " ".join(sentence(rng) for _ in range(rng.randint(1, 7)))


def png(width, height):
    """A grey picture of the given size, as PNG bytes."""
    raw = b"".join(b"\x00" + b"\x99\x99\x99" * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def novel(chapters=16, seed=7):
    rng = random.Random(seed)
    picture = "data:image/png;base64," + base64.b64encode(png(1000, 667)).decode()
    nodes = []
    for c in range(chapters):
        blocks = []
        for p in range(rng.randint(28, 44)):
            blocks.append({"type": "paragraph", "content": [{"type": "text", "text": paragraph(rng)}]})
            if p > 0 and p % 13 == 0:
                blocks.append({"type": "horizontalRule"})
            if c % 5 == 2 and p == 9:
                blocks.append({"type": "image", "attrs": {"src": picture}})
        nodes.append({"id": f"c{c}", "type": "chapter", "title": f"Chapter {c + 1}", "zone": "body",
                      "position": c, "content": {"type": "doc", "content": blocks}})
    return nodes


def layout(typography):
    s = {"trim_width": 5.5, "trim_height": 8.5, "margin_top": 0.75, "margin_bottom": 0.75,
         "margin_inside": 0.75, "margin_outside": 0.6, "gutter": 0.13, "font_family": "EB Garamond",
         "font_size": 12, "first_line_indent": 0.2, "header_style": "italic", "header_rule": True,
         "numbering_position": "footer-center", "chapter_drop": 2.0, "recto_chapter_start": True}
    if typography == "fiction":
        s.update(line_height=1.15, paragraph_spacing=0)
    else:
        s.update(line_height=1.2, paragraph_spacing=4)
    return s


def pages_of(pdf):
    """Every page's lines (text, yMax) inside the text block, top to bottom."""
    xml = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], check=True, capture_output=True).stdout
    xml = re.sub(rb'xmlns="[^"]*"', b"", xml, count=1)
    root = ET.fromstring(xml)
    pages = []
    for page in root.iter("page"):
        # A line's box reaches its glyphs' descent below the text block: half the type size allows for it.
        top, bottom = 0.75 * 72 - 1, float(page.get("height")) - 0.75 * 72 + 6
        lines = []
        for line in page.iter("line"):
            y_min, y_max = float(line.get("yMin")), float(line.get("yMax"))
            if y_min >= top and y_max <= bottom:
                # The foot of a word's box is its font's descent below the baseline: the
                # line's middle word stands for the body face (a dash or a quotation mark
                # from another face would move the line's own box).
                feet = sorted(float(w.get("yMax")) for w in line.iter("word"))
                lines.append((" ".join(w.text or "" for w in line.iter("word")), feet[len(feet) // 2]))
        lines.sort(key=lambda l: l[1])
        pages.append(lines)
    return pages


def picture_pages(pdf):
    """The indexes of the pages that hold a picture (pdfimages counts pages from 1)."""
    rows = subprocess.run(["pdfimages", "-list", pdf], check=True, capture_output=True, text=True).stdout
    return {int(r.split()[0]) - 1 for r in rows.splitlines()[2:] if r.strip()}


def check(convert, resources, typography, keep):
    with tempfile.TemporaryDirectory() as tmp:
        job = os.path.join(tmp, "job.json")
        with open(job, "w") as f:
            json.dump({"title": "The Glass Orchard", "author": "Mira Ostrow", "layout": layout(typography),
                       "nodes": novel()}, f)
        pdf = os.path.join(keep or tmp, f"spreads-{typography}.pdf")
        subprocess.run([convert, "--to", "pdf", job, "-o", pdf, "--resource-dir", resources], check=True,
                       stdout=subprocess.DEVNULL)
        pages = pages_of(pdf)
        pictures = picture_pages(pdf)
    openers = {i for i, p in enumerate(pages) if any(re.fullmatch(r"Chapter \d+", t) for t, _ in p)}
    # Full: running text that goes on overleaf, on a page that opens no chapter.
    full = [bool(p) and i not in openers and i + 1 < len(pages) and i + 1 not in openers and bool(pages[i + 1])
            for i, p in enumerate(pages)]
    spreads = aligned = with_pictures = 0
    misses = []
    for verso in range(1, len(pages) - 1, 2):  # index 1 is page 2, the first verso
        if full[verso] and full[verso + 1] and (verso in pictures or verso + 1 in pictures):
            with_pictures += 1  # a picture may end the page: its foot is no line of text
        elif full[verso] and full[verso + 1]:
            spreads += 1
            if abs(pages[verso][-1][1] - pages[verso + 1][-1][1]) <= 1.0:
                aligned += 1
            else:
                misses.append(verso + 1)
    rectos = hyphens = 0
    for recto in range(0, len(pages) - 1, 2):
        if full[recto]:
            rectos += 1
            if re.search(r"[-\u2010\u00ad]$", pages[recto][-1][0]):
                hyphens += 1
    share = 100.0 * aligned / spreads if spreads else 0.0
    print(f"spreads_{typography}_aligned: {aligned}/{spreads} ({share:.1f} %)"
          + (f"; apart: pages {', '.join(str(p) for p in misses[:12])}" if misses else ""))
    print(f"spreads_{typography}_with_a_picture (not compared): {with_pictures}")
    print(f"spreads_{typography}_recto_hyphens: {hyphens}/{rectos}")
    return spreads > 0 and share >= 95.0 and hyphens == 0


def main():
    args = sys.argv[1:]
    keep = None
    if "--keep" in args:
        keep = args[args.index("--keep") + 1]
        del args[args.index("--keep"):args.index("--keep") + 2]
        os.makedirs(keep, exist_ok=True)
    convert, resources = args
    ok = [check(convert, resources, t, keep) for t in ("fiction", "nonfiction")]
    print("spreads_goal_95_percent_no_recto_hyphens: " + ("met" if all(ok) else "missed"))


if __name__ == "__main__":
    main()
