#!/usr/bin/env python3
"""Generates the C++ message catalogue from the per-language text files.

en.json carries every key with its kind; each other <code>.json maps the same
keys to that language's texts. A missing file or key falls back to English
with a warning (translations arrive over time and the build must stay green);
the fallbacks are listed in a generated header that the tests check. Broken
JSON, unknown keys, wrong placeholders or wrong value types are errors.

languages.json is the one list of interface languages, in the order the
language list shows them. The catalogue's classes and lookup table are made
from it; with --app-language-out the generator writes AppLanguage's values
and rows instead. A text file whose code is not in the list is an error.
"""

import argparse
import json
import keyword
import re
import sys
from pathlib import Path

LANGUAGE_CODE = re.compile(r"^[a-z]{2,3}$")
DIRECTIONS = {"ltr": "leftToRight", "rtl": "rightToLeft"}
PARAM_TYPES = {"String": "const QString &", "int": "qint64 "}
PLACEHOLDER = re.compile(r"\{(\d+)\}")
IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9]*$")
# Keys that would clash with the static members of the catalogue class.
RESERVED = {"of", "supportedLocales", "localeName"}
CPP_KEYWORDS = {
    "alignas", "alignof", "and", "asm", "auto", "bool", "break", "case", "catch", "char",
    "class", "const", "continue", "default", "delete", "do", "double", "else", "enum",
    "explicit", "export", "extern", "false", "float", "for", "friend", "goto", "if",
    "inline", "int", "long", "mutable", "namespace", "new", "not", "operator", "or",
    "private", "protected", "public", "register", "return", "short", "signed", "sizeof",
    "static", "struct", "switch", "template", "this", "throw", "true", "try", "typedef",
    "typename", "union", "unsigned", "using", "virtual", "void", "volatile", "while",
}


class TextError(Exception):
    pass


def warn(message):
    print(f"warning: l10n: {message}", file=sys.stderr)


def load_json(path, top=dict):
    def no_duplicates(pairs):
        seen = {}
        for key, value in pairs:
            if key in seen:
                raise TextError(f"{path.name}: key {key!r} appears twice")
            seen[key] = value
        return seen

    try:
        raw = path.read_bytes()
        if raw.startswith(b"\xef\xbb\xbf"):
            raise TextError(f"{path.name}: starts with a byte order mark")
        data = json.loads(raw.decode("utf-8"), object_pairs_hook=no_duplicates)
    except (UnicodeDecodeError, json.JSONDecodeError) as e:
        raise TextError(f"{path.name}: not valid UTF-8 JSON: {e}") from e
    if not isinstance(data, top):
        raise TextError(f"{path.name}: must hold one JSON {'object' if top is dict else 'list'}")
    return data


CONTROL = re.compile(r"[\x00-\x09\x0b-\x1f\x7f]")


def check_text(where, text):
    if CONTROL.search(text):
        raise TextError(f"{where}: control characters other than a line break")


def placeholders(text):
    return sorted(int(n) for n in PLACEHOLDER.findall(text))


class Entry:
    def __init__(self, key, kind, params, text):
        self.key, self.kind, self.params, self.text = key, kind, params, text


def read_catalogue(path):
    entries = []
    for key, spec in load_json(path).items():
        where = f"{path.name}: {key}"
        if not IDENTIFIER.match(key) or key in CPP_KEYWORDS or key in RESERVED \
                or keyword.iskeyword(key):
            raise TextError(f"{where}: not usable as an accessor name")
        if not isinstance(spec, dict) or not isinstance(spec.get("text"), str):
            raise TextError(f"{where}: needs an object with a text")
        kind = spec.get("kind")
        text = spec["text"]
        if kind == "fixed":
            if set(spec) != {"kind", "text"}:
                raise TextError(f"{where}: a fixed text has only kind and text")
            params = []
        elif kind == "method":
            params = spec.get("params")
            if set(spec) != {"kind", "params", "text"} or not isinstance(params, list) \
                    or not 1 <= len(params) <= 2 or any(p not in PARAM_TYPES for p in params):
                raise TextError(f"{where}: a method has one or two params, each String or int")
        else:
            raise TextError(f"{where}: kind must be fixed or method")
        if not text:
            raise TextError(f"{where}: the English text is empty")
        check_text(where, text)
        if sorted(set(placeholders(text))) != list(range(1, len(params) + 1)):
            raise TextError(f"{where}: placeholders {placeholders(text)} do not match "
                            f"{len(params)} parameter(s)")
        entries.append(Entry(key, kind, params, text))
    return entries


