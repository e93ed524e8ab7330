#!/usr/bin/env bash
# Control-flow protection of the programs' own code: every object file the
# build compiled from src/ carries the x86 IBT and SHSTK marking of
# -fcf-protection. The linked programs cannot carry it on Debian 12: the
# linker marks a program only when every object linked into it is marked, and
# the C library's start files (Scrt1.o, crti.o, crtn.o of libc6-dev) are not;
# this script shows that too, so the day they are, the install checks can
# drop hardening-check's --nocfprotection.
#   scripts/check_cf_protection.sh BUILD
set -euo pipefail
build=$(realpath "${1:?usage: check_cf_protection.sh BUILD}")
[[ $(uname -m) == x86_64 ]] || { echo "check_cf_protection: not x86-64; nothing to check"; exit 0; }
marked() { readelf -n "$1" 2>/dev/null | grep -q "x86 feature: IBT, SHSTK"; }

objects=0
unmarked=()
while IFS= read -r -d '' object; do
  objects=$((objects + 1))
  marked "$object" || unmarked+=("${object#"$build"/}")
done < <(find "$build/src" -name '*.o' -print0)
((objects > 0)) || { echo "check_cf_protection: no object files under $build/src" >&2; exit 1; }
if ((${#unmarked[@]} > 0)); then
  echo "check_cf_protection: ${#unmarked[@]} of $objects objects lack IBT/SHSTK: ${unmarked[*]}" >&2
  exit 1
fi
echo "check_cf_protection: all $objects objects compiled from src/ carry IBT and SHSTK"

start_files=()
for file in Scrt1.o crti.o crtn.o; do
  path=$(cc -print-file-name="$file")
  marked "$path" || start_files+=("$path")
done
if ((${#start_files[@]} > 0)); then
  echo "check_cf_protection: unmarked start files of the C library keep the programs unmarked: ${start_files[*]}"
else
  echo "check_cf_protection: the C library's start files are marked: the programs can be checked with hardening-check in full"
fi
