#!/usr/bin/env bash
# README against the program:
#   readme_options_test.sh README WAVWIDEN_CLI
# Every option that `wavwiden-cli --help` lists (in the C locale) must be
# named in README, where its use is told. README holds no copy of --help:
# --help and the manual page made from it are the program's own list.
set -euo pipefail
readme=$1
cli=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

LANGUAGE= LC_ALL=C "$cli" --help >"$tmp/help" || fail "$cli --help exited with $?"
[ -s "$tmp/help" ] || fail "$cli --help printed nothing"
# A copy of --help in README would drift from it again: its first line is
# not there.
if grep -qF -- "$(head -n 1 "$tmp/help")" "$readme"; then
  fail "$readme holds a copy of --help (its line '$(head -n 1 "$tmp/help")'); point at --help instead"
fi

mapfile -t options < <(grep -oE '^ +(-[a-z], )?--[a-z0-9-]+' "$tmp/help" | grep -oE -- '--[a-z0-9-]+' | sort -u)
[ ${#options[@]} -ge 20 ] || fail "found only ${#options[@]} options in --help: ${options[*]}"
missing=()
for option in "${options[@]}"; do
  grep -qE -- "${option}([^a-z0-9-]|$)" "$readme" || missing+=("$option")
done
[ ${#missing[@]} -eq 0 ] || fail "options of --help that README does not name: ${missing[*]}"
echo "README tells of all ${#options[@]} options of --help"