def read_language(path, entries, code):
    """Returns key -> text for the language and the keys that fell back to English."""
    english = {e.key: e.text for e in entries}
    if not path.exists():
        warn(f"{code}.json is missing; every {code} text falls back to English")
        return dict(english), list(english)
    data = load_json(path)
    unknown = [k for k in data if k not in english]
    if unknown:
        raise TextError(f"{path.name}: unknown keys {unknown}")
    texts, fallbacks = {}, []
    for key, en_text in english.items():
        value = data.get(key)
        if value is None or value == "":
            fallbacks.append(key)
            texts[key] = en_text
            continue
        if not isinstance(value, str):
            raise TextError(f"{path.name}: {key}: the text must be a JSON string")
        check_text(f"{path.name}: {key}", value)
        if placeholders(value) != placeholders(en_text):
            raise TextError(f"{path.name}: {key}: placeholders {placeholders(value)} differ "
                            f"from English {placeholders(en_text)}")
        texts[key] = value
    if fallbacks:
        warn(f"{code}.json lacks {len(fallbacks)} text(s), English used: "
             + ", ".join(fallbacks[:8]) + (" ..." if len(fallbacks) > 8 else ""))
    present = [k for k in data if k in english]
    if not fallbacks and present != list(english):
        warn(f"{code}.json keeps its keys in another order than en.json")
    return texts, fallbacks


def cpp_literal(text):
    out = []
    for ch in text:
        cp = ord(ch)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif 0x20 <= cp < 0x7F:
            out.append(ch)
        elif cp <= 0xFFFF:
            out.append(f"\\u{cp:04X}")
        else:
            out.append(f"\\U{cp:08X}")
    return '"' + "".join(out) + '"'


def qstring(text):
    return f"QStringLiteral({cpp_literal(text)})"


def signature(entry, with_names):
    args = []
    for i, p in enumerate(entry.params, 1):
        args.append(PARAM_TYPES[p] + f"arg{i}" if with_names else PARAM_TYPES[p].rstrip())
    return f"{entry.key}({', '.join(args)}) const"


def method_body(entry, text):
    parts = []
    pos = 0
    for m in PLACEHOLDER.finditer(text):
        if m.start() > pos:
            parts.append(qstring(text[pos:m.start()]))
        arg = f"arg{m.group(1)}"
        parts.append(arg if entry.params[int(m.group(1)) - 1] == "String"
                     else f"QString::number({arg})")
        pos = m.end()
    if pos < len(text):
        parts.append(qstring(text[pos:]))
    return " + ".join(parts)


def class_name(code):
    return "AppLocalizations" + code.capitalize()


def write_if_changed(path, content):
    # An output that keeps its bytes keeps its time stamp, so nothing that
    # includes it is compiled again.
    data = content.encode("utf-8")
    try:
        if path.read_bytes() == data:
            return
    except FileNotFoundError:
        pass
    path.write_bytes(data)


HEADER_NOTE = "// Generated from tovra_vpn/l10n/texts by generate_localizations.py; do not edit.\n"


def generate_language(out, code, entries, texts):
    name = class_name(code)
    decls = "\n".join(f"  QString {signature(e, False)} override;" for e in entries)
    header = f"""{HEADER_NOTE}#pragma once

#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra {{

class {name} final : public AppLocalizations {{
public:
  QString localeName() const override;
{decls}
}};

}}  // namespace tovra
"""
    defs = []
    for e in entries:
        text = texts[e.key]
        body = qstring(text) if e.kind == "fixed" else method_body(e, text)
        defs.append(f"QString {name}::{signature(e, True)} {{ return {body}; }}")
    source = f"""{HEADER_NOTE}#include "tovra_vpn/l10n/gen/app_localizations_{code}.h"

namespace tovra {{

QString {name}::localeName() const {{ return QStringLiteral("{code}"); }}

{chr(10).join(defs)}

}}  // namespace tovra
"""
    write_if_changed(out / f"app_localizations_{code}.h", header)
    write_if_changed(out / f"app_localizations_{code}.cpp", source)


