#!/usr/bin/env bash
# The Debian packages as dpkg-buildpackage makes them from debian/: wavwiden-cli
# holds the command (stripped, with no Qt among its dependencies), its manual
# page and bash completion; wavwiden holds the window, its manual page, the
# desktop entry that opens WAV files, the icon and the AppStream metadata. Both
# carry the copyright (the LICENSE's terms) and a changelog of the package's
# own version; lintian --pedantic finds neither errors nor warnings in the
# .changes, the .dsc and the .debs.
#   package_test.sh SOURCE_DIR CHANGES_FILE...
# (the .changes of dpkg-buildpackage -S and -b, in one folder)
set -uo pipefail
source=$1
shift
changes=()
for c in "$@"; do changes+=("$(realpath "$c")"); done

for tool in dpkg-deb dpkg-parsechangelog file; do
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

dir=$(dirname "${changes[0]}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A deb=()
for name in wavwiden wavwiden-cli; do
  debs=("$dir/${name}_"*.deb)
  if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "no single package $name in $dir: ${debs[*]}"
    continue
  fi
  deb[$name]=${debs[0]}
  dpkg-deb -x "${debs[0]}" "$scratch/$name"
done
if [ ${#deb[@]} -ne 2 ]; then
  exit 1
fi
cli_root=$scratch/wavwiden-cli
window_root=$scratch/wavwiden
cli=$cli_root/usr/bin/wavwiden-cli

check_files() {
  local root=$1
  shift
  for path in "$@"; do
    [ -f "$root/$path" ] || fail "$path is not in $(basename "$root")"
  done
}
check_files "$cli_root" usr/bin/wavwiden-cli usr/share/man/man1/wavwiden-cli.1.gz \
  usr/share/bash-completion/completions/wavwiden-cli usr/share/locale/ja/LC_MESSAGES/wavwiden-cli.mo \
  usr/share/doc/wavwiden-cli/copyright usr/share/doc/wavwiden-cli/changelog.gz
check_files "$window_root" usr/bin/wavwiden usr/share/man/man1/wavwiden.1.gz \
  usr/share/applications/wavwiden.desktop usr/share/icons/hicolor/256x256/apps/wavwiden.png \
  usr/share/metainfo/io.github.wavwiden.wavwiden.metainfo.xml \
  usr/share/doc/wavwiden/copyright usr/share/doc/wavwiden/changelog.gz
# Each file in one package only, so that both install side by side.
[ ! -e "$cli_root/usr/bin/wavwiden" ] || fail "wavwiden-cli holds the window"
[ ! -e "$window_root/usr/bin/wavwiden-cli" ] || fail "wavwiden holds the command line"

for program in "$cli_root"/usr/bin/* "$window_root"/usr/bin/*; do
  file -b "$program" | grep -q ', stripped' || fail "$program is not stripped"
done

# A server installs wavwiden-cli without Qt or fonts; the window gets its
# font and Qt's platform plugins, which linking does not show.
cli_depends=$(dpkg-deb -f "${deb[wavwiden-cli]}" Depends)
if grep -qiE 'qt|font' <<<"$cli_depends"; then fail "wavwiden-cli depends on $cli_depends"; fi
window_depends=$(dpkg-deb -f "${deb[wavwiden]}" Depends)
for need in libqt6widgets6 qt6-qpa-plugins fonts-ipafont-gothic; do
  grep -q "$need" <<<"$window_depends" || fail "wavwiden does not depend on $need: $window_depends"
done

# The command line finds its catalogue where the package puts it (from its
# own folder, here where the package was unpacked) and speaks Japanese;
# English under the C locale, as its manual page is.
if locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  help=$(LC_ALL=ja_JP.UTF-8 LANGUAGE= "$cli" --help)
  grep -q '^使い方: wavwiden-cli' <<<"$help" || fail "wavwiden-cli does not speak Japanese under LC_ALL=ja_JP.UTF-8"
else
  echo "(no ja_JP.UTF-8 locale here: the Japanese of wavwiden-cli is not tried)"
fi
help=$(LC_ALL=C "$cli" --help)
grep -q '^Usage: wavwiden-cli' <<<"$help" || fail "wavwiden-cli does not speak English under LC_ALL=C"

# The manual pages: wavwiden-cli's names every option of --help (it is made
# from it), and both render without a complaint from groff.
man=$scratch/man
mkdir -p "$man"
cp "$cli_root"/usr/share/man/man1/*.gz "$window_root"/usr/share/man/man1/*.gz "$man/"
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
for name in wavwiden wavwiden-cli; do
  copyright=$scratch/$name/usr/share/doc/$name/copyright
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$name: copyright does not start with the DEP-5 Format line"
  grep -qx 'Copyright: 2026 the wavwiden developers' "$copyright" || fail "$name: copyright names other holders"
  license=$(sed -n '/^Permission is hereby granted/,$p' "$source/LICENSE")
  granted=$(awk '/^License: Expat$/ { n++; next } n == 2 && /^ / { print }' "$copyright" | sed -e 's/^ \.$//' -e 's/^ //')
  [ -n "$license" ] && [ "$license" = "$granted" ] || fail "$name: the copyright's license text is not the LICENSE's"

  # The changelog's top entry is the package's version.
  zcat "$scratch/$name/usr/share/doc/$name/changelog.gz" >"$scratch/changelog"
  top=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)
  version=$(dpkg-deb -f "${deb[$name]}" Version)
  [ "$top" = "$version" ] || fail "$name: the changelog's top entry is $top, the package is $version"
done

# The desktop entry passes a file manager's file and claims WAV files.
desktop=$window_root/usr/share/applications/wavwiden.desktop
grep -qx 'Exec=wavwiden %f' "$desktop" || fail "the desktop entry does not pass a file"
for type in audio/x-wav audio/wav audio/vnd.wave audio/wave; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not claim $type"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate complains"
fi

# The AppStream metadata, as a software centre reads it (the screenshots'
# addresses are not fetched), names the desktop entry it describes.
metainfo=$window_root/usr/share/metainfo/io.github.wavwiden.wavwiden.metainfo.xml
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli finds faults in the metainfo"
else
  echo "(appstreamcli is not installed: the metainfo is not validated)"
fi
grep -q '<launchable type="desktop-id">wavwiden.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch wavwiden.desktop"

if command -v lintian >/dev/null; then
  # Errors and warnings fail (the pedantic tags are shown too); a warning
  # that stands is overridden in debian/ with its reason.
  lintian --pedantic --fail-on error,warning "${changes[@]}" 2>&1 | grep -v 'running with root privileges'
  [ "${PIPESTATUS[0]}" -eq 0 ] || fail "lintian reports errors or warnings"
else
  echo "(lintian is not installed: the packages are not checked by it)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s) in the packages in $dir"
  exit 1
fi
echo "the packages in $dir: all checks pass"
