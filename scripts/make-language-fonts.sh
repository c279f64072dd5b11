#!/usr/bin/env bash
# Makes the two small fonts the front end carries for the scripts a machine may have no font for
# (Chinese, Japanese, Korean, Thai): only the glyphs of the language menu's native names and of
# the catalogues in those languages, and the space that stands between a name and its flag. Run it
# after changing those texts, and commit the output; the build itself needs none of the packages
# below. They stay plain OpenType/TrueType files: the window's own widgets (Pango, HarfBuzz) read
# no WOFF.
#   apt-get install python3-fonttools fonts-noto-cjk fonts-tlwg-loma-otf (or fonts-thai-tlwg)
# FONT_ROOT points elsewhere than / when the font packages were unpacked into a folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${FONT_ROOT:-}
src=$here/frontend/src
out=$src/assets/fonts
py=${PYTHON:-/usr/bin/python3}
cjk_font=$(ls "$root"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc)
thai_font=$(ls "$root"/usr/share/fonts/truetype/tlwg/Loma.ttf 2>/dev/null || ls "$root"/usr/share/fonts/opentype/tlwg/Loma.otf)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The characters of the given ranges found in the language list and the four catalogues.
"$py" - "$tmp" "$src/i18n/languages.ts" "$src"/i18n/locales/{zh-CN,ja,ko,th}.ts <<'PY'
import sys
out, files = sys.argv[1], sys.argv[2:]
text = "".join(open(f, encoding="utf-8").read() for f in files)
def pick(ranges):
    return " " + "".join(sorted({c for c in text if any(lo <= ord(c) <= hi for lo, hi in ranges)}))
cjk = [(0x1100, 0x11FF), (0x2E80, 0x9FFF), (0xAC00, 0xD7AF), (0xF900, 0xFAFF), (0xFF00, 0xFFEF)]
open(f"{out}/cjk.txt", "w", encoding="utf-8").write(pick(cjk))
open(f"{out}/thai.txt", "w", encoding="utf-8").write(pick([(0x0E00, 0x0E7F)]))
PY

subset() {
  "$py" -m fontTools.subset "$1" --font-number="$2" --text-file="$3" --output-file="$4" \
    --layout-features='*' --no-hinting --desubroutinize --name-IDs='' --drop-tables+=DSIG
}
# Face 2 of the collection is the Simplified Chinese one; it draws Kana and Hangul as well.
subset "$cjk_font" 2 "$tmp/cjk.txt" "$out/languages-cjk.otf"
subset "$thai_font" 0 "$tmp/thai.txt" "$out/languages-thai.ttf"
cp "$tmp/cjk.txt" "$out/languages-cjk.txt"
cp "$tmp/thai.txt" "$out/languages-thai.txt"
ls -l "$out"