def generate_base(out, template, entries):
    decls = []
    for e in entries:
        decls.append(f"  virtual QString {signature(e, False)} = 0;")
    marker = "  // @ACCESSORS@\n"
    if marker not in template:
        raise TextError("the header template lacks its accessor marker")
    write_if_changed(out / "app_localizations.h",
                     HEADER_NOTE + template.replace(marker, "\n".join(decls) + "\n"))


def generate_index(out, entries, fallbacks):
    fixed = [e for e in entries if e.kind == "fixed"]
    methods = [e for e in entries if e.kind == "method"]

    def sample_call(e):
        args = []
        for i, p in enumerate(e.params, 1):
            args.append(f"QString::fromUtf8(arg{i})" if p == "String" else f"intArg{i}")
        return f"l.{e.key}({', '.join(args)})"

    fixed_rows = "\n".join(f'    {{"{e.key}", &AppLocalizations::{e.key}}},' for e in fixed)
    method_rows = "\n".join(
        f'    {{"{e.key}", {len(e.params)}, {"true" if "int" in e.params else "false"}, '
        f"[](const AppLocalizations &l, [[maybe_unused]] const char *arg1, "
        f"[[maybe_unused]] const char *arg2, [[maybe_unused]] qint64 intArg1, "
        f"[[maybe_unused]] qint64 intArg2) {{ return {sample_call(e)}; }}}},"
        for e in methods)
    fallback_rows = "\n".join(f'    {{"{code}", "{key}"}},' for code, key in fallbacks)
    content = f"""{HEADER_NOTE}// Every key of the catalogue with a uniform way to call it, and the texts that
// fell back to English at build time. For tests and tools, not for screens.
#pragma once

#include <array>

#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra::l10n_index {{

struct FixedKey {{
  const char *key;
  QString (AppLocalizations::*text)() const;
}};

// String arguments are passed as given; int arguments as the numbers.
struct MethodKey {{
  const char *key;
  int paramCount;
  bool takesInt;
  QString (*call)(const AppLocalizations &, const char *arg1, const char *arg2, qint64 intArg1,
                  qint64 intArg2);
}};

struct Fallback {{
  const char *code;
  const char *key;
}};

inline const std::array<FixedKey, {len(fixed)}> kFixedKeys{{{{
{fixed_rows}
}}}};

inline const std::array<MethodKey, {len(methods)}> kMethodKeys{{{{
{method_rows}
}}}};

inline const std::array<Fallback, {len(fallbacks)}> kFallbacks{{{{
{fallback_rows}
}}}};

// All keys in catalogue order.
inline const std::array<const char *, {len(entries)}> kAllKeys{{{{
{chr(10).join(f'    "{e.key}",' for e in entries)}
}}}};

}}  // namespace tovra::l10n_index
"""
    write_if_changed(out / "app_localizations_index.h", content)


def read_languages(path):
    """The language rows of languages.json, checked, in their order."""
    data = load_json(path, list)
    if not data:
        raise TextError(f"{path.name}: expected a non-empty list of languages")
    fields = {"code": str, "nativeName": str, "flag": str, "textDirection": str, "flagFillsCircle": bool}
    seen = set()
    for i, row in enumerate(data):
        where = f"{path.name}: language {i}"
        if not isinstance(row, dict) or set(row) != set(fields):
            raise TextError(f"{where}: expected exactly the fields {sorted(fields)}")
        for name, kind in fields.items():
            if not isinstance(row[name], kind) or (kind is str and not row[name]):
                raise TextError(f"{where}: {name} must be {'a non-empty string' if kind is str else 'true or false'}")
        code = row["code"]
        if not LANGUAGE_CODE.match(code):
            raise TextError(f"{where}: {code!r} is not a lower-case language code")
        if not IDENTIFIER.match(code) or code in CPP_KEYWORDS:
            raise TextError(f"{where}: {code!r} cannot name a C++ value")
        if code in seen:
            raise TextError(f"{where}: {code} is listed twice")
        if row["textDirection"] not in DIRECTIONS:
            raise TextError(f"{where}: textDirection must be one of {sorted(DIRECTIONS)}")
        seen.add(code)
    if "en" not in seen:
        raise TextError(f"{path.name}: English (en), the fallback, is not listed")
    return data


