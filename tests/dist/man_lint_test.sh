#!/usr/bin/env bash
# Renders each manual page the way groff and man do and fails on any
# warning: a page that renders with warnings shows garbled text to users.
#
#   man_lint_test.sh PAGE...
set -uo pipefail
failures=0
for page in "$@"; do
  warnings=$({
    groff -ww -z -man "$page"
    LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" >/dev/null
  } 2>&1)
  if [[ -n $warnings ]]; then
    printf 'FAIL: %s\n%s\n' "$page" "$warnings" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "manual pages: no warnings"
