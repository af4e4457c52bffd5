# bash completion for tavel                                -*- shell-script -*-

# tavel has no options of its own; these are the common Qt ones.
_tavel() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    [[ $cur == -* ]] && mapfile -t COMPREPLY < <(compgen -W '-platform -style -stylesheet -reverse' -- "$cur")
}

complete -F _tavel tavel
