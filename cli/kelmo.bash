# Bash completion for kelmo: its options, the keys of -k (after a comma too), the file ids of
# --file-id, and files and directories. The options and keys are taken from `kelmo --help`, so
# that they are the command's own.

_kelmo_help_words() {
  # $1: "options" or "keys"
  "${COMP_WORDS[0]}" --help 2>/dev/null | if [[ $1 == options ]]; then
    # The lines that start with options: "  -h, --help  this text".
    awk '/^  -/ { for (i = 1; i <= NF && $i ~ /^-/; i++) { sub(/,$/, "", $i); print $i } }'
  else
    sed -n '/^Keys:/,/^$/p' | sed '1d'
  fi
}

_kelmo() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local value=$cur option=$prev
  # "--file-id=17" and the like, whether the line was split at the '=' or not.
  if [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    value=${cur#*=}
  elif [[ $cur == = && $prev == --* ]]; then
    value=
  elif [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  COMPREPLY=()
  case $option in
    -k)
      # The keys after the last comma, the ones before it kept.
      local before=
      [[ $value == *,* ]] && before=${value%,*},
      local key
      for key in $(_kelmo_help_words keys); do
        [[ $key == "${value##*,}"* ]] && COMPREPLY+=("$before$key")
      done
      return
      ;;
    --file-id)
      COMPREPLY=($(compgen -W "1705 1724 1725" -- "$value"))
      # A word that holds its option keeps it.
      [[ $cur == --*=* ]] && COMPREPLY=("${COMPREPLY[@]/#/$option=}")
      return
      ;;
    -j | --buffer-kb)
      return # a number
      ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_kelmo_help_words options)" -- "$cur"))
    return
  fi
  # Files and directories; - reads standard input.
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "$cur"))
  compopt -o filenames 2>/dev/null
}

complete -F _kelmo kelmo
