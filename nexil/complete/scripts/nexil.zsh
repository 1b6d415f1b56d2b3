#compdef nexil
# zsh completion for nexil: the candidates are answered by the nexil binary on every Tab.
# Installed by: nexil completions install zsh

_nexil() {
    local -a lines
    lines=("${(@f)$(command nexil __complete zsh -- "${(@Q)words[2,CURRENT]}" 2>/dev/null)}")

    if [[ ${lines[1]} == :dirs ]]; then
        _path_files -/
        return
    fi
    if [[ ${lines[1]} == ':hint '* ]]; then
        _message -r "${lines[1]#:hint }"
        return 1
    fi

    local -a commands targets aliases functions values nospace options fields
    local line item
    for line in "${lines[@]}"; do
        [[ -n $line ]] || continue
        fields=("${(@ps:\t:)line}")
        item=${fields[3]//:/\\:}
        [[ -n ${fields[4]} ]] && item+=":${fields[4]}"
        if [[ ${fields[2]} == 1 ]]; then
            nospace+=("$item")
            continue
        fi
        case ${fields[1]} in
            command) commands+=("$item") ;;
            target) targets+=("$item") ;;
            alias) aliases+=("$item") ;;
            function) functions+=("$item") ;;
            value) values+=("$item") ;;
            flag) options+=("$item") ;;
        esac
    done

    local ret=1
    (( ${#commands} )) && _describe -t commands 'command' commands && ret=0
    (( ${#targets} )) && _describe -t ipc-targets 'IPC target' targets && ret=0
    (( ${#aliases} )) && _describe -t ipc-aliases 'IPC alias' aliases && ret=0
    (( ${#functions} )) && _describe -t functions 'function' functions && ret=0
    (( ${#values} )) && _describe -t values 'value' values && ret=0
    (( ${#nospace} )) && _describe -t values 'value' nospace -S '' && ret=0
    (( ${#options} )) && _describe -t options 'option' options && ret=0
    return ret
}

if [[ ${zsh_eval_context[-1]} == loadautofunc ]]; then
    _nexil "$@"
else
    compdef _nexil nexil
fi
