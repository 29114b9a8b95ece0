# bash completion for cardquery-cli: commands, options, formats, criterion names, kinds, the
# values of --where NAME=..., and the pack codes of the database in use (the one --db names, else
# $CARDQUERY_DB, else file/ocg.cqdb); the terms of a search's QUERY as those of --where, a name's
# operators after the name, the keys of --sort and count --by. The lists come from the program
# itself ("complete").

# A term being typed, NAME or NAME OP VALUE, as --where and a QUERY take it, in the caller's cur:
# sets its candidates, prefix (what stays before the part completed) and nospace.
_cardquery_cli_term() {
    if [[ $cur =~ ^([^=!\<\>~]*)(==|!=|<=|>=|=|<|>|~)(.*)$ ]]; then
        local name=${BASH_REMATCH[1]} value=${BASH_REMATCH[3]}
        prefix+=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
        # The alternatives typed so far stay; the last one is completed.
        if [[ $value =~ \|[^|]*$ ]]; then
            prefix+=${value:0:${#value}-${#BASH_REMATCH}+1}
            value=${BASH_REMATCH:1}
        fi
        [[ $value =~ ^\ * ]]  # the blanks before the value stay
        prefix+=$BASH_REMATCH
        cur=${value:${#BASH_REMATCH}}
        name=${name// /}
        mapfile -t candidates < <("$cli" "${db[@]}" complete values "$name" 2>/dev/null </dev/null)
    else
        mapfile -t candidates < <("$cli" complete names 2>/dev/null)
        local n
        for n in "${candidates[@]}"; do
            # A whole name: its operators follow.
            if [[ $n == "$cur" ]]; then
                mapfile -t candidates < <("$cli" complete operators "$cur" 2>/dev/null)
                prefix+=$cur
                cur=""
                break
            fi
        done
        nospace=1  # the operator, or the value, follows
    fi
}

_cardquery_cli() {
    # Words from the line itself: bash's own COMP_WORDS are split at '=', '<', '>' and '|',
    # which --where expressions are made of.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    local typed="" quoted=""
    # Inside quotes bash breaks no word: the reply replaces all after the quote, blanks and all
    # (a QUERY: 'attribute=暗 ra). An odd number of quotes leaves one open; one regular expression
    # tells, as a long line costs its length.
    local odd="^[^']*('[^']*'[^']*)*'([^']*)\$"
    if [[ $line =~ $odd ]]; then
        typed=${BASH_REMATCH[2]}
        quoted=1
        read -r -a words <<<"${line:0:${#line}-${#typed}-1}"
    else
        read -r -a words <<<"$line"
        if [[ -n $line && ! $line =~ [[:space:]]$ ]]; then
            typed=${words[${#words[@]}-1]}
            unset 'words[${#words[@]}-1]'
        fi
        if [[ $typed == [\"]* ]]; then
            quoted=1
            typed=${typed:1}
        fi
    fi
    local cli=${words[0]:-cardquery-cli}
    [[ $cli == */* && -x $cli ]] || cli=cardquery-cli

    # The command and the database named so far, and the option whose value is being typed.
    local -a db=()
    local command="" prev="" ended="" i w
    local -A valued=([--db]=1 [--pack]=1 [--kind]=1 [--field]=1 [--value]=1 [--where]=1 [--format]=1
        [--sort]=1 [--limit]=1 [--offset]=1 [--by]=1)
    for ((i = 1; i < ${#words[@]}; i++)); do
        w=${words[i]}
        if [[ -z $ended && $w == -- ]]; then
            ended=1
        elif [[ -z $ended && -n ${valued[$w]:-} ]]; then
            if ((i + 1 < ${#words[@]})); then
                [[ $w == --db ]] && db=(--db "${words[i + 1]}")
                i=$((i + 1))
            else
                prev=$w
            fi
        elif [[ -z $ended && $w == --db=* ]]; then
            db=(--db "${w#--db=}")
        elif [[ -n $ended || $w != -* ]]; then
            [[ -z $command ]] && command=$w
        fi
    done
    local cur=$typed
    if [[ -z $prev && -z $ended && $cur == --*=* && -n ${valued[${cur%%=*}]:-} ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi

    local -a candidates=()
    local prefix="" nospace=""
    case $prev in
        --db)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        # Standard input (--db -) is the shell's: the program reads /dev/null instead.
        --pack) mapfile -t candidates < <("$cli" "${db[@]}" complete packs 2>/dev/null </dev/null) ;;
        --kind) mapfile -t candidates < <("$cli" complete kinds 2>/dev/null) ;;
        --field) mapfile -t candidates < <("$cli" complete fields 2>/dev/null) ;;
        --format) mapfile -t candidates < <("$cli" complete formats "${command:-search}" 2>/dev/null) ;;
        --value) ;;
        --where) _cardquery_cli_term ;;
        --by) mapfile -t candidates < <("$cli" complete keys 2>/dev/null) ;;
        --sort)
            # The keys typed so far stay, and a key's '-'.
            [[ $cur =~ ^(.*,)?-? ]]
            prefix=$BASH_REMATCH
            cur=${cur:${#prefix}}
            mapfile -t candidates < <("$cli" complete sortkeys 2>/dev/null)
            ;;
        --limit | --offset) ;;
        *)
            if [[ -z $ended && -z $quoted && $cur == -* ]]; then
                mapfile -t candidates < <("$cli" complete options "$command" 2>/dev/null)
            elif [[ -z $command || $command == help ]]; then
                mapfile -t candidates < <("$cli" complete commands 2>/dev/null)
            elif [[ $command == search || $command == count ]]; then
                # A QUERY: the last term typed, after its blanks, parentheses and negations.
                [[ $cur =~ ^(.*[[:space:]\(])?[-!]* ]]
                prefix=$BASH_REMATCH
                cur=${cur:${#prefix}}
                _cardquery_cli_term
            fi
            ;;
    esac

    # Each reply completes the whole word as typed; bash replaces only the part after the word's
    # last break character ('=', '|', '<', '>' ... by default), so that much comes off. Lengths and
    # one regular expression, not patterns tried at every character: a long word costs its length.
    local head=${typed:0:${#typed}-${#prefix}-${#cur}} cut="" breaks="" k b c
    if [[ -z $quoted ]]; then
        # The break characters as a bracket expression: ']' first, '[', '^' and '-' last.
        for ((k = 0; k < ${#COMP_WORDBREAKS}; k++)); do
            b=${COMP_WORDBREAKS:k:1}
            [[ $b == [][\^-] ]] || breaks+=$b
        done
        [[ $COMP_WORDBREAKS == *"]"* ]] && breaks="]$breaks"
        [[ $COMP_WORDBREAKS == *"["* ]] && breaks+="["
        [[ $COMP_WORDBREAKS == *"^"* ]] && breaks+="^"
        [[ $COMP_WORDBREAKS == *"-"* ]] && breaks+="-"
        local after="[$breaks][^$breaks]*\$"
        [[ -n $breaks && $typed =~ $after ]] && cut=${typed:0:${#typed}-${#BASH_REMATCH}+1}
    fi
    COMPREPLY=()
    for c in "${candidates[@]}"; do
        if [[ $c == "$cur"* ]]; then
            c=$head$prefix$c
            COMPREPLY+=("${c:${#cut}}")
        fi
    done
    [[ -n $nospace ]] && compopt -o nospace 2>/dev/null
    return 0
}
complete -F _cardquery_cli cardquery-cli