def utf8_literal(text):
    """A narrow literal whose bytes are UTF-8 whatever the compiler's own charset."""
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '\\"':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def generate_lookup_table(out, codes):
    includes = "\n".join(f'#include "tovra_vpn/l10n/gen/app_localizations_{c}.h"' for c in codes)
    rows = "\n".join(f"    {{u\"{c}\", &make<{class_name(c)}>}}," for c in codes)
    content = f"""{HEADER_NOTE}// The catalogue of each language by its code, in lookup order.
#pragma once

#include <array>
#include <memory>

{includes}

namespace tovra::l10n_table {{

using Factory = std::unique_ptr<AppLocalizations> (*)();

template <typename T>
std::unique_ptr<AppLocalizations> make() {{
  return std::make_unique<T>();
}}

struct Language {{
  const char16_t *code;
  Factory make;
}};

inline constexpr std::array<Language, {len(codes)}> kLanguages{{{{
{rows}
}}}};

}}  // namespace tovra::l10n_table
"""
    write_if_changed(out / "app_localizations_table.h", content)


LANGUAGE_NOTE = "// Generated from tovra_vpn/l10n/languages.json by generate_localizations.py; do not edit.\n"


def generate_app_language(out, languages):
    values = ", ".join(row["code"] for row in languages)
    header = f"""{LANGUAGE_NOTE}#pragma once

namespace tovra {{

// The interface languages, in the order the language list shows them.
struct AppLanguageValues {{
    enum Value {{ {values} }};
    static constexpr int kCount = {len(languages)};
}};

}}  // namespace tovra
"""
    rows = "\n".join(
        f'    {{{utf8_literal(row["code"])}, {utf8_literal(row["nativeName"])}, {utf8_literal(row["flag"])}, '
        f'TextDirection::{DIRECTIONS[row["textDirection"]]}, {"true" if row["flagFillsCircle"] else "false"}}},'
        for row in languages)
    table = f"""{LANGUAGE_NOTE}#pragma once

#include "tovra_vpn/domain/entities/text_direction.h"

#include <array>
#include <string_view>

namespace tovra::app_language_rows {{

struct Row {{
    std::string_view code;
    std::string_view nativeName;
    std::string_view flag;
    TextDirection direction;
    bool fillsCircle;
}};

// In the order of AppLanguage::Value.
inline constexpr std::array<Row, {len(languages)}> kRows{{{{
{rows}
}}}};

}}  // namespace tovra::app_language_rows
"""
    out.mkdir(parents=True, exist_ok=True)
    write_if_changed(out / "app_language_values.h", header)
    write_if_changed(out / "app_language_rows.h", table)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--languages", required=True, type=Path)
    parser.add_argument("--app-language-out", type=Path)
    parser.add_argument("--texts", type=Path)
    parser.add_argument("--template", type=Path)
    parser.add_argument("--out", type=Path)
    parser.add_argument("--email-hint")
    args = parser.parse_args()
    try:
        languages = read_languages(args.languages)
        if args.app_language_out is not None:
            generate_app_language(args.app_language_out, languages)
            return 0
        if None in (args.texts, args.template, args.out, args.email_hint):
            parser.error("--texts, --template, --out and --email-hint are needed for the catalogue")
        codes = sorted(row["code"] for row in languages)
        entries = read_catalogue(args.texts / "en.json")
        email = next((e for e in entries if e.key == "emailHint"), None)
        for path in sorted(args.texts.glob("*.json")):
            if path.stem not in codes:
                raise TextError(f"{path.name}: not one of the language codes {codes}")
        args.out.mkdir(parents=True, exist_ok=True)
        generate_base(args.out, args.template.read_text(encoding="utf-8"), entries)
        all_fallbacks = []
        for code in codes:
            if code == "en":
                texts, fallbacks = {e.key: e.text for e in entries}, []
            else:
                texts, fallbacks = read_language(args.texts / f"{code}.json", entries, code)
            if email is not None:
                # The sample address is a build setting, the same in every language.
                texts["emailHint"] = args.email_hint
            all_fallbacks += [(code, k) for k in fallbacks if k != "emailHint"]
            generate_language(args.out, code, entries, texts)
        generate_index(args.out, entries, all_fallbacks)
        generate_lookup_table(args.out, codes)
    except TextError as e:
        print(f"error: l10n: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
