# The reader of scripts/stages.txt, sourced by scripts/setup.sh and
# scripts/test.sh: the stage names, the check of a command line's stages, and
# what a list of stages needs.

stages_file="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/stages.txt"

# The stages, each once, in the list's order: all of them, or with "tested"
# only those scripts/test.sh runs.
stage_names() {
  local kind=${1-} stage what rest
  local -A seen=()
  while read -r stage what rest; do
    case $stage in '' | '#'*) continue ;; esac
    [ -z "$kind" ] || [ "$what" = "$kind" ] || continue
    [ -n "${seen[$stage]-}" ] || { seen[$stage]=1; echo "$stage"; }
  done < "$stages_file"
}

# Ends the script with the usage (status 2) unless every stage given is one of
# `known` (a list of names, one word each): check_stages USAGE "KNOWN" STAGE...
check_stages() {
  local usage=$1 known=" $2 " stage
  shift 2
  for stage in "$@"; do
    case $known in
      *" $stage "*) ;;
      *)
        echo "usage: $usage, stages: ${known# }" >&2
        exit 2
        ;;
    esac
  done
}

# What the stages need, each once in the order first named, a need a line: a
# package ("name" or "name:armhf"), or "board-cache".
stage_needs() {
  local -A seen=() is_stage=()
  local stage
  for stage in $(stage_names); do
    is_stage[$stage]=1
  done
  _stage_needs_of() {
    local wanted=$1 stage what needs need
    while read -r stage what needs; do
      [ "$stage" = "$wanted" ] || continue
      for need in ${needs%%#*}; do
        if [ -n "${is_stage[$need]-}" ]; then
          _stage_needs_of "$need"
        elif [ -z "${seen[$need]-}" ]; then
          seen[$need]=1
          echo "$need"
        fi
      done
    done < "$stages_file"
  }
  for stage in "$@"; do
    _stage_needs_of "$stage"
  done
}
