#!/usr/bin/env python3
"""Redoes the committed TTF files of this folder.

Pixelify Sans and Roboto Mono come as one WOFF2 file per subset and weight in
their fontsource npm packages; the subsets of one weight are merged into one
TTF so that one family covers Latin, Vietnamese and Cyrillic. Noto Sans
Myanmar UI is taken from Debian's fonts-noto-ui-core. Every family is renamed
to the name the client loads it by. The pixel font loses its ligatures: in
the merged file "fi", "fl", "ff", "ffi" and "ffl" drew other letters; and its
outlines are snapped to its pixel grid (see GRID).

Eleven of the pixel font's glyphs differ from Pixelify Sans, in both
weights (see REDRAWN): 0 2 3 5 6 9 B C S c f. On its 5 by 7 grid its 0 was
its O, its C its O but for one square, its f its F but for one, its c two
squares from its e and its a, and its 2, 3, 6, 9, B and S each two squares
from its 8; at 12 to 16 px some squares are one pixel and others two, and
such shapes read as each other ("127.0.0.1" read "187.0.0.1", "2C" read
"20"). Its 5, with the round top of an S, read as one ("5B" as "SB"). Each
is drawn as the usual pixel shape of its character: a 0 with a slash, a 2
with its diagonal and a foot across, a 3 with a short middle, a 5 with a
flat top, a 6 and a 9 with a hooked stroke, a B with a flat side, an open C
and c, an S whose ends are not turned in, an f with a hook over its stem.
Any two of 0-9, A-F, a-f, O, I, l, S and Z now differ in three squares at
least. The copy of a letter in the Latin Extended subset (the base of its
accented forms) and its Cyrillic twin are drawn as the letter is. Advance
widths and the font's metrics are Pixelify Sans's own, but for a redrawn
glyph whose ink ends in another column than Pixelify Sans's: its advance,
and that of each accented form built on it, moves by as many squares, so
that its ink keeps the space after it that its neighbours keep (the open C
and c, four columns wide where Pixelify Sans's were five, left a blank
column after them: "c onnec ted").

Needs npm, python3-fonttools and python3-brotli:
    tovra_vpn/assets/fonts/convert_fonts.py
"""
import copy
import io
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

import fontTools.subset  # noqa: F401 (adds prune_lookups to the layout tables)
from fontTools.merge import Merger
from fontTools.pens.pointInsidePen import PointInsidePen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

HERE = pathlib.Path(__file__).resolve().parent

PACKAGES = {
    "@fontsource/pixelify-sans@5.3.0": ("pixelify-sans", "tovra", ["latin", "latin-ext", "cyrillic"], [400, 500]),
    "@fontsource/roboto-mono@5.3.0": (
        "roboto-mono", "robotoMono",
        ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "vietnamese"], [400, 500]),
}
NOTO_DIR = pathlib.Path("/usr/share/fonts/truetype/noto")
NOTO = {400: "NotoSansMyanmarUI-Regular.ttf", 700: "NotoSansMyanmarUI-Bold.ttf"}
STYLE = {400: "Regular", 500: "Medium", 700: "Bold"}
# Families whose ligature features are dropped, and which features.
NO_LIGATURES = {"tovra"}
LIGATURE_FEATURES = {"liga", "clig", "dlig"}
# The pixel font is drawn on a grid of 91 units (11 pixels to the em) from
# x 60 and y -12, but its squares overlap their neighbours by 10 units (20 in
# the medium weight). Drawn without smoothing, those overlaps decide the
# pixel at many sizes and a "3" read as an "8"; snapped to the grid, every
# square of the design is at least one screen pixel at 11 px and above.
GRID_FAMILIES = {"tovra"}
GRID = 91
GRID_ORIGIN = (60, -12)
# How far a square of the design reaches into its right and upper
# neighbours, per weight, as Pixelify Sans's own squares do; the snap takes
# it back to the grid.
GRID_OVERLAP = {400: 10, 500: 20}
# Glyphs of the pixel font drawn anew on its grid, from the top row down
# ("#" a square, the last row on the baseline), each with the glyphs that
# draw the same letter.
REDRAWN = {
    ("zero",): (".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."),
    ("two",): (".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"),
    ("three",): (".###.", "#...#", "....#", "..##.", "....#", "#...#", ".###."),
    ("five",): ("#####", "#....", "####.", "....#", "....#", "#...#", ".###."),
    ("six",): ("..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."),
    ("nine",): (".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."),
    ("B", "uni0412"): ("####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."),
    ("C", "C.1", "uni0421"): (".###.", "#....", "#....", "#....", "#....", "#....", ".###."),
    ("S", "S.1"): (".####", "#....", "#....", ".###.", "....#", "....#", "####."),
    ("c", "c.1", "uni0441"): (".###.", "#....", "#....", "#....", ".###."),
    ("f",): ("..##.", ".#..#", ".#...", "###..", ".#...", ".#...", ".#..."),
}


