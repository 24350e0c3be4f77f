# Bash completion for vorbik: its options (after / or -, in the case typed),
# file names after /SF and /ICON and for every input of the program, and
# program names from PATH where the program is expected. A word that begins
# with / is offered the file names it starts too, so no path is hidden.

_vorbik_options=(B BG C DEBUG DOS F FG FS I ICON INV K MAX MIN N PGM PM POS= SF WAIT WIN)

_vorbik_programs()
{
    local dir file
    local IFS=:
    for dir in $PATH; do
        for file in "${dir:-.}/$1"*; do
            [[ -f $file && -x $file ]] && printf '%s\n' "${file##*/}"
        done
    done | sort -u
}

_vorbik()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local expect=option word i
    COMPREPLY=()
    # What the words before this one leave it to be.
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $expect in
            file) expect=option; continue ;;
            program) expect=input; continue ;;
            input) continue ;;
        esac
        case ${word^^} in
            /SF | -SF | /ICON | -ICON) expect=file ;;
            /PGM | -PGM) expect=program ;;
            [/-]* | \"*) ;;
            *) expect=input ;;
        esac
    done

    case $expect in
        file | input)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        program)
            if [[ $cur == */* ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            else
                mapfile -t COMPREPLY < <(_vorbik_programs "$cur")
            fi
            return
            ;;
    esac

    case $cur in
        [/-]*)
            local lead=${cur:0:1} typed=${cur:1} option
            local lower=0
            [[ $typed =~ [a-z] && ! $typed =~ [A-Z] ]] && lower=1
            for option in "${_vorbik_options[@]}"; do
                if [[ ${option,,} == "${typed,,}"* ]]; then
                    ((lower)) && option=${option,,}
                    COMPREPLY+=("$lead$option")
                fi
            done
            if [[ $lead == / ]]; then
                compopt -o filenames 2>/dev/null
                local files
                mapfile -t files < <(compgen -f -- "$cur")
                COMPREPLY+=("${files[@]}")
            fi
            ;;
        \"*) ;;
        *) mapfile -t COMPREPLY < <(_vorbik_programs "$cur") ;;
    esac
}

complete -F _vorbik vorbik
