#!/usr/bin/env python3
"""Facing pages of a novel, as a book designer checks them.

Sets a made-up novel (chapters of prose with dialogue, scene breaks and a few
pictures) in the KDP layouts of the trims asked for (5.5 x 8.5 by default)
with the fiction and the non-fiction typography, through olvane-convert, and
reads every page's lines back with pdftotext -bbox-layout. Prints, per
typography and trim:

  spreads_<typography>_<trim>_aligned
                                 full spreads whose two last lines stand on one
                                 baseline (within 1 pt), of all full spreads
  spreads_<typography>_<trim>_with_a_picture
                                 full spreads with a picture, left out of the
                                 comparison (a picture may end a page)
  spreads_<typography>_<trim>_recto_hyphens
                                 rectos whose last line ends in a hyphen while
                                 the text goes on overleaf, of all such rectos
  spreads_<typography>_<trim>_widows / _orphans
                                 pages that open with a paragraph's last line
                                 alone, or end with its first line alone
  spreads_fiction_<trim>_pages_spaced_between_paragraphs
                                 full pages whose lines stand further apart than
                                 whole lines (the fiction typography has no
                                 space between paragraphs)

A full page is a page of running text that is neither a chapter's opening
page nor its last; a full spread is a verso and the recto beside it, both full.
With --check it exits with 1 when a goal is missed: 95 % of the spreads
aligned, no recto hyphen, no widow, no orphan, no spaced fiction page.

  pdf_spreads.py OLVANE_CONVERT RESOURCE_DIR [--trims 5.5x8.5,5x8] [--chapters N] [--keep DIR] [--check]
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


# The KDP trims the check sets: (width, height, top, bottom, inside, outside, type size).
TRIMS = {"5.5x8.5": (5.5, 8.5, 0.75, 0.75, 0.75, 0.6, 12), "5x8": (5.0, 8.0, 0.75, 0.75, 0.75, 0.5, 11)}


def layout(typography, trim):
    w, h, top, bottom, inside, outside, size = TRIMS[trim]
    s = {"trim_width": w, "trim_height": h, "margin_top": top, "margin_bottom": bottom,
         "margin_inside": inside, "margin_outside": outside, "gutter": 0.13, "font_family": "EB Garamond",
         "font_size": size, "first_line_indent": 0.2, "header_style": "italic", "header_rule": True,
         "numbering_position": "footer-center", "chapter_drop": 2.0, "recto_chapter_start": True}
    if typography == "fiction":
        s.update(line_height=1.15, paragraph_spacing=0)
    else:
        s.update(line_height=1.2, paragraph_spacing=4)
    return s


def pages_of(pdf, margin_top, margin_bottom):
    """Every page's lines (text, foot, xMin, xMax) inside the text block, top to bottom."""
    xml = subprocess.run(["pdftotext", "-bbox-layout", pdf, "-"], check=True, capture_output=True).stdout
    xml = re.sub(rb'xmlns="[^"]*"', b"", xml, count=1)
    root = ET.fromstring(xml)
    pages = []
    for page in root.iter("page"):
        # A line's box reaches its glyphs' ascent above the text block and their descent below it: half
        # the type size allows for either (the running head and the folio stand further off).
        top, bottom = margin_top * 72 - 6, float(page.get("height")) - margin_bottom * 72 + 6
        lines = []
        for line in page.iter("line"):
            y_min, y_max = float(line.get("yMin")), float(line.get("yMax"))
            if y_min >= top and y_max <= bottom:
                # The foot of a word's box is its font's descent below the baseline: the
                # line's middle word stands for the body face (a dash or a quotation mark
                # from another face would move the line's own box).
                feet = sorted(float(w.get("yMax")) for w in line.iter("word"))
                lines.append((" ".join(w.text or "" for w in line.iter("word")), feet[len(feet) // 2],
                              float(line.get("xMin")), float(line.get("xMax"))))
        lines.sort(key=lambda l: l[1])
        pages.append(lines)
    return pages


def picture_pages(pdf):
    """The indexes of the pages that hold a picture (pdfimages counts pages from 1)."""
    rows = subprocess.run(["pdfimages", "-list", pdf], check=True, capture_output=True, text=True).stdout
    return {int(r.split()[0]) - 1 for r in rows.splitlines()[2:] if r.strip()}


def paragraph_ends(pages, s):
    """Widows (a paragraph's last line alone at the top of a page) and orphans (its first line alone at the
    foot), as page numbers. A line that stops short of the measure ends its paragraph; an indented one, or
    the first after a chapter title or a scene break, starts one."""
    width = (s["trim_width"] - s["margin_inside"] - s["gutter"] - s["margin_outside"]) * 72
    indent = s["first_line_indent"] * 72
    widows, orphans = [], []
    ended = True
    for i, lines in enumerate(pages):
        left = (s["margin_inside"] + s["gutter"] if i % 2 == 0 else s["margin_outside"]) * 72
        text = [l for l in lines if not re.fullmatch(r"Chapter \d+|\* \* \*", l[0])]
        for k, (t, _, x_min, x_max) in enumerate(lines):
            if re.fullmatch(r"Chapter \d+|\* \* \*", t):
                ended = True
                continue
            starts = ended or x_min >= left + indent - 1
            ends = x_max < left + width - 1.5
            if text and (t, x_min) == (text[0][0], text[0][2]) and not starts and ends:
                widows.append(i + 1)
            if text and (t, x_min) == (text[-1][0], text[-1][2]) and starts and not ends and i + 1 < len(pages):
                orphans.append(i + 1)
            ended = ends
    return widows, orphans


def stretched_pages(pages, full, s):
    """Pages on which two lines stand further apart than whole lines: space between paragraphs."""
    pitch = s["font_size"] * s["line_height"]
    out = []
    for i, lines in enumerate(pages):
        if not full[i]:
            continue
        for a, b in zip(lines, lines[1:]):
            d = b[1] - a[1]
            if abs(d - round(d / pitch) * pitch) > 0.5:
                out.append(i + 1)
                break
    return out


def check(convert, resources, typography, trim, chapters, keep):
    s = layout(typography, trim)
    name = f"{typography}_{trim}"
    with tempfile.TemporaryDirectory() as tmp:
        job = os.path.join(tmp, "job.json")
        with open(job, "w") as f:
            json.dump({"title": "The Glass Orchard", "author": "Mira Ostrow", "layout": s,
                       "nodes": novel(chapters)}, f)
        pdf = os.path.join(keep or tmp, f"spreads-{name}.pdf")
        subprocess.run([convert, "--to", "pdf", job, "-o", pdf, "--resource-dir", resources], check=True,
                       stdout=subprocess.DEVNULL)
        pages = pages_of(pdf, s["margin_top"], s["margin_bottom"])
        pictures = picture_pages(pdf)
    openers = {i for i, p in enumerate(pages) if any(re.fullmatch(r"Chapter \d+", l[0]) for l in p)}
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
    hyphen_pages = []
    for recto in range(0, len(pages) - 1, 2):
        if full[recto]:
            rectos += 1
            if re.search(r"[-\u2010\u00ad]$", pages[recto][-1][0]):
                hyphens += 1
                hyphen_pages.append(recto + 1)
    widows, orphans = paragraph_ends(pages, s)
    # Without paragraph spacing every line of a page stands on the body's grid.
    stretched = stretched_pages(pages, full, s) if s["paragraph_spacing"] == 0 else []
    listed = lambda pages: f"; pages {', '.join(str(p) for p in pages[:12])}" if pages else ""
    share = 100.0 * aligned / spreads if spreads else 0.0
    print(f"spreads_{name}_aligned: {aligned}/{spreads} ({share:.1f} %)"
          + (f"; apart: pages {', '.join(str(p) for p in misses[:12])}" if misses else ""))
    print(f"spreads_{name}_with_a_picture (not compared): {with_pictures}")
    print(f"spreads_{name}_recto_hyphens: {hyphens}/{rectos}" + listed(hyphen_pages))
    print(f"spreads_{name}_widows: {len(widows)}" + listed(widows))
    print(f"spreads_{name}_orphans: {len(orphans)}" + listed(orphans))
    if s["paragraph_spacing"] == 0:
        print(f"spreads_{name}_pages_spaced_between_paragraphs: {len(stretched)}" + listed(stretched))
    return spreads > 0 and share >= 95.0 and hyphens == 0 and not widows and not orphans and not stretched


def main():
    args = sys.argv[1:]

    def option(name, default):
        if name not in args:
            return default
        value = args[args.index(name) + 1]
        del args[args.index(name):args.index(name) + 2]
        return value

    keep = option("--keep", None)
    trims = option("--trims", "5.5x8.5").split(",")
    chapters = int(option("--chapters", "16"))
    checking = "--check" in args
    if checking:
        args.remove("--check")
    if keep:
        os.makedirs(keep, exist_ok=True)
    convert, resources = args
    ok = [check(convert, resources, t, trim, chapters, keep) for trim in trims for t in ("fiction", "nonfiction")]
    print("spreads_goal_95_percent_no_widows_orphans_or_recto_hyphens: " + ("met" if all(ok) else "missed"))
    if checking and not all(ok):
        sys.exit(1)


if __name__ == "__main__":
    main()
