#!/usr/bin/env bash
# Checks what the package installs beside the programs against the tools that read it and
# against the programs themselves: the desktop entry and the AppStream metadata validate, the
# manual pages lint clean and name every command and option the programs' help names (and no
# other), and bash completion offers every command, every option of each command and the
# drives' letters.
#
# Usage: metadata_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail

src=$1
build=$2
export LC_ALL=C  # one sort order for sort and comm
bin=$build/bin
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- validators --------------------------------------------------------------------------
desktop-file-validate "$src/app/assets/morvik.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$build/io.github.morvik.Morvik.metainfo.xml" || fail "appstreamcli validate"
for page in morvik morvik-cli morvik-vrecorder; do
  man=$build/man/$page.1
  mandoc -T lint -W warning "$man" || fail "mandoc lint of $page.1"
  # groff -ww warns about everything it would fix up silently.
  if [ -n "$(groff -ww -man -z "$man" 2>&1)" ]; then fail "groff warnings in $page.1"; fi
done

# --- manual pages against --help ----------------------------------------------------------
# Options as a program's help writes them, and as a page does once its escapes are undone.
options_of() { grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u; }
page_text() { sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$1"; }
# The sections that state the program's own commands and options (the description and the
# examples also speak of the other programs').
page_own_text() {
  page_text "$1" | awk '/^\.SH / { on = ($2 == "SYNOPSIS" || $2 == "COMMANDS" || $2 == "OPTIONS") } on'
}

# The page's COMMANDS section: each command is the first word of a ".B" line under ".TP".
page_commands() {
  page_text "$1" | awk '/^\.SH COMMANDS/ { on = 1; next } /^\.SH/ { on = 0 }
                        on && prev == ".TP" && /^\.B / { print $2 } { prev = $0 }' | sort -u
}

compare() {  # what, expected (from help), actual (from the page, or what completion offers)
  local what=$1 expected=$2 actual=$3 other=${4:-the page}
  local missing extra
  missing=$(comm -23 <(echo "$expected" | sort -u) <(echo "$actual" | sort -u))
  extra=$(comm -13 <(echo "$expected" | sort -u) <(echo "$actual" | sort -u))
  [ -z "$missing" ] || fail "$what: in the help but not in $other: $(echo $missing)"
  [ -z "$extra" ] || fail "$what: in $other but not in the help: $(echo $extra)"
}

cli_help=$("$bin/morvik-cli" --help)
cli_commands=$(echo "$cli_help" | awk '/^Commands:/ { on = 1; next } /^$/ { on = 0 }
                                       on && /^  [a-z]/ { print $1 }' | sort -u)
compare "morvik-cli commands" "$cli_commands" "$(page_commands "$build/man/morvik-cli.1")"
compare "morvik-cli options" "$(echo "$cli_help" | options_of)" \
  "$(page_own_text "$build/man/morvik-cli.1" | options_of)"

vr_help=$("$bin/morvik-vrecorder" --help)
vr_commands=$(echo "$vr_help" | awk '/^Commands:/ { on = 1; next } /^[A-Z]/ { on = 0 }
                                     on && /^  [a-z]/ { print $1 }' | sort -u)
compare "morvik-vrecorder commands" "$vr_commands" "$(page_commands "$build/man/morvik-vrecorder.1")"
compare "morvik-vrecorder options" "$(echo "$vr_help" | options_of)" \
  "$(page_own_text "$build/man/morvik-vrecorder.1" | options_of)"

if [ -x "$bin/morvik" ]; then
  compare "morvik options" "$("$bin/morvik" --help | options_of)" "$(page_own_text "$build/man/morvik.1" | options_of)"
  "$bin/morvik" --version | grep -qx "morvik [0-9][0-9.]*" || fail "morvik --version does not give its version"
fi

# --- bash completion ---------------------------------------------------------------------
if [ -r /usr/share/bash-completion/bash_completion ]; then
  drives=$(mktemp -d)
  trap 'rm -rf "$drives"' EXIT
  export MORVIK_VRECORDER_DIR=$drives PATH="$bin:$PATH"
  morvik-vrecorder add Q --media cd-r >/dev/null
  morvik-vrecorder add W >/dev/null

  # complete FUNCTION WORD... : what Tab offers for the last word.
  complete_words() {
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$0"/packaging/completion/morvik-cli
             source "$0"/packaging/completion/morvik-vrecorder
             fn=$1; shift
             COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
             COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
             $fn 2>/dev/null; printf "%s\n" "${COMPREPLY[@]}"' "$src" "$@" | sort -u
  }

  compare "completion of morvik-cli's commands" "$(echo "$cli_commands"; echo help)" \
    "$(complete_words _morvik_cli morvik-cli "" | grep -v '^-')" "what Tab offers"
  for command in $cli_commands; do
    compare "completion of morvik-cli $command's options" \
      "$("$bin/morvik-cli" "$command" --help | options_of)" \
      "$(complete_words _morvik_cli morvik-cli "$command" -- | options_of)" "what Tab offers"
  done
  compare "completion of a drive letter" "$(printf 'Q\nW')" "$(complete_words _morvik_cli morvik-cli burn --aspi -d "")" \
  "what Tab offers"

  compare "completion of morvik-vrecorder's commands" "$vr_commands" \
    "$(complete_words _morvik_vrecorder morvik-vrecorder "" | grep -v '^-')" "what Tab offers"
  compare "completion of a virtual drive's letter" "$(printf 'Q\nW')" \
    "$(complete_words _morvik_vrecorder morvik-vrecorder insert "")" "what Tab offers"
  media=$(echo "$vr_help" | sed -n 's/^Media: //p' | tr ',' '\n' | sort -u)
  compare "completion of media" "$media" "$(complete_words _morvik_vrecorder morvik-vrecorder insert Q "")" \
  "what Tab offers"
else
  echo "bash-completion is not installed: completion not checked" >&2
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "desktop entry, AppStream metadata, manual pages and completion agree with the programs"
