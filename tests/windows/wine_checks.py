#!/usr/bin/env python3
"""The Windows deliverables, cross-built with mingw-w64 and run under wine, against this build.

    wine_checks.py --source <project> --work <folder> --wine-home <folder> --arch 64|32 <check>

--work is this architecture's folder inside the build that runs the checks: the Windows build, the
test programs and the scratch folders live there. --wine-home holds the wine prefixes and the
locale the checks make, shared by both architectures.

Checks:
  build      configure and build the preset "windows" or "windows32" into the work folder, then
             the Windows test programs
  exports    the export table of libKvn.dll, the DLLs both deliverables import, the
             long-path manifest of Korvane.exe, and that the 32-bit ones are large-address-aware
  prefix     initialise the wine prefix of the wine installed
  platform   the platform contract check under wine (ANSI code page 1252)
  cli        Korvane.exe against the Linux Korvane on every fixture and sample, also as a tree
  library    the Windows C host on libKvn.dll against the Linux host on libKvn.so
  cp932      file names in code page 932: the platform check, Korvane and the host
  arguments  Korvane's arguments under code page 932: names without a form there, wildcards
  stale      a stale part of --split that cannot be removed is reported
  same_file  pages one file to the system (case over Unicode), one file by its short name, a
             page that would be its own source
  winpaths   Korvane's pages and folders named as Windows resolves a path: drives without a
             folder, names ending in dots and spaces, names outside the ANSI code page

Exit code 0 when the check passed, 1 when it failed, 77 when a tool it needs is missing.
"""

import argparse
import fcntl
import os
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

SKIP = 77


class Arch:
    def __init__(self, bits, preset, triplet, toolchain, machine, magic, package):
        self.bits, self.preset, self.triplet, self.toolchain = bits, preset, triplet, toolchain
        self.machine, self.magic, self.package = machine, magic, package


ARCHES = {
    "64": Arch(64, "windows", "x86_64-w64-mingw32", "mingw-w64-x86_64.cmake", 0x8664, 0x20B,
               "g++-mingw-w64-x86-64"),
    "32": Arch(32, "windows32", "i686-w64-mingw32", "mingw-w64-i686.cmake", 0x14C, 0x10B,
               "g++-mingw-w64-i686"),
}
WINE32_HINT = ("Debian: dpkg --add-architecture i386 && apt-get update && "
               "apt-get install wine32:i386")
IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20
EXPORTS = {"Kvn_SetupTemplate", "Kvn_CleanupTemplate", "Kvn_Run", "Kvn_RunString"}
# The DLLs every Windows installation has; the compiler's runtime DLLs must not appear.
SYSTEM_DLL = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll", re.I)
# The TIME text of the default footer; the weekday is one character, in code page 932 (two bytes)
# or UTF-8 (three).
TIME = re.compile(rb"\d{4}/\d\d/\d\d\(.{2,3}\) \d\d:\d\d:\d\d", re.S)
# Code page 932 names whose trail byte is a backslash.
CP932_FOLDER = "能"
CP932_SOURCE = "表.txt"
CP932_OUTPUT_FOLDER = "ソ"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message)


def skip(message):
    print("SKIPPED: " + message)
    sys.exit(SKIP)


def run(command, **options):
    """Runs a host command, stopping the check when it fails."""
    print("+ " + " ".join(str(part) for part in command), flush=True)
    result = subprocess.run(command, **options)
    if result.returncode != 0:
        print(f"command failed with exit code {result.returncode}")
        sys.exit(1)


class Layout:
    """Where the Windows side lives: inside the build that runs the checks, one work folder per
    architecture, so that two builds or two architectures never share one."""

    def __init__(self, args):
        self.source = args.source
        self.arch = ARCHES[args.arch]
        self.build = args.work / "build"
        self.program = self.build / "cli" / "Korvane.exe"
        self.library = self.build / "library" / "libKvn.dll"
        self.checks = args.work / "checks"
        self.platform_check = self.checks / "kvn_platform_check.exe"
        self.host = self.checks / "kvn_host.exe"
        self.wine_home = args.wine_home
        self.locales = args.wine_home / "locale"

    def require_build(self):
        missing = [path for path in (self.program, self.library, self.platform_check, self.host)
                   if not path.is_file()]
        if missing:
            skip("no Windows build (was the check 'build' skipped?): missing "
                 + ", ".join(str(path) for path in missing))


def is_elf32(path):
    try:
        with open(path, "rb") as file:
            header = file.read(5)
    except OSError:
        return False
    return header[:4] == b"\x7fELF" and header[4] == 1


def wine32_loader():
    """The 32-bit wine loader, or None: "wine" itself where it is that loader, or the one a
    "wine" script starts (Debian's picks /usr/lib/wine/wine where wine32 is installed)."""
    found = shutil.which("wine")
    if not found:
        return None
    if is_elf32(found):
        return found
    try:
        script = Path(found).read_text(errors="replace")
    except OSError:
        return None
    named = re.findall(r"(/[^\s\"'$]*/wine)\b", script)
    return next((path for path in named if is_elf32(path)), None)


