#!/usr/bin/env bash
# Builds the Debian package from an existing build tree, unpacks it into a
# scratch root and checks it as a distribution and a software centre read it:
# the files and their form, the declared dependencies, then lintian, the
# AppStream metainfo and the desktop entry; as root, it also runs the packaged
# corvactl as its service starts it and reads every thread's capability sets.
# Any error or warning fails.
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f corvalink_*.deb
cpack -G DEB >/dev/null
deb=$(ls corvalink_*.deb)
echo "package: $deb" >&2

# The id software centres know the application by; changing it needs a
# <replaces> entry in the metainfo.
app_id=org.corvalink.corvatool
version=$(dpkg-deb -f "$deb" Version)
root=$(mktemp -d /tmp/corvalink-deb.XXXXXX)
ns=corvapkg$$
trap 'ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del "$ns" 2>/dev/null; rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"

fail=0
problem() {
  echo "package: $*" >&2
  fail=1
}

# Files a user, a packager and a software centre look for.
for path in usr/bin/corvatool usr/bin/jackprompt usr/bin/corvactl usr/bin/plcsim \
            usr/libexec/corvalink/corvalink-wire \
            "usr/share/applications/$app_id.desktop" \
            "usr/share/metainfo/$app_id.metainfo.xml" \
            usr/share/man/man1/corvatool.1.gz usr/share/man/man1/corvactl.1.gz \
            usr/share/man/man1/jackprompt.1.gz usr/share/man/man1/plcsim.1.gz \
            usr/share/doc/corvalink/copyright usr/share/doc/corvalink/changelog.gz \
            usr/share/bash-completion/completions/corvactl \
            usr/share/zsh/vendor-completions/_corvactl \
            usr/share/fish/vendor_completions.d/corvactl.fish \
            usr/share/corvalink/scenarios/home.json \
            usr/share/corvalink/corvalink-rules.yml \
            usr/lib/systemd/system/corvalink-monitor.socket; do
  [[ -f $root/$path ]] || problem "missing: /$path"
done
for size in 16 32 48 64 128 256; do
  icon=usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ -f $root/$icon ]] || { problem "missing: /$icon"; continue; }
  file -b "$root/$icon" | grep -q "PNG image data, $size x $size" || problem "/$icon is not $size x $size"
done

# The monitor's unit, pointing at the packaged corvactl.
unit=usr/lib/systemd/system/corvalink-monitor.service
if [[ ! -f $root/$unit ]]; then
  problem "missing: /$unit"
elif ! grep -qx 'ExecStart=/usr/bin/corvactl monitor --listen ${CORVALINK_LISTEN} --web.config.file=${CORVALINK_WEB_CONFIG}' "$root/$unit"; then
  problem "the packaged unit does not start /usr/bin/corvactl"
fi

# Owned by root, no set-id bits.
while read -r perms owner _; do
  [[ $owner == root/root ]] || problem "owned by $owner: $perms"
  [[ $perms != *[sS]* ]] || problem "set-id bit: $perms"
done < <(dpkg-deb -c "$deb")

