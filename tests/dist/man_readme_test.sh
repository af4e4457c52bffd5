#!/usr/bin/env bash
# Fails when tavel's manual page leaves out what README says of tavel: every
# Alt key, the columns, the context menu's items, opening, sorting and the
# files tavel keeps. Each phrase must be in README too, so that the list
# follows README rather than the page.
#
#   man_readme_test.sh README.md tavel.1
set -uo pipefail
readme=$1
page=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou -rLL=2000n -rHY=0 "$2" 2>/dev/null | tr -s ' \n' '  ')
tavel_part=$(sed -n '/^## tavel$/,/^## [^#]/p' "$readme" | tr -s ' \n' '  ')

phrases=(
  "Name" "Folder" "Size" "Modified" "Created"
  "sorts by that column" "a third restores the order found" "Sort by"
  "Double-click or Enter opens" "xdg-open"
  "Open containing folder" "Copy path" "Shift+F10" "Ctrl+C" "text/uri-list"
  "The Delete key deletes the selection"
  "tavel.conf" "mode 0700" "Each store is chosen on its own"
)
mapfile -t keys < <(grep -o 'Alt+[A-Z]' <<<"$tavel_part" | sort -u)

failures=0
for phrase in "${phrases[@]}" "${keys[@]}"; do
  if [[ $tavel_part != *"$phrase"* ]]; then
    printf 'README no longer says "%s": update this test\n' "$phrase" >&2
    failures=$((failures + 1))
  elif [[ $page != *"$phrase"* ]]; then
    printf 'the manual page does not say "%s"\n' "$phrase" >&2
    failures=$((failures + 1))
  fi
done
((failures == 0)) || exit 1
echo "tavel's manual page covers README's tavel section"
