# fish completion for nexil: the candidates are answered by the nexil binary on every Tab.
# Installed by: nexil completions install fish

function __nexil_complete
    set -l tokens
    if string match -qr '^([4-9]|[1-9][0-9])' -- $version
        set tokens (commandline -xpc)
    else
        set tokens (commandline -opc)
    end
    set -e tokens[1]
    set -l cur (commandline -ct)
    set -l lines (command nexil __complete fish -- $tokens "$cur" 2>/dev/null)
    switch "$lines[1]"
        case :dirs
            __fish_complete_directories "$cur"
        case ':hint*'
            return
        case '*'
            for line in $lines
                printf '%s\n' $line
            end
    end
end

complete -c nexil -f -a '(__nexil_complete)'
