#!/usr/bin/env python3
"""Redoes the flag sources of this folder from the circle-flags npm package.

Each country the client shows (server countries and interface languages) gets
<FileName>.svg here; the build renders them into
assets/flags_circle/<FileName>.webp. Needs npm:
    tovra_vpn/assets/flags_circle/import_flags.py
"""
import pathlib
import shutil
import subprocess
import sys
import tarfile
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
PACKAGE = "circle-flags@2.8.3"

# File name of the picture -> ISO 3166 code of the flag.
FLAGS = {
    "Russia": "ru", "Turkey": "tr", "USA": "us", "Netherlands": "nl", "Austria": "at", "France": "fr",
    "Germany": "de", "Armenia": "am", "Finland": "fi", "Sweden": "se", "India": "in", "Poland": "pl",
    "Ukraine": "ua", "Japan": "jp", "Switzerland": "ch", "Estonia": "ee", "Italy": "it", "Kazakhstan": "kz",
    "Latvia": "lv", "Argentina": "ar", "Norway": "no", "Spain": "es", "Brazil": "br", "Israel": "il",
    "Singapore": "sg", "UnitedKingdom": "gb", "Canada": "ca", "HongKong": "hk", "Bulgaria": "bg",
    "Albania": "al", "Belgium": "be", "Lithuania": "lt", "Afghanistan": "af", "Algeria": "dz", "Andorra": "ad",
    "Angola": "ao", "Australia": "au", "Azerbaijan": "az", "Bangladesh": "bd", "Belarus": "by", "Denmark": "dk",
    "Georgia": "ge", "Greece": "gr", "Kyrgyzstan": "kg", "Mexico": "mx", "Moldova": "md", "Romania": "ro",
    "Serbia": "rs", "Croatia": "hr", "SouthKorea": "kr", "Thailand": "th", "UAE": "ae", "Slovakia": "sk",
    "Slovenia": "si", "Luxembourg": "lu", "Portugal": "pt", "Ireland": "ie", "SouthAfrica": "za", "Belize": "bz",
    "Chile": "cl", "China": "cn", "Colombia": "co", "Cyprus": "cy", "Czech": "cz", "Ecuador": "ec",
    "Hungary": "hu", "Iceland": "is", "Indonesia": "id", "Liechtenstein": "li", "Malaysia": "my",
    "MaltaFix": "mt", "Monaco": "mc", "Montenegro": "me", "NewZealand": "nz", "Pakistan": "pk", "Panama": "pa",
    "Peru": "pe", "Philippines": "ph", "Qatar": "qa", "SanMarino": "sm", "Tajikistan": "tj", "Uzbekistan": "uz",
    "Vietnam": "vn", "BosniaandHerzegovina": "ba", "Egypt": "eg", "Nigeria": "ng",
    # Interface languages whose country no server list names.
    "SaudiArabia": "sa", "Iran": "ir", "Myanmar": "mm",
}


def main() -> int:
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        tgz = subprocess.run(["npm", "pack", "--silent", PACKAGE], cwd=work, check=True,
                             capture_output=True, text=True).stdout.strip().splitlines()[-1]
        with tarfile.open(work / tgz) as archive:
            archive.extractall(work / "pkg")
        root = work / "pkg" / "package"
        for old in HERE.glob("*.svg"):
            old.unlink()
        for name, code in FLAGS.items():
            shutil.copy(root / "flags" / f"{code}.svg", HERE / f"{name}.svg")
        shutil.copy(root / "LICENSE.md", HERE / "LICENSE-circle-flags.md")
    print(f"wrote {len(FLAGS)} flags")
    return 0


if __name__ == "__main__":
    sys.exit(main())
