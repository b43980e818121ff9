#!/usr/bin/env python3
"""Find log calls that put text from outside the client into app.log unescaped.

    log_sites.py ROOT          scans the client's sources under ROOT
    log_sites.py --self-test   checks the scan on sources made up here

A key's title, a server's answer, a program's output or a system error can
hold a line feed or a terminal escape: written as it is, it forges a line of
the log. Every such value goes into a message through outsideText (or a
helper that calls it, such as quoted). The scan reads the message of every
AppLogger call, cuts it at its top-level "+" and accepts each piece that is
a string literal, a number (std::to_string), an escaping helper's call or an
expression that OWN names as the client's own for that file; anything else
is reported as `file:line: expression`. The connection core logs through
AppCoreLogger, which must escape the whole message; that is checked too.
Exits 1 when something is reported, also when an OWN entry matches nothing.
"""
import os
import re
import sys

SOURCE_FOLDERS = ("tovra_vpn", os.path.join("tovra_core", "src"))
# Test code, test programs and the logger itself.
SKIP_DIRS = {"test", "testing", "standins", "__pycache__"}
LOGGER_FILES = {"app_logger.cpp", "app_logger.h", "app_core_logger.cpp"}
CORE_ADAPTER = os.path.join("tovra_vpn", "core", "utils", "app_core_logger.cpp")

CALL = re.compile(r"\bAppLogger::(?:debug|info|warning|error)\s*\(")
# Calls whose result is escaped (or, for the numbers, cannot hold text).
ESCAPING = {"outsideText", "quoted", "json_fields::plainBodyText", "json_fields::maskedBodyText", "bodyForLog",
            "std::to_string"}
# Helpers that escape only because their definition, in the same file, does.
DEFINED_ESCAPING = {"quoted": "outsideText", "bodyForLog": "json_fields::plainBodyText"}

# Values that the client makes itself, per file: names of its own parts,
# counts and flags, fixed texts chosen in code, ids it generated.
OWN = {
    "tovra_vpn/main/main.cpp": {
        "name": "a variable's name from the client's own list of those it clears",
    },
    "tovra_vpn/presentation/common/styles/app_fonts.cpp": {
        "file.toStdString()": "a font file of the client's own resources",
    },
    "tovra_vpn/presentation/common/styles/myanmar_text.cpp": {
        "u_errorName(status)": "ICU's fixed name of an error code",
    },
    "tovra_vpn/presentation/common/styles/pixel_image.cpp": {
        "assetPath.toStdString()": "a picture of the client's own resources",
    },
    "tovra_vpn/bootstrap/bootstrap.cpp": {
        "std::string(what)": "the name a detached task was started under, fixed in code",
        "toString(AppConfig::environment())": "an enumeration's name",
        "toString(config.platformType())": "an enumeration's name",
    },
    "tovra_vpn/core/utils/app_core_logger.cpp": {},
    "tovra_vpn/data/datasources/local/preferences_store.cpp": {
        "why": "made above with outsideText around the file's name",
    },
    "tovra_vpn/data/datasources/local/storage_data_source_impl.cpp": {
        "warning": "the store's warnings, made with outsideText around file names",
    },
    "tovra_vpn/data/datasources/remote/api_client.cpp": {
        "currentBaseUrl()": "one of the configured API domains",
        "kind": "an HTTP error kind's name",
    },
    "tovra_vpn/data/datasources/remote/sign_in_api.cpp": {
        "unexpectedKind(response)": "one of three fixed texts",
    },
    "tovra_vpn/data/repositories/remote/traffic_mask_repository_impl.cpp": {
        "label": "the request's name, fixed in code",
    },
    "tovra_vpn/data/repositories/remote/vpn_keys_repository_impl.cpp": {
        "aside": "the store key the client chose for the unreadable list",
        "std::string(httpErrorKindName(error.kind()))": "an HTTP error kind's name",
    },
    "tovra_vpn/platform/windows/core_process.cpp": {
        "name": "the core's name, fixed in code",
        "_name": "the core's name, fixed in code",
    },
    "tovra_vpn/platform/windows/tunnel_config_files.cpp": {
        "message": "the configuration builder's warnings: fixed reasons and server tags, which are digests",
    },
    "tovra_vpn/platform/windows/vpn_service_windows.cpp": {
        "*refusal": "the folder check's reasons about the client's own runtime folder",
        "warning": "the configuration builder's warnings: fixed reasons and server tags, which are digests",
        "errorText(std::current_exception())": "the native library binding's own failure texts",
    },
    "tovra_vpn/presentation/providers/keys/deeplink_auth_notifier.cpp": {
        "kind": "a failure kind's name",
    },
    "tovra_vpn/presentation/providers/keys/user_traffic_mask_notifier.cpp": {
        "typeName(failure)": "a failure type's name",
        "key.id()": "a key id the client generated",
    },
    "tovra_vpn/presentation/providers/split_tunneling_notifier.cpp": {
        "std::string(key)": "a setting's name, fixed in code",
    },
    "tovra_vpn/routes/incoming_link_router.cpp": {
        "why->toStdString()": "fixed reasons; a host there is one of the client's own words",
    },
}


