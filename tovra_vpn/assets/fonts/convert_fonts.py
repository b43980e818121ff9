#!/usr/bin/env python3
"""Redoes the committed TTF files of this folder.

Pixelify Sans and Roboto Mono come as one WOFF2 file per subset and weight in
their fontsource npm packages; the subsets of one weight are merged into one
TTF so that one family covers Latin, Vietnamese and Cyrillic. Noto Sans
Myanmar UI is taken from Debian's fonts-noto-ui-core. Every family is renamed
to the name the client loads it by. The pixel font loses its ligatures: in
the merged file "fi", "fl", "ff", "ffi" and "ffl" drew other letters; and its
outlines are snapped to its pixel grid (see GRID).

Needs npm, python3-fonttools and python3-brotli:
    tovra_vpn/assets/fonts/convert_fonts.py
"""
import io
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

import fontTools.subset  # noqa: F401 (adds prune_lookups to the layout tables)
from fontTools.merge import Merger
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
                    snap_to_grid(merged)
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
