# fish completion for cardquery-cli, as the bash one: commands, options, formats, criterion names,
# kinds, the values of --where NAME=..., and the pack codes of the database in use; the terms of a
# search's QUERY as those of --where, a name's operators after the name, the keys of --sort and
# count --by. The lists come from the program itself ("complete").

# A term being typed, NAME or NAME OP VALUE, as --where and a QUERY take it: prints what stays
# before the part completed, then the candidates, one a line.
function __cardquery_cli_term -a cli cur
    set -e argv[1..2]
    set -l db $argv
    if set -l m (string match -r -- '^([^=!<>~]*)(==|!=|<=|>=|=|<|>|~)' $cur)
        # The name, the operator and the alternatives typed so far stay.
        string match -r -- '^.*[=<>|~]' $cur
        $cli $db complete values (string replace -a ' ' '' -- $m[2]) 2>/dev/null </dev/null
    else if contains -- $cur ($cli complete names 2>/dev/null)
        # A whole name: its operators follow.
        echo $cur
        $cli complete operators $cur 2>/dev/null
    else
        echo ''
        $cli complete names 2>/dev/null
    end
end

function __cardquery_cli_complete
    set -l words (commandline -opc)
    # The token being typed, without the quote that opens it: fish matches the candidates unquoted.
    set -l cur (commandline -ct | string replace -r -- '^[\'"]' '')
    set -l cli $words[1]
    string match -q -- '*/*' $cli; and test -x $cli; or set cli cardquery-cli
    set -l valued --db --pack --kind --field --value --where --format --sort --limit --offset --by
    # The command and the database named so far, and the option whose value is being typed.
    set -l db
    set -l command
    set -l prev
    set -l ended
    set -l i 2
    while test $i -le (count $words)
        set -l w $words[$i]
        if test -z "$ended" -a "$w" = --
            set ended 1
        else if test -z "$ended"; and contains -- $w $valued
            if test $i -lt (count $words)
                set i (math $i + 1)
                test $w = --db; and set db --db $words[$i]
            else
                set prev $w
            end
        else if test -z "$ended"; and string match -q -- '--db=*' $w
            set db --db (string sub -s 6 -- $w)
        else if test -n "$ended"; or not string match -q -- '-*' $w
            test -z "$command"; and set command $w
        end
        set i (math $i + 1)
    end
    # Each candidate is the whole token: what stays before the part completed, then the part.
    set -l head
    if test -z "$prev" -a -z "$ended"; and set -l m (string match -r -- '^(--[a-z]+)=' $cur); and contains -- $m[2] $valued
        set prev $m[2]
        set head $m[1]
        set cur (string sub -s (math (string length -- $head) + 1) -- $cur)
    end
    # Standard input (--db -) is the shell's: the program reads /dev/null instead.
    set -l cands
    switch "$prev"
        case --db
            __fish_complete_path $cur | string replace -r -- '^' "$head"
            return
        case --pack
            set cands ($cli $db complete packs 2>/dev/null </dev/null)
        case --kind
            set cands ($cli complete kinds 2>/dev/null)
        case --field
            set cands ($cli complete fields 2>/dev/null)
        case --format
            test -n "$command"; or set command search
            set cands ($cli complete formats $command 2>/dev/null)
        case --value
            return
        case --where
            set -l term (__cardquery_cli_term $cli $cur $db)
            set head "$head$term[1]"
            set cands $term[2..-1]
        case --by
            set cands ($cli complete keys 2>/dev/null)
        case --sort
            # The keys typed so far stay, and a key's '-'.
            set head "$head"(string match -r -- '^(?:.*,)?-?' $cur)
            set cands ($cli complete sortkeys 2>/dev/null)
        case --limit --offset
            return
        case '*'
            if test -z "$ended"; and string match -q -- '-*' $cur
                set cands ($cli complete options $command 2>/dev/null)
            else if test -z "$command" -o "$command" = help
                set cands ($cli complete commands 2>/dev/null)
            else if test "$command" = search -o "$command" = count
                # A QUERY: the last term typed, after its blanks, parentheses and negations.
                set -l before (string match -r -- '^(?:.*[\s(])?[-!]*' $cur)
                set -l term (__cardquery_cli_term $cli (string sub -s (math (string length -- "$before") + 1) -- $cur) $db)
                set head "$head$before$term[1]"
                set cands $term[2..-1]
            end
    end
    for c in $cands
        printf '%s\n' "$head$c"
    end
end

complete -c cardquery-cli -f -a '(__cardquery_cli_complete)'