class Wine:
    """Runs Windows programs in the prefix that belongs to the wine installed."""

    def __init__(self, layout):
        self.layout = layout
        self.front = shutil.which("wine64") or shutil.which("wine")
        self.server = shutil.which("wineserver64") or shutil.which("wineserver")
        if not self.front or not self.server:
            skip("wine is not installed (Debian: apt-get install wine wine64)")
        self.wine32 = wine32_loader()
        if layout.arch.bits == 32:
            if not self.wine32:
                skip(f"32-bit wine is missing ({WINE32_HINT})")
            self.loader = self.wine32
        else:
            self.loader = self.front
        self.env = {name: value for name, value in os.environ.items()
                    if not name.startswith(("LC_", "LANG", "WINE", "DISPLAY"))}
        version = subprocess.run([self.front, "--version"], env=self.env, capture_output=True,
                                 stdin=subprocess.DEVNULL, timeout=60).stdout.decode().strip()
        # A prefix made by another wine, or before 32-bit wine came, fails to start programs
        # ("could not load kernel32.dll"), so each one has its own.
        key = re.sub(r"[^A-Za-z0-9.]+", "-", version or "unknown").strip("-")
        key += "-wow64" if self.wine32 else "-win64"
        self.prefix = layout.wine_home / ("prefix-" + key)
        # Written once wineboot succeeded; the server saves the registry files only later.
        self.prefix_ready = self.prefix / "korvane-prefix-ready"
        # ANSI code page 1252, and Windows names kept in UTF-8 on the Unix side.
        self.env.update(LANG="C.UTF-8", WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        # No installer of add-ons on the first start.
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def initialise(self):
        home = self.layout.wine_home
        home.mkdir(parents=True, exist_ok=True)
        with open(home / "wine.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            if self.prefix_ready.is_file():
                return
            for stale in home.glob("prefix-*"):
                if stale != self.prefix:
                    print(f"removing the prefix of another wine, {stale}", flush=True)
                    shutil.rmtree(stale, ignore_errors=True)
            shutil.rmtree(self.prefix, ignore_errors=True)  # a start that did not finish
            print(f"initialising the wine prefix {self.prefix}", flush=True)
            result = subprocess.run([self.wine32 or self.front, "wineboot", "-i"], env=self.env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL, timeout=900)
            if result.returncode != 0:
                print(f"wineboot -i failed with exit code {result.returncode}")
                sys.exit(1)
            self.prefix_ready.touch()

    def start(self):
        """A server that outlives each program, started apart from our pipes: wine's helper
        processes inherit the standard streams of the program that starts them, and a captured
        stream stays open until they end."""
        if not self.prefix_ready.is_file():
            skip("the wine prefix is not initialised (was the check 'prefix' skipped?)")
        quiet = dict(env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        subprocess.run([self.server, "-p60"], **quiet, timeout=60)
        subprocess.run([self.loader, "cmd", "/c", "exit"], **quiet, timeout=300)

    def run(self, program, arguments, cwd, extra_env=None):
        env = dict(self.env, **(extra_env or {}))
        return subprocess.run([self.loader, str(program), *arguments], cwd=cwd, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=600)


def reset(folder):
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    return folder


def inputs(source):
    """Every fixture of the end-to-end tests and every sample, as relative paths."""
    found = []
    for folder in ("tests/fixtures", "samples"):
        for path in sorted((source / folder).rglob("*")):
            if path.is_file():
                found.append(path.relative_to(source))
    if not found:
        fail("no fixtures in tests/fixtures and no samples")
        finish()
    return found


def copy_inputs(source, files, folder):
    for relative in files:
        target = folder / "in" / relative
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source / relative, target)


def windows_path(relative):
    return "\\".join(Path(relative).parts)


def tree(folder, encoding, ignore):
    """Relative path (decoded from the file-system bytes) to content with TIME masked, leaving
    out the top-level entries named in `ignore`."""
    contents = {}
    root = os.fsencode(folder)
    for directory, folders, names in os.walk(root):
        if directory == root:
            folders[:] = [name for name in folders if os.fsdecode(name) not in ignore]
            names = [name for name in names if os.fsdecode(name) not in ignore]
        for name in names:
            path = os.path.join(directory, name)
            relative = os.path.relpath(path, root).decode(encoding, "backslashreplace")
            with open(path, "rb") as file:
                contents[relative] = TIME.sub(b"<TIME>", file.read())
    return contents


def compare_trees(what, linux, windows, linux_encoding="utf-8", ignore=()):
    """Both trees hold the same files with the same bytes; returns the number of HTML files."""
    a = tree(linux, linux_encoding, ignore)
    b = tree(windows, "utf-8", ignore)  # wine keeps Windows names in UTF-8
    for name in sorted(set(a) | set(b)):
        if name not in b:
            fail(f"{what}: {name} written on Linux only")
        elif name not in a:
            fail(f"{what}: {name} written on Windows only")
        elif a[name] != b[name]:
            at = next((i for i, (x, y) in enumerate(zip(a[name], b[name])) if x != y),
                      min(len(a[name]), len(b[name])))
            fail(f"{what}: {name} differs from byte {at} on "
                 f"(Linux {a[name][at:at + 24]!r}, Windows {b[name][at:at + 24]!r})")
    return sum(1 for name in a if name.endswith(".html") and "template" not in Path(name).parts)


def check_time_masked(source, folder, sources):
    """Where the default footer shows TIME, every output must show it in the masked form, or the
    comparison would depend on both runs falling within one second."""
    if b"%TIME%" not in (source / "template" / "footer.html").read_bytes():
        return
    for name, content in tree(folder, "utf-8", ()).items():
        if name.endswith(".html") and name not in sources and b"<TIME>" not in content:
            fail(f"{name}: no TIME text in the form {TIME.pattern!r}")


def finish():
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    sys.exit(0)


def deploy_program(program, source, folder):
    """The program with the default templates beside it, as it is shipped."""
    reset(folder)
    shutil.copy2(program, folder)
    shutil.copytree(source / "template", folder / "template")
    return folder / program.name


# ---- build ----

def check_build(args):
    layout = Layout(args)
    arch = layout.arch
    compiler = shutil.which(f"{arch.triplet}-g++-posix") or shutil.which(f"{arch.triplet}-g++")
    if not compiler:
        skip(f"the {arch.bits}-bit mingw-w64 compiler is missing "
             f"(Debian: apt-get install {arch.package})")
    cmake = args.cmake or shutil.which("cmake")
    # The preset's settings, in this build's own folder rather than the preset's.
    run([cmake, "--preset", arch.preset, "-B", layout.build], cwd=layout.source)
    run([cmake, "--build", layout.build])
    run([cmake, "-S", layout.source / "tests" / "windows" / "cross", "-B", layout.checks,
         "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", f"-DKVN_SOURCE_DIR={layout.source}",
         f"-DCMAKE_TOOLCHAIN_FILE={layout.source / 'cmake' / arch.toolchain}"])
    run([cmake, "--build", layout.checks])


# ---- exports ----

class PeFile:
    def __init__(self, path):
        self.data = path.read_bytes()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path} is no PE file")
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path} is no PE file")
        self.machine, sections, _, _, _, optional_size, self.characteristics = (
            struct.unpack_from("<HHIIIHH", self.data, pe + 4))
        optional = pe + 24
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        directories = optional + (112 if self.magic == 0x20B else 96)
        self.directories = [struct.unpack_from("<II", self.data, directories + 8 * i)
                            for i in range(3)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            size, address, raw_size, raw = struct.unpack_from("<IIII", self.data,
                                                              table + 40 * i + 8)
            self.sections.append((address, max(size, raw_size), raw))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def exports(self):
        """The exported names, and the number of exported addresses."""
        rva, size = self.directories[0]
        if size == 0:
            return [], 0
        functions, names, _, name_table = struct.unpack_from("<IIII", self.data,
                                                             self.offset(rva) + 20)
        return [self.string(struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)[0])
                for i in range(names)], functions

    def resource(self, kind, ident):
        """The bytes of the first language of resource `ident` of type `kind`, or None."""
        rva, size = self.directories[2]
        if size == 0:
            return None
        root = self.offset(rva)

        def entry(table, wanted):
            named, numbered = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + numbered):
                name, target = struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                if wanted is None or name == wanted:
                    return target
            return None

        table = root
        for wanted in (kind, ident, None):
            target = entry(table, wanted)
            if target is None:
                return None
            table = root + (target & 0x7FFFFFFF)
        data, length = struct.unpack_from("<II", self.data, table)
        return self.data[self.offset(data):self.offset(data) + length]

    def imports(self):
        rva, size = self.directories[1]
        dlls = []
        descriptor = self.offset(rva) if size else None
        while descriptor is not None:
            fields = struct.unpack_from("<IIIII", self.data, descriptor)
            if not any(fields):
                break
            dlls.append(self.string(fields[3]))
            descriptor += 20
        return dlls


