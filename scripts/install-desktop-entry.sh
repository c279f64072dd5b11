#!/usr/bin/env bash
# Registers brindlecrest:// links for the current user: writes the desktop entry into
# $XDG_DATA_HOME/applications (default ~/.local/share/applications) with Exec pointing at the
# given executable, and makes it the handler of the scheme.
#
#   scripts/install-desktop-entry.sh [path/to/brindlecrest]   (default: the release build's)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$here/build/release/apps/desktop/brindlecrest}
if [[ ! -x $exe ]]; then
  echo "install-desktop-entry: $exe is not an executable (build it first: make build)" >&2
  exit 1
fi
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
# Exec would need escapes for these; a path holding one is refused rather than half-escaped.
if [[ $exe =~ [\"\`\$\\%|[:cntrl:]] ]]; then
  echo "install-desktop-entry: the path $exe holds a character a desktop entry cannot carry plainly" >&2
  exit 1
fi

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
entry="$apps/brindlecrest.desktop"
tmp=$(mktemp "$apps/.brindlecrest.desktop.XXXXXX")
sed -e "s|@BC_DESKTOP_EXEC@|\"$exe\"|" "$here/apps/desktop/linux/brindlecrest.desktop.in" >"$tmp"
chmod 0644 "$tmp"
mv -f "$tmp" "$entry"

if command -v xdg-mime >/dev/null; then
  xdg-mime default brindlecrest.desktop x-scheme-handler/brindlecrest
fi
if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$apps" || true
fi
echo "Installed $entry (brindlecrest:// opens $exe)"
