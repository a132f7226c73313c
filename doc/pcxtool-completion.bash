# bash completion for pcxtool (installed as share/bash-completion/completions/pcxtool, where
# bash-completion loads it the first time pcxtool is completed). Completes the commands, the
# options of `pcxtool --help`, the values of --to and --layout, and file names by the extensions
# the command at that place reads: PCX and DCX files to info and decode, PNG and netpbm files to
# encode, the output formats after a decode's input, folders after -o.

_pcxtool() {
    local cur prev words cword split
    _init_completion -s || return

    local options="--plugin --to -o -j -Z --png-level --memory --dpi --layout --grey --gray --force --strict
                   --fill-missing --json --help --version"

    case $prev in
        --to)
            COMPREPLY=($(compgen -W 'png ppm pgm pam null' -- "$cur"))
            return
            ;;
        --layout)
            COMPREPLY=($(compgen -W 'auto mono 16 256 rgb' -- "$cur"))
            return
            ;;
        --plugin)
            _filedir fll
            return
            ;;
        -o)
            _filedir -d
            return
            ;;
        -j | -Z | --png-level | --memory | --dpi)
            return
            ;;
    esac
    $split && return

    # The command is the first word that is not an option or an option's value; the words after
    # it are its files. -o makes every file an input.
    local command="" operands=0 folder=false i word
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
        case $word in
            --) ;;
            --plugin | --to | -o | -j | -Z | --png-level | --memory | --dpi | --layout)
                [[ $word == -o ]] && folder=true
                ((i++))
                ;;
            -o?*) folder=true ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=$word
                else
                    ((operands++))
                fi
                ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        "")
            COMPREPLY=($(compgen -W 'info decode encode' -- "$cur"))
            ;;
        info)
            _filedir '@(pcx|dcx)'
            ;;
        decode)
            if ! $folder && ((operands == 1)); then
                _filedir '@(png|ppm|pgm|pam)'
            else
                _filedir '@(pcx|dcx)'
            fi
            ;;
        encode)
            _filedir '@(png|pbm|pgm|ppm|pnm|pam)'
            ;;
    esac
} &&
    complete -F _pcxtool pcxtool