def check_exports(args):
    layout = Layout(args)
    arch = layout.arch
    for path in (layout.program, layout.library):
        if not path.is_file():
            skip(f"no Windows build: missing {path}")
    for path in (layout.program, layout.library):
        pe = PeFile(path)
        if pe.machine != arch.machine or pe.magic != arch.magic:
            fail(f"{path.name} is not a {arch.bits}-bit Windows image")
        imports = pe.imports()
        foreign = [dll for dll in imports if not SYSTEM_DLL.fullmatch(dll)]
        if foreign:
            fail(f"{path.name} needs DLLs beyond the system's: {', '.join(foreign)}")
        print(f"{path.name} imports {', '.join(imports)}")
        # A 32-bit image without it gets 2 GB of address space on 64-bit Windows instead of 4.
        if arch.bits == 32 and not pe.characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE:
            fail(f"{path.name} is not large-address-aware")
    names, functions = PeFile(layout.library).exports()
    if sorted(names) != sorted(EXPORTS) or functions != len(EXPORTS):
        fail(f"libKvn.dll exports {sorted(names)} ({functions} addresses), "
             f"expected exactly {sorted(EXPORTS)}")
    print(f"libKvn.dll exports {', '.join(sorted(names))}")
    # Resource 1 of type RT_MANIFEST is the one the loader reads for the program.
    manifest = PeFile(layout.program).resource(24, 1)
    if manifest is None:
        fail("Korvane.exe carries no application manifest")
    elif not re.search(rb"<longPathAware[^>]*>\s*true\s*</longPathAware>", manifest):
        fail(f"the manifest of Korvane.exe does not declare longPathAware: {manifest[:400]!r}")
    else:
        print("Korvane.exe declares itself long-path aware")
    finish()


# ---- prefix ----

def check_prefix(args):
    Wine(Layout(args)).initialise()


# ---- platform ----

def report(what, result):
    output = (result.stdout + result.stderr).decode("utf-8", "backslashreplace").strip()
    if output:
        print(f"{what}:\n{output}")


def check_platform(args):
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    wine.start()
    work = reset(args.work / "platform")
    result = wine.run(layout.platform_check, ["scratch"], work)
    report("kvn_platform_check.exe", result)
    if result.returncode != 0:
        fail(f"kvn_platform_check.exe ended with exit code {result.returncode}")
    finish()


# ---- cli ----

def run_program(side, command, arguments, cwd, extra_env=None, wine=None):
    if wine is None:
        result = subprocess.run([str(command), *arguments], cwd=cwd, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=600)
    else:
        result = wine.run(command, arguments, cwd, extra_env)
    if result.stdout:
        fail(f"{side} {Path(command).name} wrote to standard output: {result.stdout[:200]!r}")
    return result.returncode


