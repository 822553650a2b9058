#!/usr/bin/env python3
"""Writes the seed inputs of the fuzzers into fuzz/corpus/<harness>/, one file per seed.

The seeds are typical inputs in each harness's own input format; rerun after changing a format.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
EXE = "C:\\Orvane\\Core\\bin\\vexa.exe"


def utf16(text):
    return text.encode("utf-16-le")


def options(*args, log=False):
    """Arguments joined by zero units, the program path first; odd length switches the log on."""
    data = b"\0\0".join(utf16(a) for a in (EXE,) + args)
    return data + b"\x01" if log else data


HEADER = [
    "# This is an exclusion list of process names/tokens that is used",
    "# by vexa. It will search the command lines of processes run from",
    "# the <installDir> for these strings. If the command line contains",
    "# one of these values then it it will NOT be killed.",
    "",
]
BUILT_IN = ["vexa.exe", "fixwatch", "siteconfigtool", "tallyclerk", "python", "MsiExec", "Setup.exe"]
DEFAULT_FILE = "".join(line + "\r\n" for line in HEADER + BUILT_IN)


def exclude(body, bom=None, chunk=0, log=False):
    """Control byte (bit 0 BOM, bit 1 UTF-16LE BOM, bits 2-4 read cap, bit 5 log), then the body."""
    control = (1 if bom else 0) | (2 if bom == "utf-16" else 0) | (chunk << 2) | (0x20 if log else 0)
    if isinstance(body, str):
        body = body.encode("utf-16-le" if bom == "utf-16" else "utf-8" if bom else "latin-1")
    return bytes([control]) + body


def tokens(*pieces):
    """Name, executable path, command line, then extra exclusion entries, joined by zero units."""
    return b"\0\0".join(utf16(p) for p in pieces)


WORKED = '"D:\\Apps\\Site\\bin\\python.exe" -m site_tool.run --conf=D:\\Apps\\Site\\etc\\a|b.cfg'

SEEDS = {
    "fuzz_options": {
        "list": options("-l"),
        "product_autokill": options("-p", "OVNCORE", "-ak"),
        "product_autokill_log": options("-p", "OVNCORE", "-ak", log=True),
        "dir_names": options("-d", "C:\\Orvane\\Core", "-f", "rmid", "javaw"),
        "names_then_dir": options("-f", "rmid", "javaw", "-d", "C:\\Orvane\\Core"),
        "pids": options("-P", "1234", "5678"),
        "pids_mixed": options("-P", "abc", "12x", "99999999999", "7", "+8", " 9"),
        "pids_bounds": options("-P", "2147483647", "2147483648", " -2147483648", " -2147483649",
                               "4294967295"),
        "help_invalid": options("-h", log=True),
        "several_invalid": options("-L", "--l", "-x", "-ak"),
        "dir_missing_value": options("-l", "-d"),
        "dir_then_flag": options("-d", "-l"),
        "dir_beats_bad_product": options("-p", "BOGUS", "-d", "C:\\X", "-ak"),
        "product_lower_case": options("-p", "ovncore", "-l", log=True),
        "bare_words": options("-f", "a", "f", "b"),
        "bare_list": options("l"),
        "empty_argument": options("", "-P", "", "-42"),
        "names_missing": options("-f", "-P", "1"),
        "stop_values": options("--stop", "--timeout", "60", "--grace", "0", "--kill-holders"),
        "stop_beside_autokill": options("--stop", "--dry-run", "--json", "ak", log=True),
        "restore_beside_names": options("-f", "worker", "--restore"),
        "given_twice": options("--stop", "--timeout", "5", "--timeout", "9"),
        "version_with_json": options("--json", "--version"),
    },
    "fuzz_exclude": {
        "default": exclude(DEFAULT_FILE),
        "default_log": exclude(DEFAULT_FILE, log=True),
        "default_short_reads": exclude(DEFAULT_FILE, chunk=3),
        "default_utf8_bom": exclude(DEFAULT_FILE, bom="utf-8"),
        "default_utf16_bom": exclude(DEFAULT_FILE, bom="utf-16", log=True),
        "utf16_without_bom": exclude(DEFAULT_FILE.encode("utf-16-le")),
        "lf_only": exclude("# comment\nvexa.exe\n\npython\n"),
        "no_final_line_end": exclude("fixwatch\r\nMsiExec"),
        "blanks_and_hashes": exclude(" python\r\n   # not a comment\r\n#python\r\nname#tag\r\n\r\n\r\n"),
        "empty": exclude(""),
        "comments_only": exclude("".join(line + "\r\n" for line in HEADER)),
        "capitals": exclude("VEXA.EXE\r\nPython\r\nSETUP.EXE\r\n", log=True),
        "cr_edges": exclude("a\r\r\nb\rc\r\n\rd\r"),
        "utf8_mixed": exclude(b"caf\xc3\xa9\r\n\xf0\x9f\x98\x80x\r\n\xc0\x8a#overlong\r\n\xff\xfe\r\n",
                              bom="utf-8"),
        "latin1": exclude(b"caf\xe9.exe\r\n\xa0nbsp\r\n"),
    },
    "fuzz_tokens": {
        "worked_python": tokens("python", "D:\\Apps\\Site\\bin\\python.exe", WORKED),
        "worked_python_exe": tokens("PYTHON.EXE", "", WORKED),
        "worked_site_tool": tokens("site_tool", "", WORKED, "etc"),
        "worked_bar": tokens("b.cfg", "", WORKED, "a|b.cfg"),
        "worked_backslash": tokens("bin\\python.exe", WORKED, WORKED),
        "own_exe": tokens("vexa.exe", "C:\\Tools\\vexa.exe", "vexa.exe -l", *BUILT_IN[1:6]),
        "msiexec": tokens("MsiExec", "C:\\Windows\\System32\\msiexec.exe",
                          "MsiExec.exe /i pkg.msi", "Setup.exe", "MsiExec"),
        "accented": tokens("\u00c9clair", "", "run \u00e9clair \u00c9CLAIR", "\u00e9clair"),
        "digits": tokens("443", "", "server --port=443", "port"),
        "underscore": tokens("my", "", "run my_tool", "my_tool"),
        "empty_name": tokens("", "", ""),
        "hyphen_name": tokens("my-tool", "C:\\my-tool\\a.exe", "my-tool", "a b", "my"),
        "non_latin": tokens("x\U0001f600", "", "x\U0001f600 \u4e2d\u6587.exe", "\u4e2d\u6587.exe"),
    },
}


def main():
    for harness, seeds in SEEDS.items():
        folder = os.path.join(HERE, "corpus", harness)
        os.makedirs(folder, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
