# Completes LINE at its end in an interactive zsh (on a pseudo-terminal) whose completion
# functions come from DIR (their dump: DIR/.zcompdump), as TAB does, and prints the matches
# offered, separated by '|'.
#
# usage: zsh -f zsh_complete.zsh DIR LINE
zmodload zsh/zpty
dir=$1 line=$2
zpty z zsh -f -i
zpty -w z "PS1=''; fpath=($dir \$fpath); autoload -U compinit; compinit -u -d $dir/.zcompdump; bindkey '^I' complete-word"
zpty -w z 'compadd() { local -a h; builtin compadd -O h "$@"; hits+=($h); builtin compadd "$@" }; typeset -ga hits'
zpty -w z 'mark() { print -r -- "@@""(${(j:|:)hits})""@@" }; comppostfuncs=(mark)'
zpty -w z "$line"$'\t'
out=
# The matches, printed by a function the completion system calls when it is done; ten seconds at
# most.
for ((n = 0; n < 200; n++)); do
  if zpty -r -t z chunk 2>/dev/null; then out+=$chunk; [[ $out == *')@@'* ]] && break; else sleep 0.05; fi
done
zpty -d z
print -r -- ${${out##*@@\(}%%\)@@*}
