#!/usr/bin/env bash
# Builds the Debian package from an existing build tree and checks its contents
# and declared dependencies.
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f corvalink_*.deb
cpack -G DEB >/dev/null
deb=$(ls corvalink_*.deb)
echo "package: $deb" >&2

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
fail=0
for path in ./usr/bin/corvatool ./usr/bin/jackprompt ./usr/bin/corvactl ./usr/bin/plcsim \
            ./usr/share/applications/corvatool.desktop \
            ./usr/share/icons/hicolor/16x16/apps/corvatool.png \
            ./usr/share/icons/hicolor/32x32/apps/corvatool.png \
            ./usr/share/icons/hicolor/256x256/apps/corvatool.png \
            ./usr/share/man/man1/corvatool.1 ./usr/share/man/man1/corvactl.1 \
            ./usr/share/man/man1/jackprompt.1 ./usr/share/man/man1/plcsim.1 \
            ./usr/share/corvalink/scenarios/home.json; do
  if ! grep -qxF "$path" <<<"$contents"; then
    echo "missing from the package: $path" >&2
    fail=1
  fi
done

# The monitor's unit, pointing at the packaged corvactl.
unit=./usr/lib/systemd/system/corvalink-monitor.service
if ! grep -qxF "$unit" <<<"$contents"; then
  echo "missing from the package: $unit" >&2
  fail=1
elif ! dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$unit" |
  grep -qx 'ExecStart=/usr/bin/corvactl monitor --listen ${CORVALINK_LISTEN}'; then
  echo "the packaged unit does not start /usr/bin/corvactl" >&2
  fail=1
fi

depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends" >&2
for dep in libpcap0.8 libqt6widgets6 libcap2-bin; do
  if ! grep -q "$dep" <<<"$depends"; then
    echo "not declared as a dependency: $dep" >&2
    fail=1
  fi
done

if ! dpkg-deb -I "$deb" postinst | grep -q "setcap cap_net_raw,cap_net_admin+ep"; then
  echo "the package does not grant the raw-socket capability on install" >&2
  fail=1
fi
exit $fail
