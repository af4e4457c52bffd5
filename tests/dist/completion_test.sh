#!/usr/bin/env bash
# Checks the shell completions: every file parses in its shell, and the
# cmdtavel ones offer the options and the mapped drive letters where they
# belong.
#
#   completion_test.sh COMPLETIONS_DIR PROGRAM...
set -uo pipefail
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
shift
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect NAME ACTUAL EXPECTED
expect() {
  [[ $2 == "$3" ]] || fail "$1: offered '$2', expected '$3'"
}

check_syntax() {
  local program=$1
  bash -n "$dir/$program.bash" || fail "bash -n $program.bash"
  zsh -n "$dir/_$program" || fail "zsh -n _$program"
  fish -n "$dir/$program.fish" || fail "fish -n $program.fish"
}

# bash_offers DRIVES WORD...: what bash offers for the last word, one line.
# DRIVES "-" leaves SIFTERLY_DRIVES unset.
bash_offers() {
  local drives=$1
  shift
  bash -c '
    [[ $1 == - ]] || export SIFTERLY_DRIVES=$1
    shift
    source "$0"
    COMP_WORDS=(cmdtavel "$@")
    COMP_CWORD=$#
    _cmdtavel
    echo "${COMPREPLY[*]}"' "$dir/cmdtavel.bash" "$drives" "$@"
}

# fish_offers DRIVES COMMANDLINE: the candidates fish offers, one line.
fish_offers() {
  local drives=$1
  # shellcheck disable=SC2016 # fish expands these
  SIFTERLY_DRIVES_TEST=$drives fish -c '
    test "$SIFTERLY_DRIVES_TEST" = -; or set -gx SIFTERLY_DRIVES $SIFTERLY_DRIVES_TEST
    source $argv[1]
    complete -C $argv[2] | string replace -r "\t.*" "" | string join " "' "$dir/cmdtavel.fish" "$2"
}

# zsh_offers DRIVES COMMANDLINE: the candidates zsh offers, sorted, one line.
zsh_offers() {
  local drives=$1
  (
    if [[ $drives == - ]]; then unset SIFTERLY_DRIVES; else export SIFTERLY_DRIVES=$drives; fi
    zsh -f "$here/zsh_offers.zsh" "$dir" "$2" | paste -sd ' '
  )
}

check_cmdtavel_offers() {
  local map='c=/srv;D:vfat=/media/stick;bad;f=;x=/tmp;d=/home'
  #     name                          drives  words            expected
  local cases=(
    'options first'                   -      '-'              '-0 -i -j -e -E -y --index --contains --regex --ignore-case --update-index -- --help --version'
    'long options only first'         -      '-0 --'          '--index --contains --regex --ignore-case --update-index --'
    'any text after -e'               "$map" '-e '            ''
    'drives after -e TEXT'            "$map" '-y -e text '    'C D X'
    'drives after --contains TEXT'    "$map" '--contains t '  'C D X'
    'drives from the map'             "$map" ''               'C D X'
    'drives run extended'             "$map" 'd'              'dC dX d'
    'drives after options'            "$map" '-0 -j 2 C'      'CD CX C'
    'drives after --'                 "$map" '-- '            'C D X'
    'thread counts after -j'          "$map" '-j 1'           '1'
    'drives to index'                 "$map" '--update-index ' 'C D X'
    'nothing after drives to index'   "$map" '--update-index C ' ''
    'nothing for a mask'              "$map" 'C '             ''
    'nothing for a second mask'       "$map" '-0 CD *.c '     ''
    'empty map offers nothing'        ''     ''               ''
  )
  local i words
  for ((i = 0; i < ${#cases[@]}; i += 4)); do
    read -ra words <<<"${cases[i + 2]}"
    [[ ${cases[i + 2]} == *' ' || -z ${cases[i + 2]} ]] && words+=('')
    expect "bash: ${cases[i]}" "$(bash_offers "${cases[i + 1]}" "${words[@]}")" "${cases[i + 3]}"
  done
  # Without SIFTERLY_DRIVES the map starts with C for /, whatever is mounted.
  expect 'bash: default map starts with C' "$(bash_offers - '' | cut -c1)" C
  expect 'fish: options first' "$(fish_offers - 'cmdtavel -')" \
    '-0 -E -e -i -j -y --contains --help --ignore-case --index --regex --update-index --version'
  expect 'fish: drives after -e TEXT' "$(fish_offers "$map" 'cmdtavel -e text ')" 'C D X'
  expect 'fish: drives from the map' "$(fish_offers "$map" 'cmdtavel -0 ')" 'C D X'
  expect 'fish: nothing for a mask' "$(fish_offers "$map" 'cmdtavel C ')" ''
  expect 'zsh: options first' "$(zsh_offers - 'cmdtavel -')" \
    '--contains --help --ignore-case --index --regex --update-index --version -0 -E -e -i -j -y'
  expect 'zsh: drives after -e TEXT' "$(zsh_offers "$map" 'cmdtavel -e text ')" 'C D X'
  expect 'fish: drives to index' "$(fish_offers "$map" 'cmdtavel --update-index ')" 'C D X'
  expect 'zsh: drives to index' "$(zsh_offers "$map" 'cmdtavel --update-index ')" 'C D X'
  expect 'zsh: drives from the map' "$(zsh_offers "$map" 'cmdtavel -0 ')" 'C D X'
  expect 'zsh: drives run extended' "$(zsh_offers "$map" 'cmdtavel -j 2 C')" 'CD CX'
  expect 'zsh: nothing for a mask' "$(zsh_offers "$map" 'cmdtavel C ')" ''
  expect 'zsh: default map starts with C' "$(zsh_offers - 'cmdtavel ' | cut -c1)" C
}

for program in "$@"; do
  check_syntax "$program"
done
check_cmdtavel_offers
((failures == 0)) || { echo "$failures completion check(s) failed" >&2; exit 1; }
echo "completions: all checks passed"
