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
# shellcheck disable=SC2034 # words and words_error are read by the caller
command_words() {
  local text=$1 word="" quote="" c i n=${#1} inword=0
  words=() words_error=""
  for ((i = 0; i < n; i++)); do
    c=${text:i:1}
    if [[ $quote == "'" ]]; then
      if [[ $c == "'" ]]; then quote=""; else word+=$c; fi
    elif [[ $quote == '"' ]]; then
      if [[ $c == '"' ]]; then
        quote=""
      elif [[ $c == '\' && (${text:i+1:1} == '"' || ${text:i+1:1} == '\') ]]; then
        word+=${text:i+1:1}
        i=$((i + 1))
      else
        word+=$c
      fi
    elif [[ $c == ' ' || $c == $'\t' || $c == $'\n' ]]; then
      ((inword)) && words+=("$word")
      word="" inword=0
    elif [[ $c == "'" || $c == '"' ]]; then
      quote=$c inword=1
    elif [[ $c == '\' ]]; then
      if ((i + 1 == n)); then
        words_error="it ends in a backslash"
        return 1
      fi
      word+=${text:i+1:1} inword=1
      i=$((i + 1))
    else
      word+=$c inword=1
    fi
  done
  if [[ -n $quote ]]; then
    words_error="it has an unclosed $quote quote"
    return 1
  fi
  ((inword)) && words+=("$word")
  return 0
}