# Programs stripped of symbols and debug information.
for program in "$root"/usr/bin/* "$root"/usr/libexec/corvalink/*; do
  info=$(file -b "$program")
  [[ $info == ELF*", stripped"* ]] || problem "${program#"$root"} is not stripped: $info"
  [[ $info != *debug_info* ]] || problem "${program#"$root"} carries debug information"
done

# Built with the distribution's hardening: PIE, stack protector, fortified
# functions, read-only relocations bound at start-up. (Control-flow marking
# needs every linked object marked, which Debian 12's libraries are not, so
# hardening-check's test for it is left out, as Debian's own flags leave it.)
for program in "$root"/usr/bin/* "$root"/usr/libexec/corvalink/*; do
  report=$(hardening-check --nocfprotection "$program" 2>&1) || problem "hardening-check ${program#"$root"}: $report"
done

# Man pages gzip-compressed without name or time stamp, the version filled in.
while read -r page; do
  case $page in
    *.gz) file -b "$page" | grep -q "^gzip compressed data, max compression, from Unix" ||
            problem "${page#"$root"} is not compressed with gzip -9n: $(file -b "$page")" ;;
    *) problem "${page#"$root"} is not compressed" ;;
  esac
done < <(find "$root/usr/share/man" -type f)
for page in corvatool corvactl plcsim; do
  # sed reads the whole page: with head, zcat could die of SIGPIPE on a long
  # page and pipefail would report the version as missing.
  zcat "$root/usr/share/man/man1/$page.1.gz" | sed -n 1p | grep -qF "Corvalink $version" ||
    problem "$page.1 does not name version $version"
done
if unfilled=$(grep -rlIE '@[A-Z_]+@' "$root/usr/share" 2>/dev/null ||
              zgrep -lE '@[A-Z_]+@' "$root"/usr/share/man/man1/*.gz "$root"/usr/share/doc/corvalink/*.gz); then
  problem "template placeholders left in: ${unfilled//$root/}"
fi

# The license, in Debian's machine-readable form.
copyright=$root/usr/share/doc/corvalink/copyright
head -1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  problem "copyright is not in the machine-readable format"
for line in "License: GPL-2+" "SPDX-License-Identifier: GPL-2.0-or-later" "/usr/share/common-licenses/GPL-2"; do
  grep -qF "$line" "$copyright" || problem "copyright does not say: $line"
done

# The changelog's latest entry is this version.
changelog=$root/changelog
zcat "$root/usr/share/doc/corvalink/changelog.gz" >"$changelog"
logged=$(dpkg-parsechangelog -l "$changelog" -S Version)
[[ $logged == "$version" ]] || problem "changelog names version $logged, the package $version"

# The metainfo: this release, the launchable desktop entry and the programs it provides.
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
for text in "<id>$app_id</id>" "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
            "<release version=\"$version\"" "<project_license>GPL-2.0-or-later</project_license>"; do
  grep -qF "$text" "$metainfo" || problem "metainfo lacks $text"
done
for program in corvatool corvactl jackprompt; do
  grep -qF "<binary>$program</binary>" "$metainfo" || problem "metainfo does not provide $program"
done
desktop=$root/usr/share/applications/$app_id.desktop
grep -qxF "Icon=$app_id" "$desktop" || problem "the desktop entry's icon is not $app_id"
grep -qxF "Exec=corvatool" "$desktop" || problem "the desktop entry does not start corvatool"

# Dependencies and the capability grant.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends" >&2
for dep in libc6 libpcap0.8 libmnl0 libqt6widgets6 libcap2-bin adduser libmicrohttpd12 libgnutls30 libyaml-cpp0.7 libcrypt1; do
  grep -q "$dep" <<<"$depends" || problem "not declared as a dependency: $dep"
done
[[ $(dpkg-deb -f "$deb" Section) == net ]] || problem "section is not net"
[[ $(dpkg-deb -f "$deb" Priority) == optional ]] || problem "priority is not optional"
[[ $(dpkg-deb -f "$deb" Description | wc -l) -gt 5 ]] || problem "the extended description is missing"
# Only the helper gets a capability, CAP_NET_RAW alone, and only the group
# corvalink may run it.
postinst=$(dpkg-deb -I "$deb" postinst)
grep -q "addgroup --system corvalink" <<<"$postinst" || problem "the postinst does not create the group corvalink"
grep -q "dpkg-statoverride --update --add root corvalink 0750" <<<"$postinst" ||
  problem "the postinst does not restrict the helper to root:corvalink 0750"
grep -qx '  setcap cap_net_raw+ep "$helper".*' <<<"$postinst" ||
  problem "the postinst does not grant CAP_NET_RAW to the helper"
[[ $(grep -c setcap <<<"$postinst") -eq 1 ]] || problem "the postinst grants capabilities to more than the helper"
grep -qx 'helper=/usr/libexec/corvalink/corvalink-wire' <<<"$postinst" ||
  problem "the postinst does not name the packaged helper"

# The packaged corvactl as its service starts it (ambient CAP_NET_RAW, no new
# privileges, a user of its own) against the packaged plcsim in a private
# network namespace: while it serves /metrics, no thread of it holds a
# capability (capabilities are per thread: every /proc/PID/task/TID/status).
if [[ $(id -u) -eq 0 ]] && command -v ip >/dev/null && command -v setpriv >/dev/null; then
  chmod 755 "$root"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add corva0 type veth peer name wiring0
  ip -n "$ns" link set corva0 up
  ip -n "$ns" link set wiring0 up
  ip netns exec "$ns" "$root/usr/bin/plcsim" "$root/usr/share/corvalink/scenarios/home.json" wiring0 \
    >/dev/null 2>&1 &
  sim=$!
  sleep 0.5
  data=$(mktemp -d /tmp/corvalink-pkgrun.XXXXXX)
  chown nobody:nogroup "$data"
  port=19878
  ip netns exec "$ns" setpriv --reuid=nobody --regid=nogroup --clear-groups \
    --inh-caps=-all,+net_raw --ambient-caps=-all,+net_raw --bounding-set=-all,+net_raw --no-new-privs \
    env HOME="$data" XDG_RUNTIME_DIR="$data" CORVALINK_DATA_DIR="$data" \
    "$root/usr/bin/corvactl" -i corva0 monitor --listen "127.0.0.1:$port" >/dev/null 2>"$data/err" &
  job=$!
  served=""
  for ((i = 0; i < 100; i++)); do
    served=$(ip netns exec "$ns" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port &&
      printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3 && timeout 5 cat <&3" 2>/dev/null) && break
    sleep 0.1
  done
  front=$job  # ip, setpriv and env exec it: the job is the program itself
  [[ $(cat "/proc/$job/comm" 2>/dev/null) == corvactl ]] || front=""
  if [[ -z $front ]]; then
    problem "the packaged corvactl did not run as its service starts it: $(cat "$data/err")"
  elif ! grep -q "^HTTP/1.[01] 200" <<<"$served"; then
    problem "the packaged corvactl did not serve /metrics: $served $(cat "$data/err")"
  else
    threads=0
    for status in /proc/"$front"/task/*/status; do
      threads=$((threads + 1))
      for field in CapEff CapPrm CapInh CapAmb; do
        value=$(sed -n "s/^$field:[[:space:]]*//p" "$status")
        [[ $value == 0000000000000000 ]] ||
          problem "the packaged corvactl's thread ${status%/status} holds $field ${value:-(unreadable)}"
      done
    done
    echo "package: the packaged corvactl serves /metrics; none of its $threads threads holds a capability" >&2
  fi
  kill "$job" "$sim" 2>/dev/null || true
  wait "$job" "$sim" 2>/dev/null || true
  rm -rf "$data"
fi

# ---- The three validators; any error or warning (or, for the metadata, any
# ---- remark at all) fails.
echo "lintian:" >&2
lintian --fail-on error,warning "$deb" 2> >(grep -v "running with root privileges" >&2) ||
  problem "lintian reports errors or warnings"
echo "appstreamcli validate:" >&2
out=$(appstreamcli validate --no-net --pedantic --strict "$metainfo" 2>&1) || problem "metainfo is not valid"
echo "$out" >&2
! grep -qE '^[EWIP]: ' <<<"$out" || problem "appstreamcli has remarks on the metainfo"
echo "desktop-file-validate:" >&2
out=$(desktop-file-validate "$desktop" 2>&1) || problem "the desktop entry is not valid"
[[ -z $out ]] || problem "desktop-file-validate: $out"

((fail == 0)) && echo "check_package: $deb passes" >&2
exit $fail
