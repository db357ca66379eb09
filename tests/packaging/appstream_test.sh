#!/usr/bin/env bash
# The window's AppStream metadata: appstreamcli finds nothing to object to,
# pedantic hints included (without the network: the screenshots' addresses
# are not fetched), and every screenshot it names is in the repository, under
# the path its address names, as a PNG picture.
#   appstream_test.sh METAINFO SOURCE_DIR
set -uo pipefail
metainfo=$1
source=$2

if ! command -v appstreamcli >/dev/null; then
  echo "SKIP: appstreamcli is not installed (scripts/setup installs it)"
  exit 77
fi
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli finds faults"

mapfile -t images < <(grep -o '<image[^>]*>[^<]*</image>' "$metainfo" | sed 's/<[^>]*>//g')
[ ${#images[@]} -ge 2 ] || fail "fewer than two screenshots: ${images[*]}"
for url in "${images[@]}"; do
  path=${url#https://raw.githubusercontent.com/wavwiden/wavwiden/main/}
  [ "$path" != "$url" ] || fail "$url is not an address of this repository's files"
  file -b "$source/$path" 2>/dev/null | grep -q '^PNG image data' || fail "$path (from $url) is no PNG picture here"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) in $(basename "$metainfo")"
  exit 1
fi
echo "$(basename "$metainfo"): valid, ${#images[@]} screenshots in the repository"