def rename(font: TTFont, family: str, weight: int) -> None:
    style = STYLE[weight]
    name = font["name"]
    # Drop typographic names so that Qt sees only the new family.
    name.names = [rec for rec in name.names if rec.nameID not in (16, 17, 21, 22)]
    for rec in list(name.names):
        if rec.nameID == 1:
            rec.string = family if weight in (400, 700) else f"{family} {style}"
        elif rec.nameID == 2:
            rec.string = "Bold" if weight == 700 else "Regular"
        elif rec.nameID == 4:
            rec.string = f"{family} {style}"
        elif rec.nameID == 6:
            rec.string = f"{family}-{style}"
    if weight not in (400, 700):
        name.setName(family, 16, 3, 1, 0x409)
        name.setName(style, 17, 3, 1, 0x409)
    font["OS/2"].usWeightClass = weight


def drop_ligatures(font: TTFont) -> None:
    """Removes the ligature features and the lookups only they used."""
    if "GSUB" not in font or not font["GSUB"].table.FeatureList:
        return
    table = font["GSUB"].table
    records = table.FeatureList.FeatureRecord
    keep = [i for i, record in enumerate(records) if record.FeatureTag not in LIGATURE_FEATURES]
    remap = {old: new for new, old in enumerate(keep)}
    table.FeatureList.FeatureRecord = [records[i] for i in keep]
    table.FeatureList.FeatureCount = len(keep)
    for script in table.ScriptList.ScriptRecord if table.ScriptList else []:
        languages = [script.Script.DefaultLangSys] + [record.LangSys for record in script.Script.LangSysRecord]
        for language in languages:
            if language is None:
                continue
            language.FeatureIndex = [remap[i] for i in language.FeatureIndex if i in remap]
            language.FeatureCount = len(language.FeatureIndex)
            if language.ReqFeatureIndex != 0xFFFF:
                language.ReqFeatureIndex = remap.get(language.ReqFeatureIndex, 0xFFFF)
    font["GSUB"].prune_lookups()


def squares(rows: tuple[str, ...]) -> set[tuple[int, int]]:
    """The squares of a picture as (column, row), row 0 on the baseline."""
    return {(x, len(rows) - 1 - y) for y, row in enumerate(rows) for x, square in enumerate(row) if square == "#"}


def outline(cells: set[tuple[int, int]]) -> list[list[tuple[int, int]]]:
    """The contours around a set of grid squares, in grid steps, clockwise
    (filled on the right): edges two squares share cancel, and at a corner
    two squares meet at, each keeps its own contour."""
    edges = {}
    for x, y in cells:
        for start, end in (((x, y), (x, y + 1)), ((x, y + 1), (x + 1, y + 1)),
                           ((x + 1, y + 1), (x + 1, y)), ((x + 1, y), (x, y))):
            if edges.pop((end, start), None) is None:
                edges[(start, end)] = True
    outgoing = {}
    for start, end in edges:
        outgoing.setdefault(start, []).append(end)
    contours = []
    while outgoing:
        start = min(outgoing)
        contour, previous, point = [start], None, start
        while True:
            ends = outgoing[point]
            if previous is not None and len(ends) > 1:
                # The sharpest right turn keeps to the square just gone round.
                dx, dy = point[0] - previous[0], point[1] - previous[1]
                ends.sort(key=lambda e: (e[0] - point[0], e[1] - point[1]) != (dy, -dx))
            end = ends.pop(0)
            if not ends:
                del outgoing[point]
            previous, point = point, end
            if point == start:
                break
            contour.append(point)
        # Corners only.
        n = len(contour)
        contours.append([p for i, p in enumerate(contour)
                         if (contour[i - 1][0] == p[0]) != (p[0] == contour[(i + 1) % n][0])])
    return contours


def ink_edges(glyph, glyf) -> tuple[int, int]:
    """Where a glyph's ink starts and ends across, on the grid."""
    glyph.recalcBounds(glyf)
    ox = GRID_ORIGIN[0]
    return tuple(ox + GRID * round((edge - ox) / GRID) for edge in (glyph.xMin, glyph.xMax))


def base_glyph(glyf, name: str) -> str:
    """The simple glyph a composite is built on (its first component's)."""
    while glyf[name].isComposite():
        name = glyf[name].components[0].glyphName
    return name