def check_cli(args):
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    wine.start()
    files = inputs(layout.source)
    work = reset(args.work / "cli")
    linux_program = deploy_program(args.linux_program, layout.source, work / "linux-app")
    windows_program = deploy_program(layout.program, layout.source, work / "windows-app")

    # Beside the fixtures, one sample again in a folder whose name holds "é", a lead byte in code
    # page 932 only, and deep in a tree whose paths pass MAX_PATH.
    first = next((f for f in files if f.parts[0] == "samples"), files[0])
    extras = [Path("café") / "a.txt", Path(*[f"{'L' * 60}{i}" for i in range(5)]) / "deep.txt"]
    total = 0
    for name, options in (("beside the sources", []), ("into an output folder", ["-o", "out"]),
                          ("as UTF-8 pages", ["-e", "utf-8", "-o", "out"])):
        linux = reset(work / "linux")
        windows = reset(work / "windows")
        for side in (linux, windows):
            copy_inputs(layout.source, files, side)
            for extra in extras:
                (side / "in" / extra).parent.mkdir(parents=True)
                shutil.copyfile(layout.source / first, side / "in" / extra)
        linux_status = run_program("Linux", linux_program,
                                   options + [str(Path("in") / f) for f in files + extras], linux)
        windows_status = run_program(
            "Windows", windows_program,
            options + [windows_path(Path("in") / f) for f in files + extras], windows, wine=wine)
        if linux_status != windows_status:
            fail(f"{name}: exit code {linux_status} on Linux, {windows_status} on Windows")
        written = compare_trees(name, linux, windows)
        if written == 0:
            fail(f"{name}: no HTML file written")
        check_time_masked(layout.source, linux, {str(Path("in") / f) for f in files})
        total += written

    # The same sources as one tree with -r, and its index: the same walk, order and links.
    name = "a tree with -r and --index"
    linux = reset(work / "linux")
    windows = reset(work / "windows")
    for side in (linux, windows):
        copy_inputs(layout.source, files, side)
    options = ["-r", "--index", "-o", "out", "in"]
    linux_status = run_program("Linux", linux_program, options, linux)
    windows_status = run_program("Windows", windows_program, options, windows, wine=wine)
    if linux_status != windows_status:
        fail(f"{name}: exit code {linux_status} on Linux, {windows_status} on Windows")
    if not (linux / "out" / "index.html").is_file():
        fail(f"{name}: no index written")
    total += compare_trees(name, linux, windows)
    print(f"{len(files) + len(extras)} sources, {total} HTML files compared")
    finish()


# ---- library ----

def hex_argument(text):
    return "@hex:" + text.hex()


def host_commands(files, separator):
    """One session of calls that meets each export in every state the library can be in."""
    def path(*parts):
        return separator.join(parts)

    # A source that converts: the first sample, where there are samples.
    samples = [f for f in files if Path(f).parts[0] == "samples"]
    first = path("in", *Path((samples or files)[0]).parts)
    split = "表示\r\n[SPLIT]\r\n能力 >>1 http://example.com/\r\n[SPLIT]\r\n終わり\r\n"
    commands = ["run", first, path("out", "before_setup.html"), "setup", "."]
    for relative in files:
        commands += ["run", path("in", *Path(relative).parts),
                     path("out", "_".join(Path(relative).with_suffix(".html").parts))]
    text = hex_argument(split.encode("cp932"))
    commands += [
        "string", path("out", "string_whole.html"), text, "1000",
        "string", path("out", "string_short.html"), text, "9",
        "string", path("out", "string_none.html"), text, "0",
        "cleanup", "run", first, path("out", "after_cleanup.html"),
        "setup", "partial", "run", first, path("out", "partial_templates.html"),
        "setup", "nowhere", "run", first, path("out", "no_templates.html"),
        "reload", "run", first, path("out", "after_reload.html"),
        "setup", ".", "run", path("in", "missing.txt"), path("out", "missing.html"),
        "run", first, "out",  # the output names a folder
        "run", "@null", path("out", "null_source.html"),
        "string", path("out", "null_text.html"), "@null", "10",
    ]
    return commands


def prepare_library_side(source, files, folder, library):
    copy_inputs(source, files, folder)
    shutil.copytree(source / "template", folder / "template")
    partial = folder / "partial" / "template"
    shutil.copytree(source / "template", partial)
    (partial / "footer.html").unlink()
    (folder / "out").mkdir()
    shutil.copy2(library, folder)


def check_library(args):
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    wine.start()
    files = inputs(layout.source)
    work = reset(args.work / "library")
    linux = reset(work / "linux")
    windows = reset(work / "windows")
    prepare_library_side(layout.source, files, linux, args.linux_library)
    prepare_library_side(layout.source, files, windows, layout.library)
    shutil.copy2(layout.host, windows)

    linux_status = run_program("Linux", args.linux_host,
                               ["./" + args.linux_library.name] + host_commands(files, "/"),
                               linux)
    windows_status = run_program("Windows", windows / layout.host.name,
                                 [".\\" + layout.library.name] + host_commands(files, "\\"),
                                 windows, wine=wine)
    if linux_status != 0 or windows_status != 0:
        fail(f"the hosts ended with exit code {linux_status} (Linux), {windows_status} (Windows)")
    written = compare_trees("host session", linux, windows,
                            ignore={layout.library.name, args.linux_library.name, layout.host.name})
    if written < len(files):
        fail(f"only {written} HTML files written for {len(files)} sources")
    print(f"{len(files)} sources, {written} HTML files compared")
    finish()


# ---- cp932 ----

def japanese_locale(layout):
    """Environment in which wine's ANSI code page is 932, made without touching the system."""
    name = "ja_JP.UTF-8"
    if not (layout.locales / name / "LC_CTYPE").is_file():
        localedef = shutil.which("localedef")
        if not localedef:
            skip("localedef is missing: no Japanese locale for wine")
        layout.locales.mkdir(parents=True, exist_ok=True)
        result = subprocess.run([localedef, "-i", "ja_JP", "-f", "UTF-8",
                                 str(layout.locales / name)], capture_output=True, timeout=300)
        if not (layout.locales / name / "LC_CTYPE").is_file():
            skip("localedef could not make ja_JP.UTF-8 (are the locale sources installed?): "
                 + result.stderr.decode(errors="replace").strip()[-300:])
    return {"LOCPATH": str(layout.locales), "LANG": name, "LC_ALL": name}


