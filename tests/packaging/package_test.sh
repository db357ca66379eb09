#!/usr/bin/env bash
# The Debian package as `cpack -G DEB` makes it from a built tree: it holds the
# programs (stripped), both manual pages, wavwiden-cli's completion, the desktop
# entry that opens WAV files, the copyright (the LICENSE's terms) and a
# changelog of the package's own version; lintian finds no errors in it.
#   package_test.sh BUILD_DIR SOURCE_DIR WAVWIDEN_CLI
set -uo pipefail
build=$1
source=$2
cli=$3

for tool in cpack dpkg-deb dpkg-parsechangelog; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/setup installs it)"
    exit 77
  fi
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# cpack writes its staging tree and the package into a folder of this run's
# own, so that it meets no other run of this test nor a `cpack` by hand.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if ! (cd "$build" && cpack -G DEB --config CPackConfig.cmake -B "$scratch/out" >"$scratch/cpack.log" 2>&1); then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack failed"
  exit 1
fi
debs=("$scratch"/out/*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "FAIL: cpack made no single .deb: ${debs[*]}"
  exit 1
fi
deb=${debs[0]}
root=$scratch/root
dpkg-deb -x "$deb" "$root"
doc=$root/usr/share/doc/wavwiden
man=$root/usr/share/man/man1

for path in usr/bin/wavwiden usr/bin/wavwiden-cli \
  usr/share/man/man1/wavwiden.1.gz usr/share/man/man1/wavwiden-cli.1.gz \
  usr/share/bash-completion/completions/wavwiden-cli \
  usr/share/applications/wavwiden.desktop usr/share/icons/hicolor/256x256/apps/wavwiden.png \
  usr/share/doc/wavwiden/copyright usr/share/doc/wavwiden/changelog.Debian.gz; do
  [ -f "$root/$path" ] || fail "$path is not in the package"
done

for program in "$root"/usr/bin/*; do
  file -b "$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# The manual pages: wavwiden-cli's names every option of --help (it is made
# from it), and both render without a complaint from groff.
page=$(zcat "$man/wavwiden-cli.1.gz" | sed 's/\\-/-/g')
mapfile -t options < <("$cli" --help | grep -oE -- '--[a-z0-9-]+' | sort -u)
[ ${#options[@]} -ge 7 ] || fail "found only ${#options[@]} options in --help"
for option in "${options[@]}"; do
  grep -qF -- "$option" <<<"$page" || fail "wavwiden-cli(1) does not name $option"
done
for section in NAME SYNOPSIS DESCRIPTION EXAMPLES '"EXIT STATUS"' '"SEE ALSO"'; do
  grep -qxF ".SH $section" <<<"$page" || fail "wavwiden-cli(1) has no section $section"
done
grep -qF "$("$cli" --version)" <<<"$page" || fail "wavwiden-cli(1) does not carry the version"
# Every exit status the program has gets an entry of its own: the stops
# (130, 143) as well as success, failure and a usage error.
exits=$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH [^"]/p' <<<"$page")
for status in 0 1 2 130 143; do
  grep -qxF ".B $status" <<<"$exits" || fail "wavwiden-cli(1) has no EXIT STATUS entry for $status"
done
zcat "$man/wavwiden.1.gz" | grep -q '^\.SH NAME' || fail "wavwiden(1) has no NAME section"
if command -v man >/dev/null; then
  for p in "$man"/*.1.gz; do
    complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$p" 2>&1 >/dev/null)
    [ -z "$complaints" ] || fail "$(basename "$p"): $complaints"
  done
fi

# The copyright file is machine-readable and grants the LICENSE's terms, word
# for word (its continuation lines are indented, a lone "." an empty line).
head -n 1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright does not start with the DEP-5 Format line"
grep -qx 'Copyright: 2026 the wavwiden developers' "$doc/copyright" || fail "copyright names other holders"
license=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
granted=$(awk '/^License: Expat$/ { n++; next } n == 2 && /^ / { print }' "$doc/copyright" | sed -e 's/^ \.$//' -e 's/^ //')
[ -n "$license" ] && [ "$license" = "$granted" ] || fail "the copyright's license text is not the LICENSE's"

# The changelog's top entry is the package's version.
zcat "$doc/changelog.Debian.gz" >"$scratch/changelog"
top=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)
version=$(dpkg-deb -f "$deb" Version)
[ "$top" = "$version" ] || fail "changelog.Debian's top entry is $top, the package is $version"

# The desktop entry passes a file manager's file and claims WAV files.
desktop=$root/usr/share/applications/wavwiden.desktop
grep -qx 'Exec=wavwiden %f' "$desktop" || fail "the desktop entry does not pass a file"
for type in audio/x-wav audio/wav audio/vnd.wave audio/wave; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not claim $type"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate complains"
fi

if command -v lintian >/dev/null; then
  # Errors fail; warnings are printed for whoever reads the log.
  lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors"
else
  echo "(lintian is not installed: the package is not checked by it)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) in $(basename "$deb")"
  exit 1
fi
echo "$(basename "$deb"): all checks pass"
