#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, testing and the
# demo need, and only those that are missing. Run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  libpcap-dev libcap-dev libmnl-dev nlohmann-json3-dev
  qt6-base-dev fonts-dejavu-core
  iproute2 libcap2-bin util-linux procps
  clang libclang-rt-14-dev
  dpkg-dev file
  libsqlite3-dev sqlite3
  libmicrohttpd-dev libgnutls28-dev libyaml-cpp-dev libcrypt-dev zlib1g-dev openssl curl
  qt6-charts-dev libqt6opengl6-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools linguist-qt6
  prometheus systemd lintian appstream desktop-file-utils locales devscripts adduser dbus
  clang-format clang-tidy
  zsh fish
)

# A German locale (a comma as the decimal separator), for tests that run in one.
comma_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    return 0
  fi
  if [[ $(id -u) -eq 0 ]]; then
    localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not generate de_DE.UTF-8" >&2
  elif command -v sudo >/dev/null; then
    sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "could not generate de_DE.UTF-8" >&2
  fi
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  comma_locale
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null; then
    SUDO=sudo
  else
    echo "missing packages: ${missing[*]}; run this script as root to install them" >&2
    exit 1
  fi
else
  SUDO=
fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
comma_locale