def strip_comments(text):
    """The text with comments blanked; strings, and line numbers, kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif text[i] in "\"'":
            j = skip_quoted(text, i)
            out.append(text[i:j])
            i = j
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def skip_quoted(text, i):
    """The index after the string or character literal starting at i."""
    quote, j = text[i], i + 1
    while j < len(text) and text[j] != quote:
        j += 2 if text[j] == "\\" else 1
    return j + 1


def outside_literals(text, start=0):
    """(index, character, depth) of each character of `text` from `start`
    outside literals; depth counts the brackets open around it (a closing
    bracket is outside its own)."""
    depth, i = 0, start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_quoted(text, i)
            continue
        if c in ")]}":
            depth -= 1
        yield i, c, depth
        if c in "([{":
            depth += 1
        i += 1


def split_top(text, separators):
    """Pieces of `text` between separators outside brackets and literals."""
    pieces, start = [], 0
    for i, c, depth in outside_literals(text):
        if depth == 0 and c in separators:
            pieces.append(text[start:i])
            start = i + 1
    pieces.append(text[start:])
    return [p.strip() for p in pieces]


def arguments(text, open_at):
    """The arguments of the call whose "(" is at open_at, and where it ends."""
    for i, c, depth in outside_literals(text, open_at):
        if depth == 0 and c in ")]}":
            return split_top(text[open_at + 1:i], ","), i + 1
    return [text[open_at + 1:]], len(text)


def enclosed(expr):
    """Whether expr is one pair of brackets around all of itself."""
    if not expr.startswith("("):
        return False
    for i, c, depth in outside_literals(expr):
        if depth == 0 and c == ")":
            return i == len(expr) - 1
    return False


def ternary(expr):
    """(condition, yes, no) of a top-level conditional, or None."""
    question = None
    for i, c, depth in outside_literals(expr):
        if depth != 0:
            continue
        if c == "?" and question is None:
            question = i
        elif c == ":" and question is not None and expr[i - 1] != ":" and expr[i + 1:i + 2] != ":":
            return expr[:question], expr[question + 1:i].strip(), expr[i + 1:].strip()
    return None


LITERAL = re.compile(r'^(?:(?:u8|L|u|U)?"(?:[^"\\]|\\.)*"\s*)+$|^\'(?:[^\'\\]|\\.)\'$')
WRAPPERS = re.compile(r"^(?:std::string|std::string_view|QString|QStringLiteral|QLatin1String)\s*\((.*)\)$", re.S)
CALLED = re.compile(r"^([A-Za-z_][\w:]*)\s*\(")


def unescaped(expr, own, helpers=None):
    """The pieces of a message expression that may carry outside text;
    `helpers` collects the escaping helpers it relies on."""
    helpers = set() if helpers is None else helpers
    expr = " ".join(expr.split())
    if not expr or LITERAL.match(expr):
        return []
    if enclosed(expr):
        return unescaped(expr[1:-1], own, helpers)
    pieces = split_top(expr, "+")
    if len(pieces) > 1:
        return [bad for piece in pieces for bad in unescaped(piece, own, helpers)]
    choice = ternary(expr)
    if choice:
        return unescaped(choice[1], own, helpers) + unescaped(choice[2], own, helpers)
    if expr in own:
        own[expr] = True
        return []
    wrapped = WRAPPERS.match(expr)
    if wrapped and enclosed(expr[expr.index("("):]):
        return unescaped(wrapped.group(1), own, helpers)
    if expr.endswith(".toStdString()"):
        inner = expr[: -len(".toStdString()")]
        if enclosed(inner):
            return unescaped(inner, own, helpers)
    called = CALLED.match(expr)
    if called and called.group(1) in ESCAPING and enclosed(expr[called.end() - 1:]):
        helpers.add(called.group(1))
        return []
    return [expr]


def helper_escapes(text, name, through):
    """Whether `name`, defined in this file, returns through `through`."""
    definition = re.search(r"\bstd::string\s+" + re.escape(name) + r"\s*\([^)]*\)\s*\{", text)
    if not definition:
        return False
    depth, i = 0, definition.end() - 1
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_quoted(text, i)
            continue
        depth += {"{": 1, "}": -1}.get(c, 0)
        if depth == 0:
            break
        i += 1
    return re.search(r"(?<![\w:])" + re.escape(through) + r"\s*\(", text[definition.end():i]) is not None


def scan_source(path, text, own):
    """Findings of one source: (line, expression) pairs."""
    stripped = strip_comments(text)
    findings = []
    helpers = {}
    for call in CALL.finditer(stripped):
        before = stripped[max(0, call.start() - 40):call.start()]
        if re.search(r"\bvoid\s+$", before):
            continue
        args, _ = arguments(stripped, call.end() - 1)
        line = stripped.count("\n", 0, call.start()) + 1
        used = set()
        for bad in unescaped(args[0], own, used):
            findings.append((line, bad))
        for name in used:
            helpers.setdefault(name, line)
    for name, through in DEFINED_ESCAPING.items():
        if name in helpers and not helper_escapes(stripped, name, through):
            findings.append((helpers[name], name + "(...) is not defined here through " + through))
    return findings


def check_core_adapter(text):
    """Findings of the connection core's adapter: it escapes every message."""
    stripped = strip_comments(text)
    findings = []
    for method in ("info", "warning", "error"):
        body = re.search(r"AppCoreLogger::" + method + r"\s*\([^)]*\)\s*\{(.*?)\n?\}", stripped, re.S)
        if not body or not re.search(r"AppLogger::" + method + r"\s*\(\s*outsideText\s*\(\s*message\s*\)", body.group(1)):
            findings.append((0, "AppCoreLogger::" + method + " does not escape the message with outsideText"))
    return findings


