# shellcheck shell=bash
# Splits the action's `command` input into the words of the command, without a shell: the
# text comes from a workflow and must never be evaluated. The rule, a small part of the shell's:
#   - words are separated by blanks (spaces, tabs, newlines);
#   - '...' keeps everything inside as it is, blanks and backslashes included;
#   - "..." likewise, except that \" stands for " and \\ for \;
#   - outside quotes a backslash keeps the next character as it is;
#   - quoted and unquoted parts next to each other make one word ('' alone is an empty word);
#   - nothing else is special: $, `, *, ~, ;, |, &, < and > are ordinary characters.
# An unclosed quote or a backslash at the very end is an error.

# command_words TEXT: fills the array `words`, or sets `words_error` to why not and returns 1.
# The text is read one byte at a time from a here-string and each word kept as an array of
# pieces, so the work grows with the text's length: ${text:i:1} counts from the start at each
# step and word+=c copies the word, both quadratic for a long input. Bytes are enough, since
# every special character is ASCII and UTF-8 never uses an ASCII byte inside a character.
# shellcheck disable=SC2034 # words and words_error are read by the caller
command_words() {
  local LC_ALL=C
  local text=$1 quote="" c escaped=0 inword=0 n i=0
  local -a piece=()
  n=${#text}
  words=() words_error=""
  while ((i < n)) && IFS= read -r -d '' -n 1 c; do
    i=$((i + 1))
    if ((escaped)); then
      # After a backslash: outside quotes any byte stands for itself; inside "..." only " and
      # \ do, and the backslash stays before anything else.
      [[ $quote == '"' && $c != '"' && $c != '\' ]] && piece+=('\')
      piece+=("$c")
      escaped=0
    elif [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else piece+=("$c"); fi
    elif [[ $quote == '"' ]]; then
      case $c in
        '"') quote="" ;;
        '\') escaped=1 ;;
        *) piece+=("$c") ;;
      esac
    elif [[ $c == ' ' || $c == $'\t' || $c == $'\n' ]]; then
      if ((inword)); then
        printf -v c '%s' "${piece[@]}"
        words+=("$c")
      fi
      piece=() inword=0
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c inword=1
    elif [[ $c == '\' ]]; then
      escaped=1 inword=1
    else
      piece+=("$c") inword=1
    fi
  done <<<"$text"
  if ((escaped)) && [[ -z $quote ]]; then
    words_error="it ends in a backslash"
    return 1
  fi
  if [[ -n $quote ]]; then
    words_error="it has an unclosed $quote quote"
    return 1
  fi
  if ((inword)); then
    printf -v c '%s' "${piece[@]}"
    words+=("$c")
  fi
  return 0
}
