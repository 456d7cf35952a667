#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks
# need. Quick when everything is already present: apt-get update runs only
# when a package is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libboost1.81-dev libssl-dev libcurl4-openssl-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libcli11-dev libspdlog-dev
  libsqlite3-dev libzstd-dev libargon2-dev libturbojpeg0-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxext-dev libxtst-dev libxfixes-dev libxrandr-dev libxss-dev libxi-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libhowardhinnant-date-dev libsystemd-dev libsecret-1-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libpulse-dev libwebrtc-audio-processing-dev libv4l-dev libcairo2-dev libpango1.0-dev
  libxdamage-dev libxcb1-dev libx11-xcb-dev
  xvfb xauth xdotool xclip imagemagick tmux xterm x11-apps x11-utils ffmpeg sqlite3 openssl dbus-daemon trayer
  pulseaudio pulseaudio-utils xcompmgr openbox
  desktop-file-utils lintian dpkg-dev file fakeroot
  curl iproute2 tesseract-ocr
  clang-16 libclang-rt-16-dev procps psmisc
  chromium nodejs
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Browser tests of the embedded pages run playwright-core from npm. Some
# nodejs builds carry npm themselves; Debian's own nodejs needs the package.
if ! command -v npm >/dev/null 2>&1; then
  missing+=(npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