def redraw(font: TTFont, weight: int) -> None:
    """Draws the glyphs of REDRAWN as their squares, in place of Pixelify Sans's."""
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    ox, oy = GRID_ORIGIN
    overlap = GRID_OVERLAP[weight]
    # How far each redrawn glyph's ink now ends from where it ended.
    moved = {}
    for names, rows in REDRAWN.items():
        first = glyf[names[0]]
        for name in names:
            glyph = glyf[name]
            if glyph.isComposite() or glyph.getCoordinates(glyf)[0] != first.getCoordinates(glyf)[0]:
                raise SystemExit(f"{name} is not drawn as {names[0]} in this version of the font")
        pen = TTGlyphPen(None)
        for contour in outline(squares(rows)):
            points = []
            for i, (x, y) in enumerate(contour):
                # Going clockwise, a right edge runs down and a top edge
                # runs right: their vertices move out by the overlap.
                before, after = contour[i - 1], contour[(i + 1) % len(contour)]
                vertical = before if before[0] == x else after
                horizontal = after if vertical is before else before
                down = (vertical is before and vertical[1] > y) or (vertical is after and after[1] < y)
                right = (horizontal is before and horizontal[0] < x) or (horizontal is after and after[0] > x)
                points.append((ox + GRID * x + (overlap if down else 0), oy + GRID * y + (overlap if right else 0)))
            pen.moveTo(points[0])
            for point in points[1:]:
                pen.lineTo(point)
            pen.closePath()
        drawn = pen.glyph()
        (old_left, old_right), (left, right) = ink_edges(first, glyf), ink_edges(drawn, glyf)
        if left != old_left:
            raise SystemExit(f"{names[0]} is drawn from another column than in this version of the font")
        for name in names:
            glyf[name] = copy.deepcopy(drawn)
            moved[name] = right - old_right
    # The advance keeps the room after the ink, in the glyph and in every
    # accented form built on it, each as wide as its base.
    advances = {name: hmtx[name][0] for name in glyf.keys()}
    for name in glyf.keys():
        base = base_glyph(glyf, name)
        if not moved.get(base):
            continue
        if advances[name] != advances[base]:
            raise SystemExit(f"{name} is not as wide as {base} in this version of the font")
        hmtx[name] = (advances[name] + moved[base], hmtx[name][1])


def check_redrawn(font: TTFont) -> None:
    """Fails unless each glyph of REDRAWN covers exactly its squares."""
    glyphs = font.getGlyphSet()
    ox, oy = GRID_ORIGIN
    for names, rows in REDRAWN.items():
        want = squares(rows)
        for name in names:
            got = set()
            for x in range(-1, 8):
                for y in range(-4, 10):
                    pen = PointInsidePen(glyphs, (ox + GRID * x + GRID / 2, oy + GRID * y + GRID / 2))
                    glyphs[name].draw(pen)
                    if pen.getResult():
                        got.add((x, y))
            if got != want:
                raise SystemExit(f"{name} does not cover its squares")


def snap_to_grid(font: TTFont) -> None:
    """Moves every point of the outlines, and every component offset, to the grid."""
    glyf = font["glyf"]
    hmtx = font["hmtx"]
    ox, oy = GRID_ORIGIN

    def snap(value: float, origin: int) -> int:
        return origin + GRID * round((value - origin) / GRID)

    for name in glyf.keys():
        glyph = glyf[name]
        if glyph.isComposite():
            for component in glyph.components:
                component.x = GRID * round(component.x / GRID)
                component.y = GRID * round(component.y / GRID)
        elif glyph.numberOfContours > 0:
            glyph.coordinates = type(glyph.coordinates)(
                [(snap(x, ox), snap(y, oy)) for x, y in glyph.coordinates])
    for name in glyf.keys():
        glyph = glyf[name]
        glyph.recalcBounds(glyf)
        advance, _ = hmtx[name]
        hmtx[name] = (advance, getattr(glyph, "xMin", 0))


def unpack(package: str, work: pathlib.Path) -> pathlib.Path:
    tgz = subprocess.run(["npm", "pack", "--silent", package], cwd=work, check=True,
                         capture_output=True, text=True).stdout.strip().splitlines()[-1]
    with tarfile.open(work / tgz) as archive:
        archive.extractall(work / tgz.removesuffix(".tgz"))
    return work / tgz.removesuffix(".tgz") / "package"


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        for package, (stem, family, subsets, weights) in PACKAGES.items():
            root = unpack(package, work)
            for weight in weights:
                parts = []
                for subset in subsets:
                    woff2 = root / "files" / f"{stem}-{subset}-{weight}-normal.woff2"
                    font = TTFont(woff2)
                    font.flavor = None
                    ttf = work / f"{stem}-{subset}-{weight}.ttf"
                    font.save(ttf)
                    parts.append(str(ttf))
                merged = Merger().merge(parts)
                rename(merged, family, weight)
                if family in NO_LIGATURES:
                    drop_ligatures(merged)
                if family in GRID_FAMILIES:
                    redraw(merged, weight)
                    snap_to_grid(merged)
                    check_redrawn(merged)
                out = HERE / f"{family}-{STYLE[weight]}.ttf"
                merged.save(out)
                print("wrote", out.name)
            shutil.copy(root / "LICENSE", HERE / f"LICENSE-{family}.txt")
    for weight, file in NOTO.items():
        font = TTFont(NOTO_DIR / file)
        rename(font, "NotoSansMyanmarUI", weight)
        out = HERE / f"NotoSansMyanmarUI-{STYLE[weight]}.ttf"
        font.save(out)
        print("wrote", out.name)
    shutil.copy("/usr/share/doc/fonts-noto-ui-core/copyright", HERE / "LICENSE-NotoSansMyanmarUI.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
