#!/usr/bin/env bash
# Runs every command block that README.md and docs/*.md mark as runnable, so
# that a documented command that stops working fails the tests. A runnable
# block is a fenced block whose opening line is exactly
#
#   ```sh runnable
#
# (other blocks are shown, never run: those that install, need root, a board,
# a network, or take long). Each block runs on its own, with bash -e, in a
# new temporary directory that stands for the root of a clone: it holds a
# link to every top-level entry of the repository, and build/ links to the
# given host build, so a block runs as printed from a clone's root after
# `bash scripts/demo.sh`, and leaves what it writes in the temporary
# directory. HOME is a fresh directory there too.
#
#   scripts/docs_test.sh <host build dir> [file.md ...]
#
# A failing block is shown with its file and line, its output and status.
set -uo pipefail
build=$(cd "$1" && pwd) || exit 2
shift
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
files=("$@")
if [ "${#files[@]}" -eq 0 ]; then
  files=(README.md docs/*.md)
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes each runnable block of a file as <out>/<n>.sh, with its first
# line's number in <out>/<n>.line; a block left open fails.
extract() {
  awk -v out="$2" '
    /^```sh runnable[ \t]*$/ { if (inside) { bad = NR; exit } inside = 1; n++; print NR + 1 > (out "/" n ".line"); next }
    inside && /^```[ \t]*$/ { inside = 0; next }
    inside { print > (out "/" n ".sh") }
    END { if (inside || bad) { print "unterminated runnable block in " FILENAME > "/dev/stderr"; exit 1 } }
  ' "$1"
}

blocks=0 failed=0 bad_files=0
for file in "${files[@]}"; do
  mkdir -p "$work/blocks/$file"
  if ! extract "$file" "$work/blocks/$file"; then
    echo "FAIL: $file: a runnable block is not closed"
    bad_files=$((bad_files + 1))
    continue
  fi
  for script in "$work/blocks/$file"/*.sh; do
    [ -e "$script" ] || continue
    blocks=$((blocks + 1))
    line=$(cat "${script%.sh}.line")
    clone=$(mktemp -d "$work/clone.XXXXXX")
    for entry in "$root"/* "$root"/.[!.]*; do
      name=$(basename "$entry")
      case $name in
        .git | build | build-* | packages | preview) ;;
        *) ln -s "$entry" "$clone/$name" ;;
      esac
    done
    ln -s "$build" "$clone/build"
    mkdir "$clone/.home"
    status=0
    (cd "$clone" && HOME=$clone/.home timeout 600 bash -e "$script" < /dev/null) \
      > "$clone/.output" 2>&1 || status=$?
    if [ "$status" -eq 0 ]; then
      echo "ok: $file:$line"
    else
      echo "FAIL: $file:$line (status $status):"
      sed 's/^/    | /' "$script"
      echo "  output:"
      sed 's/^/    > /' "$clone/.output"
      failed=$((failed + 1))
    fi
  done
done
echo "documented commands: $((blocks - failed)) of $blocks blocks ran"
if [ "$blocks" -eq 0 ]; then
  echo "FAIL: no runnable block found" >&2
  exit 1
fi
[ "$failed" -eq 0 ] && [ "$bad_files" -eq 0 ]