def active_code_page(wine, env, cwd):
    result = wine.run("reg", ["query", r"HKLM\System\CurrentControlSet\Control\Nls\CodePage",
                              "/v", "ACP"], cwd, env)
    found = re.search(rb"ACP\s+REG_SZ\s+(\d+)", result.stdout)
    return int(found.group(1)) if found else None


def under_code_page_932(args, name):
    """The build, a started wine under the Japanese locale and a fresh work folder `name`; skips
    where wine's ANSI code page is not 932 there."""
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    env = japanese_locale(layout)
    wine.start()
    work = reset(args.work / name)
    code_page = active_code_page(wine, env, work)
    if code_page != 932:
        skip(f"wine's ANSI code page stays {code_page} under {env['LANG']}")
    return layout, wine, env, work


def cp932_side(source, folder, encode):
    """A source in a folder, both named with trail bytes 0x5C, under the names of one side."""
    path = folder / encode(CP932_FOLDER) / encode(CP932_SOURCE)
    path.parent.mkdir(parents=True)
    path.write_bytes("[SPLIT]\r\n表示\r\n[SPLIT]\r\n能力\r\n".encode("cp932"))
    shutil.copytree(source / "template", folder / "template")


def check_cp932(args):
    layout, wine, env, work = under_code_page_932(args, "cp932")

    result = wine.run(layout.platform_check, ["scratch", "cp932"], work, env)
    report("kvn_platform_check.exe cp932", result)
    if result.returncode != 0:
        fail(f"kvn_platform_check.exe cp932 ended with exit code {result.returncode}")

    # Linux takes the code page 932 bytes as they are; wine keeps the Windows names in UTF-8 and
    # hands the program its arguments in code page 932.
    linux = reset(work / "linux")
    windows = reset(work / "windows")
    raw = lambda name: os.fsdecode(name.encode("cp932"))
    cp932_side(layout.source, linux, raw)
    cp932_side(layout.source, windows, lambda name: name)
    source_linux = raw(CP932_FOLDER) + "/" + raw(CP932_SOURCE)
    source_windows = CP932_FOLDER + "\\" + CP932_SOURCE
    out_linux, out_windows = raw(CP932_OUTPUT_FOLDER), CP932_OUTPUT_FOLDER

    linux_program = deploy_program(args.linux_program, layout.source, work / "linux-app")
    windows_program = deploy_program(layout.program, layout.source, work / "windows-app")
    for arguments_linux, arguments_windows in (([source_linux], [source_windows]),
                                               (["-o", out_linux, source_linux],
                                                ["-o", out_windows, source_windows]),
                                               # Names decoded alike into UTF-8 pages.
                                               (["-e", "utf-8", "-o", "utf8", source_linux],
                                                ["-e", "utf-8", "-o", "utf8", source_windows])):
        a = run_program("Linux", linux_program, arguments_linux, linux)
        b = run_program("Windows", windows_program, arguments_windows, windows, env, wine)
        if a != 0 or b != 0:
            fail(f"Korvane {arguments_windows}: exit code {a} on Linux, {b} on Windows")

    # The host passes the code page 932 bytes themselves to the library on both sides.
    def session(separator):
        bytes_of = lambda *names: separator.encode().join(n.encode("cp932") for n in names)
        return ["setup", ".",
                "run", hex_argument(bytes_of(CP932_FOLDER, CP932_SOURCE)),
                hex_argument(bytes_of(CP932_OUTPUT_FOLDER, "library.html")),
                "string", hex_argument(bytes_of(CP932_OUTPUT_FOLDER, "文字列.html")),
                hex_argument("[AA][題]\r\n絵\r\n".encode("cp932")), "100"]
    shutil.copy2(args.linux_library, linux)
    shutil.copy2(layout.library, windows)
    shutil.copy2(layout.host, windows)
    a = run_program("Linux", args.linux_host, ["./" + args.linux_library.name] + session("/"),
                    linux)
    b = run_program("Windows", windows / layout.host.name,
                    [".\\" + layout.library.name] + session("\\"), windows, env, wine)
    if a != 0 or b != 0:
        fail(f"the hosts ended with exit code {a} (Linux), {b} (Windows)")

    binaries = {layout.library.name, args.linux_library.name, layout.host.name}
    written = compare_trees("code page 932 names", linux, windows, "cp932", binaries)
    if written != 5:
        fail(f"{written} HTML files written, expected 5")
    print(f"{written} HTML files under code page 932 names compared")

    # The links between parts differ from Linux's on purpose: Linux writes the bytes as %XX, while
    # Windows keeps each character whole in the page's encoding, whose trail byte here is "\".
    stem = CP932_SOURCE.rsplit(".", 1)[0]
    for encoding, text in (("cp932", stem.encode("cp932")), ("utf-8", stem.encode("utf-8"))):
        out = f"parts-{encoding}"
        b = run_program("Windows", windows_program,
                        ["-e", encoding, "--split", "1", "-o", out, source_windows], windows, env,
                        wine)
        if b != 0:
            fail(f"Korvane --split into {out}: exit code {b}")
            continue
        first = windows / out / f"{stem}.html"
        if not (windows / out / f"{stem}.part0002.html").is_file() or not first.is_file():
            fail(f"{out}: the parts of {CP932_SOURCE} were not written")
        elif b'href="' + text + b'.part0002.html"' not in first.read_bytes():
            fail(f"{out}: the first part does not link {text + b'.part0002.html'!r}")

    # So does the index of a run: the page's name whole, not its trail byte as %5C.
    for encoding, text in (("cp932", stem.encode("cp932")), ("utf-8", stem.encode("utf-8"))):
        out = f"index-{encoding}"
        b = run_program("Windows", windows_program,
                        ["-e", encoding, "--index", "-o", out, source_windows], windows, env, wine)
        index = windows / out / "index.html"
        if b != 0 or not index.is_file():
            fail(f"Korvane --index into {out}: exit code {b}")
        elif b'href="' + text + b'.html' not in index.read_bytes():
            fail(f"{out}: the index does not link {text + b'.html'!r}")
    finish()


