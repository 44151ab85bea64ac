#!/usr/bin/env bash
# Installs the Debian packages the build, the program and the tests need, when any is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libsqlite3-dev libfmt-dev libzip-dev libdeflate-dev zlib1g-dev zipcmp zipmerge ziptool libexpat1-dev libicu-dev
  libbrotli-dev libcurl4-openssl-dev libsodium-dev libcups2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libreoffice-writer libreoffice-calc libreoffice-draw fonts-noto-cjk
  cups cups-client cups-bsd poppler-utils
  xvfb xauth x11-utils x11-apps netpbm dbus dbus-x11 minisign openssl python3
  chromium
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node.js may come from another source that bundles npm; only ask Debian when the commands are absent.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
