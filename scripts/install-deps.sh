#!/usr/bin/env bash
# Installs every Debian 12 package needed to build, run and test Coffrel.
# Safe to run more than once.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang-format
  clang libclang-rt-14-dev
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools
  qt6-websockets-dev qt6-webview-dev qt6-webengine-dev qt6-httpserver-dev qt6-svg-dev
  qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
  qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
  qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-layouts
  qml6-module-qtquick-templates qml6-module-qtquick-window qml6-module-qtquick-dialogs
  qml6-module-qtquick-localstorage qml6-module-qtwebview qml6-module-qtwebengine
  # QtQuick.LocalStorage runs on Qt SQL's SQLite driver, only a recommendation of libqt6sql6
  libqt6sql6-sqlite
  qml6-module-qttest qml6-module-qtqml-statemachine
  qml6-module-qt-labs-platform
  # Qt's own texts (the file chooser, standard buttons) in the interface's other language
  qt6-translations-l10n
  libgl-dev libvulkan-dev fonts-noto-cjk
  # Unicode properties Qt does not expose (the default-ignorable characters of Utils.visibleText)
  libicu-dev
  # crypto and storage
  libssl-dev libsecp256k1-dev libsqlcipher-dev sqlcipher zlib1g-dev
  # WebRTC over GStreamer
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-nice libnice-dev
  # the strict JSON reader of the crash-file scope (header-only)
  nlohmann-json3-dev
  # standalone data-file libraries
  libboost-filesystem-dev libboost-program-options-dev libgoogle-glog-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth age
  # the check that sees writes made inside libcrypto (the wipe of a secret)
  valgrind
  python3 python3-aiohttp python3-pytest python3-hvac python3-pycryptodome
  python3-ecdsa python3-aiortc python3-websockets python3-sentry-sdk
  # the "marrow" URL scheme: xdg-mime at run time, desktop-file-validate in its test
  xdg-utils desktop-file-utils
  # the real pointer and keyboard of the check mode and the end-to-end run
  xdotool
  # the run command's check mode: its network namespace's loopback is brought up with ip
  iproute2
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
