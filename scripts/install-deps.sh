#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Brindlecrest need.
# Idempotent: packages already present are left alone; `apt-get update` runs at most once.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache python3
  lld  # the linker (much faster than ld.bfd on the desktop's test programs)
  clang-16 libclang-rt-16-dev  # the fuzz build
  clang-format-14  # make format
  libboost1.81-dev
  libcurl4-openssl-dev
  libsqlite3-dev sqlite3
  libzstd-dev
  libssl-dev
  libpcre2-dev
  libicu-dev
  libfmt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev
  chromium chromium-l10n  # language packs: a Linux browser shows a profile's language only with its pack
  libx11-dev xvfb
  libxtst-dev  # tests type and click on their own X server as a person would
  libzip-dev libpugixml-dev  # reading .xlsx workbooks, writing bug-report archives
  libxlsxwriter-dev          # the import tests write their workbooks
  openssh-client             # ssh-keyscan, for pinning cluster nodes' host keys
  openssh-server             # the host-key tests scan a local sshd
  libbrotli-dev  # the embedded front end's files; certificate and body decoding in the HTTP engine
  android-libboringssl-dev libnghttp2-dev zlib1g-dev  # the HTTP engine's TLS process (browser-like TLS, HTTP/2)
  libpsl-dev publicsuffix  # the sites the HTTP engine counts cookies by
  libgtk-3-dev libwebkit2gtk-4.1-dev libfontconfig-dev  # the desktop window (fontconfig: its bundled fonts)
  libayatana-appindicator3-dev librsvg2-common  # its tray icon, drawn from the front end's SVG icon
  dbus-daemon dbus-session-bus-common          # the tray tests' own session bus
  fonts-noto-color-emoji  # the language menu's flags in the window and the screenshots
  xdg-utils libglib2.0-bin  # brindlecrest:// links: xdg-mime registers the handler, the tests open links with gio
  restic borgbackup  # peers of the snapshot benchmark (bench/snapshot), not used by the product
)

# The front end builds with the machine's Node.js (20.19 or later) and npm; its packages come from
# the npm registry through package-lock.json (npm ci, run by the build).
for tool in node npm; do
  if ! command -v "$tool" >/dev/null; then
    echo "install-deps: $tool is missing; the front end needs Node.js 20.19 or later with npm" >&2
    exit 1
  fi
done

# The tool server's client tests (tests/mcp: the protocol's client and a WebSocket client for the
# desktop's bridge), its benchmark's client and yardstick (bench/mcp), and the public fingerprint
# and bot detectors the detector test serves to guarded profiles (tests/detectors), installed
# again when their lock file is newer than what was installed.
for folder in tests/mcp bench/mcp tests/detectors; do
  dir="$(dirname "$0")/../$folder"
  if [ "$dir/package-lock.json" -nt "$dir/node_modules/.package-lock.json" ]; then
    (cd "$dir" && npm ci --prefer-offline --no-audit --no-fund --loglevel=error) ||
      echo "install-deps: $folder's packages could not be installed; what uses them will say so" >&2
  fi
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
