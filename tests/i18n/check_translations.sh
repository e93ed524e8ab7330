#!/usr/bin/env bash
# Every text of corvatool and jackprompt has a finished German and French
# translation: lupdate collects the texts of the sources as they are now into
# copies of the .ts files, and lrelease must then report 0 unfinished and
# nothing untranslated. Usage: check_translations.sh SOURCE_DIR LUPDATE LRELEASE
set -euo pipefail
src=$1
lupdate=$2
lrelease=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
check() {  # catalogue directory, catalogue name
  local dir=$1 name=$2
  for lang in de fr; do
    local ts="$src/src/$dir/translations/${name}_${lang}.ts"
    if [[ ! -f $ts ]]; then
      echo "FAIL $name $lang: $ts is missing"
      status=1
      continue
    fi
    cp "$ts" "$work/${name}_${lang}.ts"
    "$lupdate" -silent -no-obsolete -locations none -I "$src/src" "$src/src/$dir" \
      -ts "$work/${name}_${lang}.ts" >/dev/null
    local report
    report=$("$lrelease" "$work/${name}_${lang}.ts" -qm "$work/${name}_${lang}.qm" 2>&1)
    local generated
    generated=$(grep -o 'Generated [0-9]* translation(s) ([0-9]* finished and [0-9]* unfinished)' \
      <<<"$report" || true)
    if [[ -z $generated ]] || ! grep -q ' 0 unfinished)' <<<"$generated" ||
      grep -qi 'untranslated' <<<"$report"; then
      echo "FAIL $name $lang: ${report//$'\n'/ }"
      status=1
    else
      echo "ok   $name $lang: $generated"
    fi
  done
}
check ui corvatool
check prompt jackprompt
exit $status
