# bash completion for cmdtavel                             -*- shell-script -*-

# The drive letters cmdtavel would map: those of SIFTERLY_DRIVES
# (LETTER=DIRECTORY or LETTER:FSNAME=DIRECTORY, separated by ';'), or
# without it C for / and D, E, ... for each further file system mounted
# from a block device, in mount-table order.
_cmdtavel_drive_letters() {
    local entry letters=
    if [[ -v SIFTERLY_DRIVES ]]; then
        local IFS=';'
        for entry in $SIFTERLY_DRIVES; do
            [[ $entry =~ ^([A-Za-z])(:[^=]*)?=.+ ]] && letters+=${BASH_REMATCH[1]^^}
        done
    else
        local source target rest device further=DEFGHIJKLMNOPQRSTUVWXYZ seen
        seen=" $(stat -c %d / 2>/dev/null) "
        letters=C
        while read -r source target rest; do
            [[ $source == /dev/* && -n $further ]] || continue
            printf -v target '%b' "$target" # the table writes \040 for a blank
            device=$(stat -c %d -- "$target" 2>/dev/null) || continue
            [[ $seen == *" $device "* ]] && continue
            seen+="$device "
            letters+=${further:0:1}
            further=${further:1}
        done </proc/self/mounts
    fi
    grep -o . <<<"$letters" | sort -u
}

_cmdtavel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [[ $prev == -j ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur")
        return
    fi
    [[ $prev == -e || $prev == --contains ]] && return # any text
    local drives_follow=
    [[ $prev == --update-index ]] && drives_follow=1
    # Count the operands before the word being completed.
    local i word operands=0 options_ended=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $options_ended || $word != -?* ]]; then
            ((operands++))
        elif [[ $word == -- ]]; then
            options_ended=1
        elif [[ $word == -j || $word == -e || $word == --contains ]]; then
            ((i++))
        elif [[ $word == --update-index ]]; then
            ((i++)) # its drives are all it takes
            ((i < COMP_CWORD)) && ((operands++))
        fi
    done
    ((operands > 0)) && return # a mask: any template, nothing to offer
    if [[ -z $drives_follow && -z $options_ended && $cur == -* ]]; then
        local options='-0 -i -j -e -E -y --index --contains --regex --ignore-case --update-index --'
        ((COMP_CWORD == 1)) && options+=' --help --version'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    # The drives operand is a run of letters: offer it extended by each
    # mapped letter it does not hold yet.
    local letter
    for letter in $(_cmdtavel_drive_letters); do
        [[ ${cur^^} == *$letter* ]] || COMPREPLY+=("$cur$letter")
    done
    [[ -n $cur ]] && COMPREPLY+=("$cur")
}

complete -F _cmdtavel cmdtavel
