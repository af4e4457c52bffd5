# Types a command line and Tab into an interactive zsh that loads the
# completions of DIR, and prints every candidate offered, one per line.
#
#   zsh -f zsh_offers.zsh DIR 'COMMAND LINE'
zmodload zsh/zpty
dir=$1
line=$2
out=$(mktemp)
zpty shell zsh -f -i
zpty -w shell "PS1=''; fpath=(${(q)dir} \$fpath); autoload -U compinit; compinit -u -D"
# Record what reaches compadd; a function run after the completion marks
# its end.
zpty -w shell "compadd () { local -a hits; builtin compadd -O hits \"\$@\"; print -rl -- \$hits >>${(q)out}; builtin compadd \"\$@\" }"
zpty -w shell "_offers_complete () { comppostfuncs=(_offers_done); _main_complete }; _offers_done () { print -r -- '<done>' >>${(q)out} }"
zpty -w shell 'zle -C offers-complete complete-word _offers_complete; bindkey "^I" offers-complete'
zpty -w -n shell "$line"$'\t'
for _ in {1..200}; do
  [[ $(<$out) == *'<done>'* ]] && break
  sleep 0.1
done
zpty -d shell
grep -v -x -e '<done>' -e '' $out | sort -u
rm -f $out