# ---- arguments ----

def check_arguments(args):
    """What was typed is what is converted: no look-alike of a name that code page 932 lacks,
    which the C runtime's argv would hold, and wildcards expanded as a shell would."""
    layout, wine, env, work = under_code_page_932(args, "arguments")
    program = deploy_program(layout.program, layout.source, work / "app")
    unnamable = "の名前はシステムの文字コードで表せないため、変換しませんでした。"
    collection = "[SPLIT]\r\n表示\r\n".encode("cp932")
    common = ["e.txt", "a/b.txt", "x.txt", "y.txt", ".h.txt", "z.htm", "a b.txt"]
    # (what, arguments, extra files, status, written, not written, a text of the messages)
    cases = [
        ("a look-alike source", ["é.txt"], [], 1, [], ["e.html"], unnamable),
        ("a yen sign for a backslash", ["a¥b.txt"], [], 1, [], ["a/b.html"], unnamable),
        ("a name without a form", ["한.txt", "x.txt"], ["한.txt"], 1, ["x.html"], ["한.html"],
         "入力ファイル:?.txt\nの名前は"),
        ("a look-alike folder", ["-o", "été", "x.txt"], [], 1, [], ["ete", "x.html"],
         "出力先ディレクトリ:?t?"),
        ("an output folder without a form", ["-o", "출력", "x.txt"], [], 1, [], ["x.html"],
         unnamable),
        ("a template folder without a form", ["-t", "출력", "x.txt"], [], 1, [], ["x.html"],
         "テンプレートディレクトリ:"),
        ("a name with a space", ["a b.txt"], [], 0, ["a b.html"], [], ""),
        ("a wildcard", ["*.txt"], [], 0, ["e.html", "x.html", "y.html", "a b.html"],
         [".h.html", "z.html"], ""),
        ("wildcards in any case, into a folder", ["-o", "out", "a\\*.TXT", "?.txt"], [], 0,
         ["out/b.html", "out/e.html", "out/x.html", "out/y.html"], ["out/a b.html"], ""),
        ("a wildcard that matches nothing", ["*.none"], [], 1, [], [],
         "入力ファイル:*.none\nが見つかりませんでした。"),
        ("a match without a form", ["*.txt"], ["한.txt"], 1, ["x.html"], ["한.html"],
         "入力ファイル:?.txt\nの名前は"),
    ]
    for what, arguments, extra, status, written, absent, message in cases:
        folder = reset(work / "run")
        for name in common + extra:
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(collection)
        result = wine.run(program, arguments, folder, env)
        errors = result.stderr.decode("cp932", "replace").replace("\r\n", "\n")
        shown = f"{what} ({' '.join(arguments)})"
        if result.returncode != status:
            fail(f"{shown}: exit code {result.returncode}, expected {status}: {errors!r}")
        if message not in errors:
            fail(f"{shown}: no {message!r} in the messages {errors!r}")
        if "エラー番号" in errors:
            fail(f"{shown}: a bare error number in the messages {errors!r}")
        for name in written:
            if not (folder / name).is_file():
                fail(f"{shown}: {name} was not written")
        for name in absent:
            if (folder / name).exists():
                fail(f"{shown}: {name} was written")
    print(f"{len(cases)} command lines checked")
    finish()


# ---- stale ----

def check_stale(args):
    """A stale part that cannot be removed, a read-only one, is reported and fails the run; the
    pages are written all the same."""
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    wine.start()
    work = reset(args.work / "stale")
    program = deploy_program(layout.program, layout.source, work / "app")
    pages = reset(work / "pages")
    (pages / "a.txt").write_bytes("1\r\n[SPLIT]\r\n2\r\n".encode("cp932"))
    stale = pages / "a.part0003.html"
    stale.write_bytes(b"stale")
    stale.chmod(0o444)  # wine shows a file its owner may not write as read-only
    result = wine.run(program, ["--split", "1", "a.txt"], pages)
    report("Korvane.exe --split 1 a.txt", result)
    expected = ("出力ファイル:a.part0003.html\nの削除に失敗しました。\n"
                "理由:アクセスが拒否されました。\n").encode("cp932")
    if result.returncode != 1:
        fail(f"a read-only stale part: exit code {result.returncode}, expected 1")
    if result.stderr.replace(b"\r\n", b"\n") != expected:
        fail(f"a read-only stale part: the message is {result.stderr!r}, expected {expected!r}")
    if not stale.is_file() or not (pages / "a.part0002.html").is_file():
        fail("a read-only stale part: the pages were not written, or the stale part went")
    stale.chmod(0o644)
    finish()


# ---- same_file ----

def short_name(wine, env, folder, name):
    """The short name wine gives `name` in `folder` (dir /x), or None where it gives none."""
    result = wine.run("cmd", ["/c", "dir", "/x"], folder, env)
    for line in result.stdout.decode("cp932", "replace").splitlines():
        words = line.split()
        if len(words) >= 2 and words[-1] == name and "~" in words[-2]:
            return words[-2]
    return None


