# bash completion for korvane-tui
_korvane_tui() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -workspace | --workspace)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -agent | --agent)
      COMPREPLY=($(compgen -c -- "$cur"))
      return
      ;;
    -model | --model | -prompt | --prompt)
      return
      ;;
  esac
  local opts="-agent -boot-only -model -prompt -version -workspace -h -help"
  case $cur in
    --*) COMPREPLY=($(compgen -W "$(printf -- '-%s ' $opts)" -- "$cur")) ;;
    *) COMPREPLY=($(compgen -W "$opts" -- "$cur")) ;;
  esac
}
complete -o default -F _korvane_tui korvane-tui
