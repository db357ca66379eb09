#!/usr/bin/env bash
# README's usage block against the program:
#   readme_usage_test.sh README WAVWIDEN_CLI
# The fenced block that follows README's marker line (the comment that names
# this test) must be, line for line, what `wavwiden-cli --help` prints in the
# C locale; and every option --help lists must be named in README outside
# that block too, where its use is told.
set -euo pipefail
readme=$1
cli=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

# The block: from the first fence after the marker to the next fence.
awk '
  /CliReadme\.UsageIsTheHelp/ { marked = 1; next }
  marked && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { found = 1; exit }
  inside { print }
  END { if (!found) exit 1 }
' "$readme" >"$tmp/readme" || fail "$readme has no fenced block after the line that names CliReadme.UsageIsTheHelp"

LANGUAGE= LC_ALL=C "$cli" --help >"$tmp/help" || fail "$cli --help exited with $?"
[ -s "$tmp/help" ] || fail "$cli --help printed nothing"
if ! diff -u "$tmp/readme" "$tmp/help" >"$tmp/diff"; then
  echo "FAIL: the usage block of $readme differs from 'wavwiden-cli --help' (- README, + --help);"
  echo "      paste the output of 'LC_ALL=C wavwiden-cli --help' into the block:"
  cat "$tmp/diff"
  exit 1
fi

# Every option of --help is told of in README's own words too, outside the
# copy of --help.
awk '
  /CliReadme\.UsageIsTheHelp/ { marked = 1; next }
  marked == 1 && !inside && /^```/ { inside = 1; next }
  inside && /^```/ { inside = 0; marked = 2; next }
  !inside { print }
' "$readme" >"$tmp/rest"
mapfile -t options < <(grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' "$tmp/help" | grep -oE -- '--[a-z0-9-]+' | sort -u)
[ ${#options[@]} -ge 20 ] || fail "found only ${#options[@]} options in --help: ${options[*]}"
missing=()
for option in "${options[@]}"; do
  grep -qE -- "${option}([^a-z0-9-]|$)" "$tmp/rest" || missing+=("$option")
done
[ ${#missing[@]} -eq 0 ] || fail "options of --help that README names only in its copy of --help: ${missing[*]}"
echo "README's usage block is --help, and README tells of all ${#options[@]} options"
