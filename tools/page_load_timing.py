#!/usr/bin/env python3
"""Times how long headless Chromium takes to load and first paint a large converted collection.

Generates a code page 932 collection of the given size from the pictures of
samples/split_lines.txt, converts it with the built Korvane and a chosen set of templates, and
loads the page in Chromium over the DevTools protocol (on a pipe, so no extra package is needed).
For each run it prints the time to the first contentful paint and to the end of the load event,
both from the start of the navigation as the page's own performance timing records them.

Each load of the page is followed by a load of the browser's floor for the same pictures: one bare
<pre> per picture, each with content-visibility: auto, in the art's font. The floor is the least
markup that shows the art, so the ratio of the two medians is what the templates and the page
markup cost.

  tools/page_load_timing.py --size-mb 10 --size-mb 100
  tools/page_load_timing.py --size-mb 10 --templates-rev HEAD~1   # templates of an older commit
  tools/page_load_timing.py --pictures 1000                       # a page of 1000 pictures
"""
import argparse
import fcntl
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEMPLATES = ("header.html", "footer.html", "pageheader.html", "pagefooter.html")
OPTIONAL_TEMPLATES = ("chunkheader.html", "chunkfooter.html")


def make_collection(path, size_bytes):
    """Repeats the sample's pictures, split by [SPLIT] lines, up to at least size_bytes."""
    with open(os.path.join(ROOT, "samples", "split_lines.txt"), "rb") as sample:
        pictures = sample.read().rstrip(b"\r\n")
    block = pictures + b"\r\n[SPLIT]\r\n"
    with open(path, "wb") as out:
        written = 0
        while written < size_bytes:
            out.write(block)
            written += len(block)


def make_collection_of(path, pictures):
    """The sample's pictures repeated until there are `pictures` of them."""
    with open(os.path.join(ROOT, "samples", "split_lines.txt"), "rb") as sample:
        sample_pictures = split_pictures(sample.read())
    chosen = [sample_pictures[i % len(sample_pictures)] for i in range(pictures)]
    with open(path, "wb") as out:
        out.write(b"\r\n[SPLIT]\r\n".join(chosen) + b"\r\n")


def split_pictures(source):
    """The pictures of a [SPLIT] collection, each without its last line end."""
    lines = source.replace(b"\r\n", b"\n").split(b"\n")
    pictures, current = [], []
    for line in lines:
        if line == b"[SPLIT]":
            pictures.append(b"\n".join(current))
            current = []
        else:
            current.append(line)
    if current and current != [b""]:
        pictures.append(b"\n".join(current).rstrip(b"\n"))
    return pictures


# The art's font as the default templates name it; the floor draws the same glyphs.
FLOOR_HEAD = (b'<!DOCTYPE html>\n<html lang="ja">\n<head>\n<meta charset="Shift_JIS">\n'
              b'<style>pre { content-visibility: auto; font: 16px/18px "MS PGothic", '
              b'"IPAMonaPGothic", "Mona", "Monapo", "Saitamaar", sans-serif; }</style>\n'
              b'</head>\n<body>\n')


def install_floor_program(folder, korvane):
    """A copy of Korvane whose templates frame each picture's page text in a bare <pre>."""
    os.makedirs(folder)
    program = os.path.join(folder, "Korvane")
    shutil.copy(korvane, program)
    template_dir = os.path.join(folder, "template")
    os.makedirs(template_dir)
    for name, data in (("header.html", FLOOR_HEAD), ("pageheader.html", b"<pre>"),
                       ("pagefooter.html", b"</pre>\n"), ("footer.html", b"</body>\n</html>\n")):
        with open(os.path.join(template_dir, name), "wb") as out:
            out.write(data)
    return program


def make_floor(source, path, first=0, end=None):
    """The pictures of the source (from `first` to `end`) as bare <pre> blocks, one per picture."""
    with open(source, "rb") as text:
        pictures = split_pictures(text.read())[first:end]
    with open(path, "wb") as out:
        out.write(FLOOR_HEAD)
        for picture in pictures:
            escaped = picture.replace(b"&", b"&amp;").replace(b"<", b"&lt;").replace(b">", b"&gt;")
            out.write(b"<pre>" + escaped + b"</pre>\n")
        out.write(b"</body>\n</html>\n")
    return len(pictures)


