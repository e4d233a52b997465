#!/usr/bin/env bash
# The Debian packages as a user meets them: lintian over the three files, then installed with
# dpkg -i, the installed program, its templates, its man page and completion, and the README's
# pkg-config and CMake hosts built against the installed library; last, dpkg -r, and a check that
# dpkg's view of the machine and the file system are as they were.
#
#   tests/release/check_packages.sh [packages folder] [reference Korvane]
#
# Defaults: build/packages (tools/release) and build/release/cli/Korvane, whose pages, with the
# templates beside it, the installed program must write byte for byte (the time masked). Needs
# root; refuses to run where any of the packages, or a file of theirs, is already there.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(realpath "${1:-$source_dir/build/packages}")
reference=$(realpath "${2:-$source_dir/build/release/cli/Korvane}")
names=(korvane libkvn1 libkvn-dev)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "dpkg -i needs root"
for tool in dpkg-deb lintian man pkg-config cc cmake python3; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (Debian: apt-get install -y dpkg-dev lintian man-db pkg-config gcc" \
      "cmake python3)"
done
version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
debs=()
for name in "${names[@]}"; do
  file=$(find "$packages" -maxdepth 1 -name "${name}_${version}-*.deb" | head -n 1)
  [ -n "$file" ] || fail "no ${name}_${version}-*.deb in $packages (run tools/release first)"
  debs+=("$file")
done
[ -x "$reference" ] || fail "no reference program $reference"