def sources(root):
    for folder in SOURCE_FOLDERS:
        for top, dirs, names in os.walk(os.path.join(root, folder)):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.join(top, name)


def scan(root):
    reported = []
    used = {path: {expr: False for expr in entries} for path, entries in OWN.items()}
    for path in sources(root):
        relative = os.path.relpath(path, root).replace(os.sep, "/")
        with open(path, encoding="utf-8") as handle:
            text = handle.read()
        if relative == CORE_ADAPTER.replace(os.sep, "/"):
            reported += [f"{relative}: {what}" for _, what in check_core_adapter(text)]
            continue
        if os.path.basename(path) in LOGGER_FILES:
            continue
        own = used.setdefault(relative, {})
        reported += [f"{relative}:{line}: {what}" for line, what in scan_source(relative, text, own)]
    for path, entries in used.items():
        reported += [f"{path}: OWN names {expr!r}, which no log call of it uses" for expr, seen in entries.items()
                     if not seen]
    return reported


SELF_TEST = [
    # (what, source, own, expected findings)
    ("a title put in as it is", 'AppLogger::warning("ключ \\"" + entry.title + "\\" НЕ добавлен", logTag);', {},
     ["entry.title"]),
    ("a title escaped", 'AppLogger::warning("ключ \\"" + outsideText(entry.title) + "\\" НЕ добавлен", logTag);', {},
     []),
    ("counts and literals", 'AppLogger::info("n=" + std::to_string(n) + " of " + std::to_string(all), kTag);', {}, []),
    ("a call over several lines",
     'AppLogger::warning("Subscription refresh failed for \\"" +\n    title + "\\": " +\n    failure->message(), kTag);',
     {}, ["title", "failure->message()"]),
    ("an exception's text", 'AppLogger::warning(std::string("x: ") + error.what(), kTag);', {}, ["error.what()"]),
    ("an escaped piece inside a conversion", 'AppLogger::info(("a " + loggable(link)).toStdString(), kTag);', {},
     ["loggable(link)"]),
    ("a conditional takes both branches",
     'AppLogger::warning("x (" + (failure ? failure->message() : std::string("null")) + ")", kTag);', {},
     ["failure->message()"]),
    ("a conditional of literals", 'AppLogger::info(std::string("a") + (ok ? "true" : "false"), kTag);', {}, []),
    ("the client's own value", 'AppLogger::info("key " + key.id(), kTag);', {"key.id()": False}, []),
    ("another file's own value", 'AppLogger::info("key " + key.id(), kTag);', {}, ["key.id()"]),
    ("a whole message from a variable", 'AppLogger::warning(text, kTag);', {}, ["text"]),
    ("a whole message escaped", 'AppLogger::debug(outsideText(text), "API");', {}, []),
    ("a call in a comment", '// AppLogger::warning("x" + title, kTag);\nint x;', {}, []),
    ("an attached error is the logger's to escape", 'AppLogger::error("failed", kTag, error.what());', {}, []),
    ("a helper defined through outsideText",
     'std::string quoted(const std::string& t) { return "\\"" + outsideText(t) + "\\""; }\n'
     'void f() { AppLogger::info("a " + quoted(k.title()), kTag); }', {}, []),
    ("a helper that does not escape",
     'std::string quoted(const std::string& t) { return "\\"" + t + "\\""; }\n'
     'void f() { AppLogger::info("a " + quoted(k.title()), kTag); }', {},
     ["quoted(...) is not defined here through outsideText"]),
]