def install_program(folder, korvane, templates_dir, templates_rev):
    """A copy of Korvane with the chosen templates in the folder "template" beside it."""
    program = os.path.join(folder, "Korvane")
    shutil.copy(korvane, program)
    template_dir = os.path.join(folder, "template")
    os.makedirs(template_dir)
    for name in TEMPLATES + OPTIONAL_TEMPLATES:
        target = os.path.join(template_dir, name)
        optional = name in OPTIONAL_TEMPLATES
        if templates_rev:
            shown = subprocess.run(["git", "-C", ROOT, "show", "%s:template/%s" % (templates_rev, name)],
                                   check=not optional, capture_output=True)
            if shown.returncode == 0:
                with open(target, "wb") as out:
                    out.write(shown.stdout)
        elif not optional or os.path.exists(os.path.join(templates_dir, name)):
            shutil.copy(os.path.join(templates_dir, name), target)
    return program


class DevTools:
    """The DevTools protocol on --remote-debugging-pipe: JSON messages ended by a zero byte."""

    def __init__(self, chromium, extra_flags):
        self.profile = tempfile.mkdtemp(prefix="kvn-timing-profile-")
        to_browser_r, to_browser_w = os.pipe()
        from_browser_r, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + self.profile, "--window-size=1280,800",
                 "--remote-debugging-pipe"] + extra_flags
        # Its sandbox refuses to run as root.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def wire_pipes():
            # Chromium reads commands on fd 3 and writes on fd 4; move the ends out of the way
            # first, as a pipe may already sit on 3 or 4.
            reading = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD_CLOEXEC, 10)
            writing = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD_CLOEXEC, 10)
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        self.process = subprocess.Popen([chromium] + flags + ["about:blank"], close_fds=False,
                                        preexec_fn=wire_pipes, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.out = os.fdopen(to_browser_w, "wb")
        self.inp = os.fdopen(from_browser_r, "rb")
        self.next_id = 0
        self.pending = b""
        self.events = []

    def _read(self):
        while b"\0" not in self.pending:
            chunk = self.inp.read1(1 << 20)
            if not chunk:
                raise RuntimeError("chromium closed the pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.out.write(json.dumps(message).encode() + b"\0")
        self.out.flush()
        while True:
            reply = self._read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, session):
        while True:
            for i, event in enumerate(self.events):
                if event.get("method") == method and event.get("sessionId") == session:
                    return self.events.pop(i)
            self.events.append(self._read())

    def close(self):
        try:
            self.call("Browser.close")
        except (RuntimeError, BrokenPipeError):
            pass
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


PAINT_AND_LOAD = """
new Promise(resolve => {
  const done = paint => {
    const navigation = performance.getEntriesByType("navigation")[0];
    resolve(JSON.stringify({paint: paint, load: navigation.loadEventEnd}));
  };
  const entries = performance.getEntriesByName("first-contentful-paint");
  if (entries.length > 0) return done(entries[0].startTime);
  new PerformanceObserver(list => {
    for (const entry of list.getEntries())
      if (entry.name === "first-contentful-paint") done(entry.startTime);
  }).observe({type: "paint", buffered: true});
})
"""


def time_page(chromium, page, extra_flags):
    tools = DevTools(chromium, extra_flags)
    try:
        target = tools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = tools.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        tools.call("Page.enable", session=session)
        started = time.monotonic()
        tools.call("Page.navigate", {"url": "file://" + page}, session=session)
        tools.wait_event("Page.loadEventFired", session)
        wall = time.monotonic() - started
        result = tools.call("Runtime.evaluate", {"expression": PAINT_AND_LOAD, "awaitPromise": True,
                                                 "returnByValue": True}, session=session)
        figures = json.loads(result["result"]["value"])
        return figures["paint"] / 1000, figures["load"] / 1000, wall
    finally:
        tools.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size-mb", type=float, action="append",
                        help="size of a generated collection in MB (10**6 bytes); repeatable")
    parser.add_argument("--pictures", type=int, action="append",
                        help="a generated collection of this many pictures; repeatable")
    parser.add_argument("--runs", type=int, default=3, help="loads per page; the median is shown")
    parser.add_argument("--korvane", default=os.path.join(ROOT, "build", "default", "cli", "Korvane"))
    parser.add_argument("--templates", default=os.path.join(ROOT, "template"),
                        help="folder holding the four templates")
    parser.add_argument("--templates-rev", help="take the templates from this git revision instead")
    parser.add_argument("--no-floor", action="store_true", help="load the page only")
    parser.add_argument("--page-text-floor", action="store_true",
                        help="also load the page text as Korvane writes it (<br>, links) in bare "
                             "<pre> blocks: what the templates alone cost")
    parser.add_argument("--split", type=int,
                        help="convert with --split N and load the middle part against the floor "
                             "of its own pictures")
    parser.add_argument("--chromium", default=shutil.which("chromium") or "chromium")
    parser.add_argument("--chromium-flag", action="append", default=[],
                        help="one more flag for chromium; repeatable")
    args = parser.parse_args()

    collections = [("%g MB" % size, "large_%g" % size, size, None) for size in args.size_mb or []]
    collections += [("%d pictures" % count, "pictures_%d" % count, None, count)
                    for count in args.pictures or []]
    if not collections:
        collections = [("10 MB", "large_10", 10.0, None)]

    work = tempfile.mkdtemp(prefix="kvn-timing-")
    try:
        program = install_program(work, args.korvane, args.templates, args.templates_rev)
        floor_program = install_floor_program(os.path.join(work, "floor"), args.korvane)
        print("templates: %s" % (args.templates_rev or args.templates))
        for label, stem, size, count in collections:
            source = os.path.join(work, stem + ".txt")
            if count is None:
                make_collection(source, int(size * 1e6))
            else:
                make_collection_of(source, count)
            split = ["--split", str(args.split)] if args.split else []
            subprocess.run([program, "-o", work] + split + [source], check=True)
            page = os.path.join(work, stem + ".html")
            floor = os.path.join(work, stem + ".floor.html")
            if args.split:
                parts = sorted(name for name in os.listdir(work)
                               if name.startswith(stem + ".") and name.endswith(".html"))
                print("  %s: %d parts, %.1f MB in all (source %.1f MB)"
                      % (label, len(parts), sum(os.path.getsize(os.path.join(work, name))
                                                for name in parts) / 1e6,
                         os.path.getsize(source) / 1e6))
                page = os.path.join(work, parts[len(parts) // 2])  # the first part sorts first
                number = int(page.rsplit(".part", 1)[1].split(".")[0]) if ".part" in page else 1
                first = (number - 1) * args.split
                pictures = make_floor(source, floor, first, first + args.split)
                print("  %s: part %d" % (label, number))
            else:
                pictures = make_floor(source, floor)
            # In parts, the same part of the page text: the floor of its own pictures.
            text_floor = os.path.join(work, "floor", os.path.basename(page))
            if args.page_text_floor:
                subprocess.run([floor_program, "-o", os.path.join(work, "floor")] + split + [source],
                               check=True)
            runs, floor_runs, text_floor_runs = [], [], []
            # Interleaved, so that a busy spell of the machine weighs on both alike.
            for _ in range(args.runs):
                runs.append(time_page(args.chromium, page, args.chromium_flag))
                if not args.no_floor:
                    floor_runs.append(time_page(args.chromium, floor, args.chromium_flag))
                if args.page_text_floor:
                    text_floor_runs.append(time_page(args.chromium, text_floor, args.chromium_flag))
            for name, path, measured in (("page", page, runs), ("floor", floor, floor_runs),
                                         ("page-text floor", text_floor, text_floor_runs)):
                for paint, load, wall in measured:
                    print("  %s, %s %.1f MB: first paint %.2f s, load %.2f s (wall %.2f s)"
                          % (label, name, os.path.getsize(path) / 1e6, paint, load, wall))
            page_load = statistics.median(r[1] for r in runs)
            print("  %s (%d pictures) page median: first paint %.2f s, load %.2f s"
                  % (label, pictures, statistics.median(r[0] for r in runs), page_load))
            if floor_runs:
                floor_load = statistics.median(r[1] for r in floor_runs)
                print("  %s floor median: first paint %.2f s, load %.2f s; page / floor %.2f"
                      % (label, statistics.median(r[0] for r in floor_runs), floor_load,
                         page_load / floor_load))
            if text_floor_runs:
                floor_load = statistics.median(r[1] for r in text_floor_runs)
                print("  %s page-text floor median: first paint %.2f s, load %.2f s; page / floor %.2f"
                      % (label, statistics.median(r[0] for r in text_floor_runs), floor_load,
                         page_load / floor_load))
            sys.stdout.flush()
            for path in (page, floor, text_floor, source):
                if os.path.exists(path):
                    os.remove(path)
            for folder in (work, os.path.join(work, "floor")):
                for name in os.listdir(folder):
                    if name.startswith(stem + ".") and name.endswith(".html"):
                        os.remove(os.path.join(folder, name))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