# Nothing of ours may be there already: neither a package nor one of its files (an install from
# source under /usr, say), which dpkg -r would take away.
for name in "${names[@]}"; do
  if dpkg-query -W -f='${db:Status-Abbrev}' "$name" 2>/dev/null | grep -q '^[^u]'; then
    state=$(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' "$name")
    fail "the package $name is already on this machine ($state); remove it first"
  fi
done
for deb in "${debs[@]}"; do
  while read -r path; do
    path=${path#.}
    if [ -e "$path" ] || [ -L "$path" ]; then
      if [ ! -d "$path" ] || [ -L "$path" ]; then
        fail "$path is already there, installed from elsewhere; this test would replace and" \
          "remove it"
      fi
    fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done

work=$(mktemp -d)
snapshot() {
  dpkg-query -W -f='${Package}:${Architecture} ${Version} ${db:Status-Abbrev}\n' | sort
}
snapshot > "$work/before"
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then
    dpkg -r "${names[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian"
# Errors fail; the warnings left are known (see cmake/packaging.cmake).
lintian_status=0
lintian --fail-on error "${debs[@]}" >"$work/lintian" 2>&1 || lintian_status=$?
grep -v 'running with root privileges' "$work/lintian" || true
[ "$lintian_status" = 0 ] || fail "lintian reports errors (status $lintian_status)"

echo "== control fields"
depends=$(dpkg-deb -f "${debs[0]}" Depends)
grep -q 'libc6 (>=' <<<"$depends" ||
  fail "korvane depends on '$depends', not on libc6 by dpkg-shlibdeps"
dev_depends=$(dpkg-deb -f "${debs[2]}" Depends)
grep -qx "libkvn1 (= ${version}-[0-9]*)" <<<"$dev_depends" ||
  fail "libkvn-dev depends on '$dev_depends'"
dpkg-deb --ctrl-tarfile "${debs[1]}" | tar -xO ./shlibs |
  grep -qx "libKvn 1 libkvn1 (>= ${version}-[0-9]*)" ||
  fail "libkvn1 has no shlibs entry for libKvn.so.1"

echo "== dpkg -i"
installed=1
dpkg -i "${debs[@]}"

# Which package holds what: the program's things, the runtime file and its SONAME link, the rest.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
expect_owner() {
  local owner
  owner=$(dpkg -S "$2" 2>/dev/null | cut -d: -f1) || true
  [ "$owner" = "$1" ] || fail "$2 belongs to '${owner}', expected $1"
}
expect_owner korvane /usr/bin/Korvane
expect_owner korvane /usr/share/korvane/template/header.html
expect_owner korvane /usr/share/man/man1/Korvane.1.gz
expect_owner korvane /usr/share/bash-completion/completions/Korvane
expect_owner libkvn1 "/usr/lib/$multiarch/libKvn.so.$version"
expect_owner libkvn1 "/usr/lib/$multiarch/libKvn.so.1"
expect_owner libkvn-dev "/usr/lib/$multiarch/libKvn.so"
expect_owner libkvn-dev /usr/include/kvn.h
expect_owner libkvn-dev "/usr/lib/$multiarch/pkgconfig/kvn.pc"
expect_owner libkvn-dev "/usr/lib/$multiarch/cmake/Kvn/KvnConfig.cmake"
for file in /usr/bin/Korvane "/usr/lib/$multiarch/libKvn.so.$version"; do
  if readelf -d "$file" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "$file carries an rpath"; fi
  if readelf -S "$file" | grep -q '\.symtab'; then fail "$file is not stripped"; fi
done

echo "== the installed program"
for template in "$source_dir"/template/*; do
  cmp -s "$template" "/usr/share/korvane/template/${template##*/}" ||
    fail "/usr/share/korvane/template/${template##*/} is not template/${template##*/}"
done
on_path=$(command -v Korvane) || true
[ "$on_path" = /usr/bin/Korvane ] || fail "Korvane on the path is '$on_path'"
shown=$(Korvane --version)
[ "$shown" = "Korvane $version" ] || fail "Korvane --version shows '$shown'"
mkdir -p "$work/installed" "$work/reference"
cp -r "$source_dir/samples" "$work/installed/"
cp -r "$source_dir/samples" "$work/reference/"
(cd "$work/installed" && Korvane -o out samples/*) 2>"$work/installed.err" ||
  fail "the installed Korvane ended with status $?: $(cat "$work/installed.err")"
[ ! -s "$work/installed.err" ] || fail "the installed Korvane wrote: $(cat "$work/installed.err")"
(cd "$work/reference" && "$reference" -o out samples/*) || fail "the reference program failed"
python3 - "$work/reference/out" "$work/installed/out" <<'EOF'
import re, sys
from pathlib import Path
# The TIME text of the default footer; its weekday is one code page 932 character.
time = re.compile(rb"\d{4}/\d\d/\d\d\(..\) \d\d:\d\d:\d\d", re.S)
reference, installed = Path(sys.argv[1]), Path(sys.argv[2])
names = sorted(p.name for p in reference.iterdir())
if not names or names != sorted(p.name for p in installed.iterdir()):
    sys.exit(f"pages differ: {names} against {sorted(p.name for p in installed.iterdir())}")
for name in names:
    a, b = (time.sub(b"<TIME>", (folder / name).read_bytes()) for folder in (reference, installed))
    if a != b or b"<TIME>" not in b:
        sys.exit(f"{name}: the installed program's page differs from the build's")
print(f"{len(names)} pages as the build writes them")
EOF

echo "== man -w Korvane"
page=$(man -w Korvane) || fail "man -w Korvane finds nothing"
[ "$page" = /usr/share/man/man1/Korvane.1.gz ] || fail "man -w Korvane gives $page"
zcat "$page" | grep -q "Korvane $version" || fail "the man page does not carry the version $version"

echo "== bash completion"
completion=$(bash -c 'source /usr/share/bash-completion/completions/Korvane && complete -p Korvane')
[ -n "$completion" ] || fail "the completion defines nothing for Korvane"

echo "== hosts against the installed library"
base="$work/base"
mkdir -p "$base/template"
printf 'H %%FILE_NAME%% %%PAGE_COUNT%%\n' >"$base/template/header.html"
printf '<' >"$base/template/pageheader.html"
printf '>\n' >"$base/template/pagefooter.html"
printf 'F\n' >"$base/template/footer.html"
printf 'y' >"$work/source.txt"
expect_pages() {
  printf 'H from String 1\r\n<a<br>b>\r\nF\r\n' | cmp - "$1-string.html" || fail "$1-string.html"
  printf 'H source 1\r\n<y>\r\nF\r\n' | cmp - "$1-run.html" || fail "$1-run.html"
}
# The README's pkg-config host, as written there for a package under /usr.
# shellcheck disable=SC2046
cc "$source_dir/tests/library/consumer/main.c" $(pkg-config --cflags --libs kvn) -o "$work/pc-host"
pc_version=$(pkg-config --modversion kvn)
[ "$pc_version" = "$version" ] || fail "pkg-config gives the version $pc_version"
"$work/pc-host" "$base" "$work/pc-string.html" "$work/source.txt" "$work/pc-run.html"
expect_pages "$work/pc"
# The README's CMake host: find_package(Kvn) finds the package files in /usr.
cmake -S "$source_dir/tests/library/consumer" -B "$work/cmake-host" -G Ninja \
  -DKVN_VERSION="$version" >/dev/null
cmake --build "$work/cmake-host" >/dev/null
"$work/cmake-host/bin/kvn_consumer" "$base" "$work/cmake-string.html" "$work/source.txt" \
  "$work/cmake-run.html"
expect_pages "$work/cmake"

echo "== dpkg -r"
dpkg -r "${names[@]}"
installed=0
snapshot >"$work/after"
diff "$work/before" "$work/after" || fail "dpkg's list of packages differs from before"
for deb in "${debs[@]}"; do
  while read -r path; do
    path=${path#.}
    if { [ -e "$path" ] || [ -L "$path" ]; } && { [ ! -d "$path" ] || [ -L "$path" ]; }; then
      fail "$path is still there"
    fi
  done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done
for folder in /usr/share/korvane /usr/share/doc/korvane /usr/share/doc/libkvn1 \
  /usr/share/doc/libkvn-dev "/usr/lib/$multiarch/cmake/Kvn"; do
  [ ! -e "$folder" ] || fail "$folder is still there"
done
echo "PASS: the packages install, work and leave the machine as it was"
