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
_carton_pack() {
  local cur prev
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev="${COMP_WORDS[COMP_CWORD-1]}"
  case "$prev" in
%s    %s) COMPREPLY=($(compgen -f -- "$cur")); return ;;
  esac
  COMPREPLY=($(compgen -W "%s" -- "$cur"))
}
complete -o filenames -F _carton_pack carton-pack
""" % (cases, "|".join(files), " ".join(options))
with open(output, "w") as out:
    out.write(script)