ADAPTER_SELF_TEST = [
    ("every method escapes",
     "void AppCoreLogger::info(const std::string& message) { AppLogger::info(outsideText(message), kTag); }\n"
     "void AppCoreLogger::warning(const std::string& message) { AppLogger::warning(outsideText(message), kTag); }\n"
     "void AppCoreLogger::error(const std::string& message, std::exception_ptr error) {\n"
     "    AppLogger::error(outsideText(message), kTag, error);\n}\n", 0),
    ("one method passes the message on as it is",
     "void AppCoreLogger::info(const std::string& message) { AppLogger::info(outsideText(message), kTag); }\n"
     "void AppCoreLogger::warning(const std::string& message) { AppLogger::warning(message, kTag); }\n"
     "void AppCoreLogger::error(const std::string& message, std::exception_ptr error) {\n"
     "    AppLogger::error(outsideText(message), kTag, error);\n}\n", 1),
]


def self_test():
    failures = 0
    for what, source, own, expected in SELF_TEST:
        found = [expr for _, expr in scan_source("case.cpp", source, dict(own))]
        if found != expected:
            print(f"self-test: {what}: found {found}, expected {expected}")
            failures += 1
    for what, source, count in ADAPTER_SELF_TEST:
        found = check_core_adapter(source)
        if len(found) != count:
            print(f"self-test: {what}: found {found}, expected {count} finding(s)")
            failures += 1
    print(f"{len(SELF_TEST) + len(ADAPTER_SELF_TEST) - failures} passed, {failures} failed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2])
        return 2
    reported = scan(sys.argv[1])
    for line in reported:
        print(line)
    if reported:
        print("log_sites.py: wrap the values above in outsideText, or name them in OWN when the client made them")
    return 1 if reported else 0


if __name__ == "__main__":
    sys.exit(main())
