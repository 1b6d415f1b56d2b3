# bash completion for nexil: the candidates are answered by the nexil binary on every Tab.
# Installed by: nexil completions install bash

_nexil() {
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words=()
    read -r -d '' -a words <<< "$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    local cur=${words[${#words[@]}-1]}

    local -a lines=()
    mapfile -t lines < <(command nexil __complete bash -- "${words[@]:1}" 2>/dev/null)

    COMPREPLY=()
    if [[ ${lines[0]-} == :dirs ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return 0
    fi
    if [[ ${lines[0]-} == :hint* ]]; then
        return 0
    fi

    # bash replaces only what follows the last word break of the word, so
    # the candidates lose what bash keeps.
    local lead=""
    if [[ $COMP_WORDBREAKS == *:* && $cur == *:* ]]; then
        lead=${cur%"${cur##*:}"}
    fi
    if [[ $COMP_WORDBREAKS == *=* && ${cur#"$lead"} == *=* ]]; then
        lead=${cur%"${cur##*=}"}
    fi
    local c
    for c in "${lines[@]}"; do
        COMPREPLY+=("${c#"$lead"}")
    done
    if [[ ${#lines[@]} -eq 1 && ( ${lines[0]} == *: || ${lines[0]} == */ ) ]]; then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F _nexil nexil
