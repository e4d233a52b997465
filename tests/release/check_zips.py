#!/usr/bin/env python3
"""The Windows zips as a user meets them: each unpacked into a fresh folder, its Korvane.exe run
under wine (64-bit and 32-bit) on the samples against the Linux build, its .def checked against
the DLL's export table and turned into an import library that a C host links and runs with.

    check_zips.py [--packages build/packages] [--linux-program build/release/cli/Korvane]
                  [--work build/release-zips] [--wine-home FOLDER]

The Linux program reads the templates beside it (the build's copy of template/). The wine prefix
is the one the test suite's Windows checks use where that exists, so that it is made only once.
"""

import argparse
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "windows"))
import wine_checks  # noqa: E402  (the wine prefix, the PE reader and the tree comparison)
from wine_checks import ARCHES, EXPORTS, PeFile, Wine, compare_trees, fail, reset  # noqa: E402

# Every default template, as the source tree has them.
TEMPLATES = {path.name for path in (SOURCE / "template").iterdir() if path.is_file()}
CONTENTS = {"Korvane.exe", "libKvn.dll", "kvn.h", "libKvn.def", "README.md", "LICENSE",
            "CHANGELOG.md"} | {f"template/{name}" for name in TEMPLATES}
DLLTOOL_MACHINE = {64: "i386:x86-64", 32: "i386"}


class Layout:
    """What wine_checks.Wine needs to know: the architecture and where the prefixes live."""

    def __init__(self, bits, wine_home):
        self.arch = ARCHES[str(bits)]
        self.wine_home = wine_home


def version():
    found = re.search(r"^project\(Korvane VERSION ([0-9.]+) ",
                      (SOURCE / "CMakeLists.txt").read_text(), re.M)
    return found.group(1)


def unpack(archive, folder, top):
    """Unpacks into a fresh folder; every entry lies under the one folder named like the zip."""
    reset(folder)
    with zipfile.ZipFile(archive) as opened:
        names = opened.namelist()
        outside = [name for name in names if not name.startswith(top + "/")]
        if outside:
            fail(f"{archive.name}: entries outside {top}/: {outside}")
        files = {name[len(top) + 1:] for name in names if not name.endswith("/")}
        if files != CONTENTS:
            fail(f"{archive.name}: holds {sorted(files)}, expected {sorted(CONTENTS)}")
        opened.extractall(folder)
    return folder / top


