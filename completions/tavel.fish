# fish completion for tavel: no options of its own, the common Qt ones.
complete -c tavel -f
complete -c tavel -o platform -x -a 'xcb wayland offscreen' -d 'Qt platform plugin'
complete -c tavel -o style -x -d 'Widget style'
complete -c tavel -o stylesheet -r -F -d 'Style sheet file'
complete -c tavel -o reverse -d 'Right-to-left layout'
