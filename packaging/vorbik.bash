# Bash completion for vorbik: its options (after / or -, in the case typed),
# file names after /SF and /ICON, for every input of the program and for
# any word that is a path, and program names from PATH where the program is
# expected. A word that begins with / is offered the file names it starts
# too, so no path is hidden.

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

# The word as the shell passes it on: without its quotes and backslashes.
# Sets REPLY.
_vorbik_dequote()
{
    local s=$1 quote= c k
    REPLY=
    for ((k = 0; k < ${#s}; k++)); do
        c=${s:k:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else REPLY+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == '\' && ${s:k+1:1} == [\"\\\$\`] ]]; then
                REPLY+=${s:k+1:1}
                ((k++))
            else
                REPLY+=$c
            fi
        else
            case $c in
                \' | \") quote=$c ;;
                \\) REPLY+=${s:k+1:1}; ((k++)) ;;
                *) REPLY+=$c ;;
            esac
        fi
    done
}

# The words of the line up to the cursor as vorbik will see them. Bash
# splits a word at the characters of COMP_WORDBREAKS (/POS=1,2,3,4 comes as
# "/POS" "=" "1,2,3,4"); pieces with no blank between them in the line are
# one word again. Sets _vorbik_words (dequoted), _vorbik_cur (the current
# word as typed) and _vorbik_piece (bash's own part of it, which a reply
# replaces).
_vorbik_split()
{
    local line=${COMP_LINE:0:COMP_POINT} pos=0 n=-1 i word rest blanks
    local raw=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]-}
        rest=${line:pos}
        blanks=${rest%%[![:space:]]*}
        if ((n < 0 || ${#blanks} > 0)); then
            raw[++n]=$word
        else
            raw[n]+=$word
        fi
        pos=$((pos + ${#blanks} + ${#word}))
    done
    _vorbik_words=()
    for ((i = 0; i < n; i++)); do
        _vorbik_dequote "${raw[i]}"
        _vorbik_words+=("$REPLY")
    done
    _vorbik_cur=${raw[n]}
    _vorbik_piece=${COMP_WORDS[COMP_CWORD]-}
}

# File names that the word begins; the shell quotes them.
_vorbik_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_vorbik()
{
    local _vorbik_words _vorbik_cur _vorbik_piece REPLY
    _vorbik_split
    local cur=$_vorbik_cur expect=option word i
    COMPREPLY=()
    # What the words before this one leave it to be.
    for ((i = 1; i < ${#_vorbik_words[@]}; i++)); do
        word=${_vorbik_words[i]}
        case $expect in
            file) expect=option; continue ;;
            program) expect=input; continue ;;
            input) continue ;;
        esac
        case ${word^^} in
            /SF | -SF | /ICON | -ICON) expect=file ;;
            /PGM | -PGM) expect=program ;;
            [/-]* | \"*) ;;  # an option, or the title
            *) expect=input ;;
        esac
    done
    _vorbik_dequote "$cur"
    local typed=$REPLY

    case $expect in
        file | input) _vorbik_files "$typed" ;;
        program)
            if [[ $typed == */* ]]; then
                _vorbik_files "$typed"
            else
                mapfile -t COMPREPLY < <(_vorbik_programs "$typed")
            fi
            ;;
        option)
            case $typed in
                [/-]*)
                    local lead=${typed:0:1} rest=${typed:1} option lower=0 file quoted
                    [[ $rest =~ [a-z] && ! $rest =~ [A-Z] ]] && lower=1
                    for option in "${_vorbik_options[@]}"; do
                        if [[ ${option,,} == "${rest,,}"* ]]; then
                            ((lower)) && option=${option,,}
                            COMPREPLY+=("$lead$option")
                        fi
                    done
                    if ((${#COMPREPLY[@]} == 0)); then
                        [[ $lead == / ]] && _vorbik_files "$typed"
                    elif [[ $lead == / ]]; then
                        # Options and paths side by side: the paths are
                        # quoted here, so that /POS= stays as it is.
                        while IFS= read -r file; do
                            [[ -d $file ]] && file+=/
                            printf -v quoted '%q' "$file"
                            COMPREPLY+=("$quoted")
                        done < <(compgen -f -- "$typed")
                    fi
                    # An option that takes its value after = or a folder
                    # goes on without a blank.
                    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *[=/] ]]; then
                        compopt -o nospace 2>/dev/null
                    fi
                    ;;
                \"*) ;;  # the title
                */*) _vorbik_files "$typed" ;;
                *) mapfile -t COMPREPLY < <(_vorbik_programs "$typed") ;;
            esac
            ;;
    esac

    # Bash replaces only its own piece of a word that it split at one of
    # its word breaks: the reply loses what comes before that piece.
    if [[ $cur != "$_vorbik_piece" && $cur == *"$_vorbik_piece" ]]; then
        local before=${typed%"$_vorbik_piece"}
        for i in "${!COMPREPLY[@]}"; do
            COMPREPLY[i]=${COMPREPLY[i]#"$before"}
        done
    fi
}

complete -F _vorbik vorbik