def check_same_file(args):
    """Two sources whose pages are one file to the system, and one file given by two names: the
    case of names over the whole of Unicode, and the short name of a long one."""
    layout, wine, env, work = under_code_page_932(args, "same_file")
    program = deploy_program(layout.program, layout.source, work / "app")

    def korvane(arguments, cwd):
        result = wine.run(program, arguments, cwd, env)
        return result.returncode, result.stderr.decode("cp932", "replace").replace("\r\n", "\n")

    # Pages that differ only in case are one file, so the second source is refused as the ASCII
    # pair is, whatever the threads; the first page and the index stay whole.
    expected = {}
    for lower, upper in (("a", "A"), ("ａ", "Ａ"), ("α", "Α")):
        for threads in ("1", "4"):
            what = f"{lower}.txt and {upper}.txt with -j {threads}"
            side = reset(work / f"case-{ord(lower):x}-{threads}")
            for folder, name, text in (("x", lower, "first"), ("y", upper, "second")):
                (side / folder).mkdir()
                (side / folder / f"{name}.txt").write_bytes(f"{text}\r\n".encode())
            status, errors = korvane(["-j", threads, "--index", "-o", "out", f"x\\{lower}.txt",
                                      f"y\\{upper}.txt"], side)
            said = (status, errors.replace(upper, "@"))
            expected.setdefault(threads, said)
            if said != expected[threads]:
                fail(f"{what}: {said!r}, where the ASCII pair gives {expected[threads]!r}")
            if status != 1 or f"y\\{upper}.txt" not in errors:
                fail(f"{what}: exit code {status}, the second not reported: {errors!r}")
            pages = sorted(path.name for path in (side / "out").iterdir())
            if pages != sorted([f"{lower}.html", "index.html"]):
                fail(f"{what}: the output folder holds {pages}")
            elif b"first" not in (side / "out" / f"{lower}.html").read_bytes():
                fail(f"{what}: the first page was replaced")
            elif (lower != "a"
                  and upper.encode("cp932") in (side / "out" / "index.html").read_bytes()):
                fail(f"{what}: the index links the second source")

    # A page that would be its own source is refused, whole or in parts, its bytes untouched.
    side = reset(work / "own")
    collection = b"[SPLIT]\r\none\r\n[SPLIT]\r\ntwo\r\n"
    (side / "p.html").write_bytes(collection)
    for options in ([], ["--split", "1"]):
        status, errors = korvane([*options, "p.html"], side)
        if (status != 1 or "p.html\nの出力ファイルが入力ファイル自身になるため" not in errors
                or (side / "p.html").read_bytes() != collection):
            fail(f"{options} p.html: exit code {status}, {errors!r}")

    # A long name and its short name are one file given twice: converted once, as the first names
    # it. Alone the short name is converted under its own name, and a second link to the file is
    # a file of its own, as on POSIX.
    side = reset(work / "short")
    long_name = "longfilename.txt"
    (side / long_name).write_bytes(b"one\r\n")
    os.link(side / long_name, side / "other.txt")
    short = short_name(wine, env, side, long_name)
    if short is None:
        print(f"SKIPPED the short name: wine gives {long_name} none")
        finish()
    short_stem = short.rsplit(".", 1)[0]
    for arguments, pages, want in (
            ([long_name, short], ["longfilename.html", "index.html"], 0),
            ([short, long_name], [f"{short_stem}.html", "index.html"], 0),
            ([long_name, f".\\{short}", "other.txt"],
             ["longfilename.html", "other.html", "index.html"], 0),
            ([short], [f"{short_stem}.html", "index.html"], 0)):
        out = side / "site"
        shutil.rmtree(out, ignore_errors=True)
        status, errors = korvane(["--index", "-o", "site", *arguments], side)
        found = sorted(path.name for path in out.iterdir()) if out.is_dir() else []
        if status != want or errors or found != sorted(pages):
            fail(f"{arguments}: exit code {status}, {errors!r}, pages {found}; "
                 f"expected {sorted(pages)}")
# ---- winpaths ----

def listing(folder):
    return sorted(os.listdir(folder)) if folder.is_dir() else None


def expect_listing(what, folder, names):
    if listing(folder) != sorted(names):
        fail(f"{what}: {folder.name} holds {listing(folder)}, expected {sorted(names)}")


