# bash completion for vq2(1).
#
# The sub-commands, their options and what each argument is come from vq2's
# own --help, so a new sub-command or option completes with no change here.
# An IMAGE completes to *.img and *.vq2 files (any case) and folders, a
# HOSTFILE, HOSTPATH, script file or DEVICE to any host file, a mount point to
# folders, a PATH to the members of the image's directories (read with
# vq2 ls).

# _vq2_section HELP TITLE: the entries of one section of a help text
# ("Options:", "Subcommands:"), one a line, without their indent.
_vq2_section() {
  local line in_section=0
  while IFS= read -r line; do
    if [[ $line == "$2" ]]; then
      in_section=1
    elif [[ $line != "  "* ]]; then
      in_section=0
    elif ((in_section)) && [[ $line == "  "[!\ ]* ]]; then
      printf '%s\n' "${line#  }"
    fi
  done <<<"$1"
}

# _vq2_subcommands HELP: the sub-command names.
_vq2_subcommands() {
  local entry
  while IFS= read -r entry; do
    printf '%s\n' "${entry%% *}"
  done < <(_vq2_section "$1" "Subcommands:")
}

# _vq2_options HELP [NAME]: every option name ("-h", "--help", "--os"); with
# NAME, succeeds only when NAME is an option that takes a value, and prints
# what the value is: its value name unless that is only a type ("--map
# MAPFILE" gives MAPFILE), else the option's long name in capitals ("-f,--file
# TEXT" gives FILE).
_vq2_options() {
  local entry label names name long value
  while IFS= read -r entry; do
    label=${entry%%  *}  # "--os TEXT", "-h,--help"
    IFS=, read -ra names <<<"${label%% *}"
    long=${names[${#names[@]} - 1]#--}
    for name in "${names[@]}"; do
      if [[ -z ${2-} ]]; then
        printf '%s\n' "$name"
      elif [[ $name == "$2" && $label == *" "* ]]; then
        value=${label#* }
        value=${value%% *}
        [[ $value =~ ^(TEXT|INT|UINT|FLOAT|NUMBER)$ ]] && value=${long^^}
        printf '%s' "$value"
        return 0
      fi
    done
  done < <(_vq2_section "$1" "Options:")
  [[ -z ${2-} ]]
}

# _vq2_slot HELP N: the name of the N-th argument after the options in the
# usage line ("IMAGE", "PATH", "SUBCOMMAND"), empty past the last; a last
# argument that repeats ("PATH...") takes every one past it too.
_vq2_slot() {
  local line slots last
  while IFS= read -r line; do
    if [[ $line == "Usage: "* ]]; then
      line=${line#*\[OPTIONS\]}
      line=${line//[\[\]]/}
      read -ra slots <<<"$line"
      last=${slots[${#slots[@]} - 1]-}
      if (($2 >= ${#slots[@]})) && [[ $last == *... ]]; then
        printf '%s' "${last%...}"
      else
        printf '%s' "${slots[$2]%...}"
      fi
      return 0
    fi
  done <<<"$1"
}

# _vq2_host_files CUR [image|folder]: host files and folders starting with
# CUR; with "image", only image files among the files; with "folder", no
# files.
_vq2_host_files() {
  local file lower
  compopt -o filenames 2>/dev/null
  while IFS= read -r file; do
    lower=${file,,}
    if [[ -z ${2-} || -d $file ]] ||
        [[ $2 == image && ($lower == *.img || $lower == *.vq2) ]]; then
      COMPREPLY+=("$file")
    fi
  done < <(compgen -f -- "$1")
}

# _vq2_volume_paths VQ2 IMAGE CUR: members of the directory CUR names on
# the image, directories with a trailing "/", blanks escaped. vq2 ls prints
# the type at column 5 and the name from column 51 on.
_vq2_volume_paths() {
  local typed=${3//\\/} directory=/ prefix='' line name
  # Nothing typed yet: offer absolute paths; "DOCS/" stays relative.
  [[ -z $typed ]] && prefix=/
  if [[ $typed == */* ]]; then
    prefix=${typed%/*}/
    directory=/${prefix#/}
  fi
  while IFS= read -r line; do
    # A member's line; the total line that ends the listing is shorter.
    ((${#line} > 51)) || continue
    name=$prefix${line:51}
    [[ ${line:5:3} == DIR ]] && name+=/
    [[ $name == "$typed"* ]] && COMPREPLY+=("$(printf '%q' "$name")")
  done < <("$1" ls "$2" "$directory" 2>/dev/null)
  # A directory is completed without a blank, ready for its members.
  if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]]; then
    compopt -o nospace 2>/dev/null
  fi
}

# _vq2_host_argument NAME CUR: completes CUR as the host argument NAME of
# the usage line or of an option's value; fails for an argument of another
# kind.
_vq2_host_argument() {
  case $1 in
    IMAGE) _vq2_host_files "$2" image ;;
    HOSTFILE | HOSTPATH | FILE | SCRIPT | DEVICE) _vq2_host_files "$2" ;;
    MOUNTPOINT | DIR) _vq2_host_files "$2" folder ;;
    *) return 1 ;;
  esac
}

_vq2() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local vq2=${COMP_WORDS[0]} help word value image='' slot=0 i
  COMPREPLY=()
  help=$("$vq2" --help 2>/dev/null) || return 0
  # Walk the words before the cursor: options (and the value of one that
  # takes one), sub-commands where the usage expects one, and arguments.
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ $word == -* ]]; then
      if [[ $word != *=* ]] && value=$(_vq2_options "$help" "$word"); then
        ((i++))
        if ((i == COMP_CWORD)); then  # the cursor is on its value
          _vq2_host_argument "$value" "$cur"
          return 0
        fi
      fi
      continue
    fi
    case $(_vq2_slot "$help" "$slot") in
      SUBCOMMAND)
        help=$("${COMP_WORDS[@]:0:i+1}" --help 2>/dev/null) || return 0
        slot=0
        continue
        ;;
      IMAGE) image=$word ;;
    esac
    ((slot++))
  done

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_vq2_options "$help")" -- "$cur")
    return 0
  fi
  case $(_vq2_slot "$help" "$slot") in
    SUBCOMMAND)
      mapfile -t COMPREPLY < <(compgen -W "$(_vq2_subcommands "$help")" -- "$cur")
      ;;
    PATH) [[ -n $image ]] && _vq2_volume_paths "$vq2" "$image" "$cur" ;;
    *) _vq2_host_argument "$(_vq2_slot "$help" "$slot")" "$cur" ;;
  esac
  return 0
}
complete -F _vq2 vq2