def def_exports(path):
    """The LIBRARY name and the EXPORTS names of a module-definition file."""
    library, names, in_exports = None, [], False
    for line in path.read_text().splitlines():
        line = line.split(";", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "LIBRARY":
            library, in_exports = words[1], False
        elif words[0] == "EXPORTS":
            in_exports = True
        elif in_exports:
            names.append(words[0])
    return library, names


def table_exports(dll, arch):
    """The exported names as objdump reads them from the DLL's export table."""
    objdump = shutil.which(f"{arch.triplet}-objdump")
    if not objdump:
        names, _ = PeFile(dll).exports()
        return names
    dump = subprocess.run([objdump, "-p", str(dll)], capture_output=True, text=True,
                          check=True).stdout
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(table) != 2:
        fail(f"objdump -p {dll.name} shows no name table")
        return []
    names = []
    for line in table[1].splitlines()[1:]:
        entry = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
        if not entry:
            break
        names.append(entry.group(1))
    return names


def check_def(folder, arch):
    library, names = def_exports(folder / "libKvn.def")
    if library != "libKvn.dll":
        fail(f"libKvn.def names the library {library}")
    exported = table_exports(folder / "libKvn.dll", arch)
    if sorted(names) != sorted(exported) or set(names) != EXPORTS:
        fail(f"libKvn.def lists {sorted(names)}; libKvn.dll exports {sorted(exported)}")
    print(f"libKvn.def and the export table of libKvn.dll: {', '.join(sorted(exported))}")


def check_host(folder, arch, work, wine):
    """A C host linked against an import library made from the .def alone, run beside the DLL."""
    compiler = shutil.which(f"{arch.triplet}-gcc-posix") or shutil.which(f"{arch.triplet}-gcc")
    dlltool = shutil.which(f"{arch.triplet}-dlltool")
    if not compiler or not dlltool:
        fail(f"the {arch.bits}-bit mingw-w64 gcc and dlltool are needed (Debian: apt-get install "
             f"{arch.package})")
        return
    host = reset(work / "host")
    implib = host / "libKvn.dll.a"
    program = host / "consumer.exe"
    for command in ([dlltool, "-m", DLLTOOL_MACHINE[arch.bits], "-d", folder / "libKvn.def",
                     "-l", implib],
                    [compiler, "-I", folder, SOURCE / "tests/library/consumer/main.c", implib,
                     "-o", program]):
        built = subprocess.run([str(part) for part in command], capture_output=True, text=True)
        if built.returncode != 0:
            fail(f"{Path(command[0]).name} failed: {(built.stdout + built.stderr)[-600:]}")
            return
    base = host / "base"
    (base / "template").mkdir(parents=True)
    for name, text in (("header.html", "H %FILE_NAME% %PAGE_COUNT%\n"), ("pageheader.html", "<"),
                       ("pagefooter.html", ">\n"), ("footer.html", "F\n")):
        (base / "template" / name).write_bytes(text.encode())
    (host / "source.txt").write_bytes(b"y")
    shutil.copy2(folder / "libKvn.dll", host)
    result = wine.run(program, ["base", "string.html", "source.txt", "run.html"], host)
    if result.returncode != 0:
        fail(f"the host on the .def's import library ended with {result.returncode}: "
             f"{result.stderr[-300:]!r}")
        return
    for name, expected in (("string.html", b"H from String 1\r\n<a<br>b>\r\nF\r\n"),
                           ("run.html", b"H source 1\r\n<y>\r\nF\r\n")):
        written = (host / name).read_bytes() if (host / name).is_file() else None
        if written != expected:
            fail(f"the host wrote {name} as {written!r}, expected {expected!r}")
    print("a host linked against the import library made from libKvn.def runs")


def check_program(folder, linux_program, work, wine):
    """Korvane.exe from the unpacked folder with its templates, against the Linux program."""
    samples = sorted(path.name for path in (SOURCE / "samples").iterdir() if path.is_file())
    sides = {}
    for side in ("linux", "windows"):
        sides[side] = reset(work / side)
        shutil.copytree(SOURCE / "samples", sides[side] / "samples")
    linux = subprocess.run([str(linux_program), "-o", "out", *[f"samples/{n}" for n in samples]],
                           cwd=sides["linux"], capture_output=True, stdin=subprocess.DEVNULL,
                           timeout=600)
    windows = wine.run(folder / "Korvane.exe", ["-o", "out", *[f"samples\\{n}" for n in samples]],
                       sides["windows"])
    for name, result in (("Linux", linux), ("Windows", windows)):
        if result.returncode != 0 or result.stdout or result.stderr:
            fail(f"the {name} program ended with {result.returncode}: "
                 f"{(result.stdout + result.stderr)[-400:]!r}")
    written = compare_trees("the samples", sides["linux"], sides["windows"])
    if written != len(samples):
        fail(f"{written} pages written for {len(samples)} samples")
    wine_checks.check_time_masked(SOURCE, sides["linux"], {f"samples/{n}" for n in samples})
    print(f"{written} pages of Korvane.exe equal the Linux build's")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--packages", type=Path, default=SOURCE / "build" / "packages")
    parser.add_argument("--linux-program", type=Path,
                        default=SOURCE / "build" / "release" / "cli" / "Korvane")
    parser.add_argument("--work", type=Path, default=SOURCE / "build" / "release-zips")
    parser.add_argument("--wine-home", type=Path)
    args = parser.parse_args()
    wine_home = args.wine_home
    if wine_home is None:
        shared = SOURCE / "build" / "default" / "tests" / "windows" / "wine"
        wine_home = shared if shared.is_dir() else args.work / "wine"
    linux_program = args.linux_program.resolve()
    if not (linux_program.parent / "template").is_dir():
        sys.exit(f"{linux_program} has no template folder beside it (run tools/release first)")

    for bits, name in ((64, "win64"), (32, "win32")):
        top = f"Korvane-{version()}-{name}"
        archive = args.packages / f"{top}.zip"
        print(f"== {archive.name}", flush=True)
        if not archive.is_file():
            fail(f"no {archive} (run tools/release first)")
            continue
        work = reset(args.work.resolve() / name)
        folder = unpack(archive, work / "unpacked", top)
        arch = ARCHES[str(bits)]
        for binary in ("Korvane.exe", "libKvn.dll"):
            pe = PeFile(folder / binary)
            if pe.machine != arch.machine or pe.magic != arch.magic:
                fail(f"{binary} in {archive.name} is not a {bits}-bit Windows image")
        check_def(folder, arch)
        wine = Wine(Layout(bits, wine_home.resolve()))
        wine.initialise()
        wine.start()
        check_program(folder, linux_program, work, wine)
        check_host(folder, arch, work, wine)
    wine_checks.finish()


if __name__ == "__main__":
    main()