def check_winpaths(args):
    """Pages and folders named as Windows resolves a path: "C:" is the current folder of drive C:,
    the dots and spaces that end a name are dropped, and a name of a tree that has no form in the
    ANSI code page is reported."""
    layout = Layout(args)
    layout.require_build()
    wine = Wine(layout)
    wine.start()
    # In a folder of drive C:, the prefix's own, so that a page put at the root of the drive lands
    # in the prefix, where the check finds it.
    drive_root = wine.prefix / "drive_c"
    work = reset(drive_root / f"korvane-winpaths{layout.arch.bits}")
    program = deploy_program(layout.program, layout.source, work / "app")
    collection = "[SPLIT]\r\n表示\r\n[SPLIT]\r\n能力\r\n".encode("cp932")

    def korvane(what, arguments, cwd, status=0):
        result = wine.run(program, arguments, cwd)
        if result.stdout:
            fail(f"{what}: Korvane wrote to standard output: {result.stdout[:200]!r}")
        if result.returncode != status:
            fail(f"{what}: exit code {result.returncode}, expected {status}; standard error "
                 f"{result.stderr[:400]!r}")
        return result.stderr

    def title_of(page):
        found = re.search(rb"<title>(.*?)</title>", page.read_bytes()) if page.is_file() else None
        return found.group(1) if found else None

    # A drive without a folder: its current folder, here the one the program runs in.
    stem = f"drive{layout.arch.bits}"
    name = stem + ".txt"
    drive = reset(work / "drive")
    (drive / name).write_bytes(collection)
    korvane("-o out C:" + name, ["-o", "out", "C:" + name], drive)
    expect_listing("-o out C:" + name, drive / "out", [stem + ".html"])
    if title_of(drive / "out" / (stem + ".html")) != stem.encode():
        fail(f"-o out C:{name}: the title is {title_of(drive / 'out' / (stem + '.html'))!r}")
    korvane("-o C: " + name, ["-o", "C:", name], drive)
    if (drive_root / (stem + ".html")).exists():
        fail(f"-o C: {name}: the page went to the root of drive C:")
        (drive_root / (stem + ".html")).unlink()
    expect_listing("-o C: " + name, drive, ["out", name, stem + ".html"])
    parts = reset(work / "drive-parts")
    (parts / name).write_bytes(collection)
    korvane("--index --split 1 C:" + name, ["--index", "--split", "1", "C:" + name], parts)
    expect_listing("--index --split 1 C:" + name, parts,
                   ["index.html", name, stem + ".html", stem + ".part0002.html"])
    index = (parts / "index.html").read_bytes() if (parts / "index.html").is_file() else b""
    first = (parts / (stem + ".html")).read_bytes() if (parts / (stem + ".html")).is_file() else b""
    if f'href="{stem}.html"'.encode() not in index or b"file:" in index:
        fail(f"--index C:{name}: the index does not link {stem}.html beside it")
    if f'href="{stem}.part0002.html"'.encode() not in first or b"C:" in first:
        fail(f"--split 1 C:{name}: the first part does not link {stem}.part0002.html")
    walk = reset(work / "drive-walk")
    (walk / name).write_bytes(collection)
    korvane("-r -o out C:", ["-r", "-o", "out", "C:"], walk)
    expect_listing("-r -o out C:", walk / "out", [stem + ".html"])

    # The dots and spaces that end a name: "out " is the folder out, "a.txt." the file a.txt.
    dots = reset(work / "dots")
    (dots / "a.txt").write_bytes(collection)
    korvane('-o "out " a.txt', ["-o", "out ", "a.txt"], dots)
    expect_listing('-o "out " a.txt', dots / "out", ["a.html"])
    korvane("a.txt.", ["a.txt."], dots)
    if title_of(dots / "a.html") != b"a":
        fail(f"a.txt.: no page a.html titled a (the folder holds {listing(dots)})")
    errors = korvane("-o both a.txt a.txt.", ["-o", "both", "a.txt", "a.txt."], dots)
    expect_listing("-o both a.txt a.txt.", dots / "both", ["a.html"])
    if errors:
        fail(f"-o both a.txt a.txt.: {errors[:400]!r}; it is one file named twice")
    (dots / "sub").mkdir()
    (dots / "sub" / "b.txt").write_bytes(collection)
    korvane('-r -o walked "sub "', ["-r", "-o", "walked", "sub "], dots)
    expect_listing('-r -o walked "sub "', dots / "walked", ["b.html"])
    expect_listing("the names ending in dots and spaces", dots,
                   ["a.txt", "a.html", "both", "out", "sub", "walked"])

    # Names outside the ANSI code page (1252 here): reported, and the run fails.
    tree_root = reset(work / "tree")
    for relative in ("t/é.txt", "t/한.txt", "t/한/a.txt", "t/ok.txt", "t/한.jpg"):
        (tree_root / relative).parent.mkdir(parents=True, exist_ok=True)
        (tree_root / relative).write_bytes(collection)
    errors = korvane("-r -o out t", ["-r", "-o", "out", "t"], tree_root, status=1)
    expect_listing("-r -o out t", tree_root / "out", ["é.html", "ok.html"])
    file_label, folder_label = "入力ファイル:".encode("cp932"), "入力ディレクトリ:".encode("cp932")
    for label, shown in ((file_label, b"t\\?.txt"), (folder_label, b"t\\?")):
        if not re.search(re.escape(label + shown) + rb"\r?\n", errors):
            fail(f"-r -o out t: no message names {shown!r}: {errors[:600]!r}")
    if errors.count(file_label) + errors.count(folder_label) != 2:
        fail(f"-r -o out t: expected two messages: {errors[:600]!r}")

    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    finish()


# ---- messages ----

def check_messages(args):
    """A path in a message on the code page 932 console: there 0x80-0x9F lead characters, so the
    name stays whole and only its control bytes are shown as "?"."""
    layout, wine, env, work = under_code_page_932(args, "messages")
    program = deploy_program(layout.program, layout.source, work / "app")
    folder = reset(work / "run")
    # 表, 示 and ソ lead with 0x95, 0x8E and 0x83, each a "?" by the rule of UTF-8 messages.
    cases = [("表示ソ.txt", "表示ソ.txt"), ("a\x1b[2J\x7f.txt", "a?[2J?.txt")]
    for name, shown in cases:
        result = wine.run(program, [name], folder, env)
        errors = result.stderr.replace(b"\r\n", b"\n")
        expected = f"入力ファイル:{shown}\nが見つかりませんでした。\n".encode("cp932")
        if result.returncode != 1 or errors != expected:
            fail(f"{name!r}: exit code {result.returncode}, messages {errors!r}, "
                 f"expected {expected!r}")
    print(f"{len(cases)} names checked")
    finish()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--work", type=Path, required=True)
    parser.add_argument("--wine-home", type=Path, required=True)
    parser.add_argument("--arch", choices=sorted(ARCHES), default="64")
    parser.add_argument("--cmake")
    parser.add_argument("--linux-program", type=Path)
    parser.add_argument("--linux-host", type=Path)
    parser.add_argument("--linux-library", type=Path)
    parser.add_argument("check", choices=["build", "exports", "prefix", "platform", "cli",
                                          "library", "cp932", "arguments", "stale",
                                          "same_file", "winpaths", "messages"])
    args = parser.parse_args()
    args.source = args.source.resolve()
    args.work = args.work.resolve()
    args.wine_home = args.wine_home.resolve()
    needs = {"cli": ["linux_program"], "library": ["linux_host", "linux_library"],
             "cp932": ["linux_program", "linux_host", "linux_library"]}
    for name in needs.get(args.check, []):
        if getattr(args, name) is None:
            parser.error(f"the check {args.check} needs --{name.replace('_', '-')}")
        setattr(args, name, getattr(args, name).resolve())
    globals()["check_" + args.check](args)


if __name__ == "__main__":
    main()
