#!/usr/bin/env python3
"""Writes carton-pack's bash completion from its own --help, so that the two never differ:
every --option it lists, file names after the options that take a file or folder, and the
values of the options that take one of a few words."""
import re
import subprocess
import sys

tool, output = sys.argv[1], sys.argv[2]
text = subprocess.run([tool, "--help"], capture_output=True, text=True, check=True).stdout
options = sorted(set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*)", text)) - {"--option"})
words = {"--target": "native windows", "--working-directory": "launch install", "--install-root": "local roaming"}
files = [o for o in options if o in ("--jar", "--runtime", "--jdk", "--launcher", "--output", "--inspect", "--icon",
                                     "--splash", "--add-jar", "--add-dir", "--add-file")]
cases = "".join('    %s) COMPREPLY=($(compgen -W "%s" -- "$cur")); return ;;\n' % (o, w) for o, w in words.items())
script = """# bash completion of carton-pack, made from its --help
# The value of an option given as --option=value, whether bash split the word at the "=" or
# not, and @FILE (an argument file) complete as file names.
_carton_pack_value() {
  local option="$1" value="$2"
  case "$option" in
%s    %s) COMPREPLY=($(compgen -f -- "$value")); return 0 ;;
  esac
  return 1
}
_carton_pack() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  if [[ "$cur" == @* ]]; then
    COMPREPLY=($(compgen -f -- "${cur#@}"))
    COMPREPLY=("${COMPREPLY[@]/#/@}")
    return
  fi
  if [[ "$cur" == "=" ]]; then
    _carton_pack_value "$prev" ""
    return
  fi
  if [[ "$prev" == "=" && $COMP_CWORD -ge 2 ]]; then
    _carton_pack_value "${COMP_WORDS[COMP_CWORD-2]}" "$cur"
    return
  fi
  if [[ "$cur" == --*=* ]]; then
    local option="${cur%%%%=*}"
    if _carton_pack_value "$option" "${cur#*=}"; then
      COMPREPLY=("${COMPREPLY[@]/#/$option=}")
    fi
    return
  fi
  _carton_pack_value "$prev" "$cur" && return
  COMPREPLY=($(compgen -W "%s" -- "$cur"))
}
complete -o filenames -F _carton_pack carton-pack
""" % (cases.replace('COMPREPLY=($(compgen -W', 'COMPREPLY=($(compgen -W').replace('-- "$cur")); return ;;', '-- "$value")); return 0 ;;'),
       "|".join(files), " ".join(options))
with open(output, "w") as out:
    out.write(script)
