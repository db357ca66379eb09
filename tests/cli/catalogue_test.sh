#!/usr/bin/env bash
# The message catalogues against the sources:
#   catalogue_test.sh SOURCE_DIR XGETTEXT_ARGS...
# - every message that xgettext finds in cli/ has a Japanese translation in
#   po/ja.po that is neither empty nor fuzzy;
# - msgfmt --check finds nothing wrong (a translation's printf directives
#   take the values the English one's do, the header is complete);
# - po/wavwiden-cli.pot holds the messages of the sources as they are (the
#   wavwiden-cli-pot target was run after they changed).
set -euo pipefail
source=$1
shift
cd "$source"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

mapfile -t sources < <(ls cli/*.cpp cli/*.h | LC_ALL=C sort)
xgettext "$@" --output="$tmp/sources.pot" "${sources[@]}"

# msgcmp counts untranslated and fuzzy entries of ja.po as missing.
if ! msgcmp po/ja.po "$tmp/sources.pot" 2>"$tmp/msgcmp"; then
  echo "FAIL: messages of the sources without a Japanese translation in po/ja.po:"
  cat "$tmp/msgcmp"
  failed=1
fi
if ! LC_ALL=C msgfmt --check --statistics --output-file=/dev/null po/ja.po 2>"$tmp/stats"; then
  echo "FAIL: msgfmt --check po/ja.po:"
  failed=1
fi
cat "$tmp/stats"
if grep -Eq 'fuzzy|untranslated' "$tmp/stats"; then
  echo "FAIL: po/ja.po has fuzzy or untranslated messages"
  failed=1
fi
for pair in "po/wavwiden-cli.pot $tmp/sources.pot" "$tmp/sources.pot po/wavwiden-cli.pot"; do
  # shellcheck disable=SC2086
  if ! msgcmp --use-untranslated $pair 2>"$tmp/pot"; then
    echo "FAIL: po/wavwiden-cli.pot is not the sources' (cmake --build BUILD --target wavwiden-cli-pot):"
    cat "$tmp/pot"
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "catalogue: every message of the sources is translated into Japanese"
exit "$failed"
