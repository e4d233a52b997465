#!/usr/bin/env bash
# The source archive: named after the version, it holds exactly the files of the tree it was made
# from (the tag vX.Y.Z, else HEAD), and builds and converts the samples as the Quick start says.
#
#   tests/release/check_source.sh [packages folder]
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
packages=$(realpath "${1:-$source_dir/build/packages}")
version=$(sed -n 's/^project(Korvane VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
archive="$packages/korvane-$version.tar.gz"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -f "$archive" ] || fail "no $archive (run tools/release first)"
tree=HEAD
if git -C "$source_dir" rev-parse -q --verify "refs/tags/v$version" >/dev/null; then
  tree="v$version"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$archive" -C "$work"
[ "$(ls "$work")" = "korvane-$version" ] ||
  fail "the archive does not unpack into korvane-$version/"
(cd "$work/korvane-$version" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) \
  >"$work/unpacked"
git -C "$source_dir" ls-tree -r --name-only "$tree" | LC_ALL=C sort >"$work/tree"
diff "$work/tree" "$work/unpacked" || fail "the archive does not hold the files of $tree"

cd "$work/korvane-$version"
cmake -S . -B build/quick -DCMAKE_BUILD_TYPE=Release -DKVN_BUILD_TESTS=OFF >/dev/null
cmake --build build/quick >/dev/null
shown=$(build/quick/cli/Korvane --version)
[ "$shown" = "Korvane $version" ] || fail "the archive's build shows '$shown'"
build/quick/cli/Korvane -o converted samples/*.txt
pages=$(find converted -name '*.html' | wc -l)
samples=$(find samples -name '*.txt' | wc -l)
[ "$pages" = "$samples" ] || fail "$pages pages for $samples samples"
echo "PASS: korvane-$version.tar.gz holds $tree and builds"
