# fish completion for cmdtavel

# The drive letters cmdtavel would map: those of SIFTERLY_DRIVES, or without
# it C for / and D, E, ... for each further file system mounted from a block
# device, in mount-table order.
function __cmdtavel_drive_letters
    if set -q SIFTERLY_DRIVES
        string split ';' -- $SIFTERLY_DRIVES | string match -r -g '^([A-Za-z])(?::[^=]*)?=.+' | string upper | sort -u
        return
    end
    set -l letters C
    set -l further D E F G H I J K L M N O P Q R S T U V W X Y Z
    set -l seen (stat -c %d / 2>/dev/null)
    while read -l source target rest
        string match -q '/dev/*' -- $source; and set -q further[1]; or continue
        set target (printf '%b' $target) # the table writes \040 for a blank
        set -l device (stat -c %d -- $target 2>/dev/null); or continue
        contains -- $device $seen; and continue
        set -a seen $device
        set -a letters $further[1]
        set -e further[1]
    end </proc/self/mounts
    printf '%s\n' $letters | sort -u
end

# The drives operand is a run of letters: offer it extended by each mapped
# letter it does not hold yet.
function __cmdtavel_drives
    set -l run (commandline -ct)
    string match -q -- '-*' $run; and return
    for letter in (__cmdtavel_drive_letters)
        string match -q -i -- "*$letter*" $run; or echo $run$letter
    end
end

# True while no operand has been given yet.
function __cmdtavel_needs_drives
    set -l words (commandline -opc)
    set -e words[1]
    set -l ended 0
    while set -q words[1]
        if test $ended = 1; or not string match -q -- '-?*' $words[1]
            return 1
        end
        switch $words[1]
            case --
                set ended 1
            case -j -e --contains
                set -e words[1]
            case --update-index
                # its drives come next, and are all it takes
                set -q words[2]; and return 1
                return 0
        end
        set -e words[1]
    end
    return 0
end

complete -c cmdtavel -f
complete -c cmdtavel -n __cmdtavel_needs_drives -s 0 -d 'End each path with a NUL byte'
complete -c cmdtavel -n __cmdtavel_needs_drives -s j -x -d 'Walk with N threads'
complete -c cmdtavel -n __cmdtavel_needs_drives -s e -l contains -x -d 'Print only files whose bytes hold TEXT'
complete -c cmdtavel -n __cmdtavel_needs_drives -s E -l regex -d 'TEXT is a regular expression (PCRE2)'
complete -c cmdtavel -n __cmdtavel_needs_drives -s y -l ignore-case -d 'Letters A to Z match in either case'
complete -c cmdtavel -n __cmdtavel_needs_drives -s i -l index -d 'Answer from the indexes of the drives'
complete -c cmdtavel -n __cmdtavel_needs_drives -l update-index -d 'Build or refresh the indexes of the drives'
complete -c cmdtavel -n __cmdtavel_needs_drives -l help -d 'Show the usage text'
complete -c cmdtavel -n __cmdtavel_needs_drives -l version -d 'Show the version'
complete -c cmdtavel -n __cmdtavel_needs_drives -a '(__cmdtavel_drives)' -d Drives
