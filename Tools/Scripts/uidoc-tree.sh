#!/usr/bin/env bash
# qfuidoc tree and cook over a copy of the sample content: the sample menu prints its tree, the same tree
# loads cooked from a package (content hash aside), a refused document prints its one error and exits 1,
# cook writes the record and text, a document fanning out past the element budget is refused with one
# warning, and a chain of documents declaring each other many times over is walked once per document.
# usage: uidoc-tree.sh QFUIDOC CONTENT_DIR [QFCOOK]
set -euo pipefail
tool=$1
content=$2
cook=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$content" "$work/Content"

"$tool" tree --root "$work/Content" project://Assets/UI/SampleMenu.qfxml > "$work/tree.txt"
expected='panel .menu
  label .menu-title "Tarnholm"
  scroll-view #options .qfn-scroll-root .menu-scroll
    - .qfn-scroll-viewport
      button #play .qfn-button .menu-button
        - "Play"
      button #settings .qfn-button .menu-button
        - "Settings"
      button #quit .qfn-button .menu-button
        - "Quit"
      panel .menu-row
        checkbox #subtitles .qfn-checkbox
          - .qfn-check-mark
        label .menu-row-label "Subtitles"
      slider #volume .qfn-slider .menu-slider
        - .qfn-slider-rail
          - .qfn-slider-track
            - .qfn-slider-fill
            - .qfn-slider-knob
      dropdown #language .qfn-dropdown .menu-dropdown
        - "en"
        -
        - .qfn-dropdown-mark "▼"
    - .qfn-scroll-track .qfn-edge-control'
[ "$(grep -v '^content-hash ' "$work/tree.txt")" = "$expected" ] ||
  { echo "unexpected sample tree:" >&2; cat "$work/tree.txt" >&2; exit 1; }
grep -Eq '^content-hash [0-9a-f]{16}$' "$work/tree.txt" || { echo "no content-hash line" >&2; exit 1; }

"$tool" tree --root "$work/Content" project://Assets/UI/SampleMenu.qfxml --layout > "$work/layout.txt"
# The menu sits 24 px from the right of the 800 px view: 800 - 24 - 288 wide + 24 padding.
grep -q '^      button #play .qfn-button .menu-button @512,[0-9.]*,200,' "$work/layout.txt" ||
  { echo "unexpected layout:" >&2; cat "$work/layout.txt" >&2; exit 1; }

"$tool" cook --root "$work/Content" project://Assets/UI/SampleMenu.qfxml "$work/cooked"
[ "$(stat -c %s "$work/cooked/main.bin")" = 44 ] || { echo "main.bin is not 3 counts and 2 ids" >&2; exit 1; }
head -c 5 "$work/cooked/text.qfxml" | grep -q '^<?xml' || { echo "text.qfxml is not the document text" >&2; exit 1; }

if [ -n "$cook" ]; then
  "$cook" "$work/Content" "$work/Content.qfpak" > /dev/null
  # A package named relative to the working directory.
  tool=$(realpath "$tool")
  (cd "$work" && "$tool" tree --package Content.qfpak project://Assets/UI/SampleMenu.qfxml > packaged.txt)
  diff <(grep -v '^content-hash ' "$work/tree.txt") <(grep -v '^content-hash ' "$work/packaged.txt") ||
    { echo "the packaged tree differs" >&2; exit 1; }
fi

printf '<ui version="1"><template name="t" src="project://Assets/UI/Missing.qfxml"/><panel/></ui>' \
  > "$work/Content/Assets/UI/Bad.qfxml"
if "$tool" tree --root "$work/Content" project://Assets/UI/Bad.qfxml > "$work/bad.txt" 2> "$work/bad.err"; then
  echo "a refused document exited 0" >&2; exit 1
fi
grep -qx "UI: UIDocumentAsset: 'project://Assets/UI/Bad.qfxml' rejected -> <template>: 't' uses 'project://Assets/UI/Missing.qfxml' (didn't load)" "$work/bad.err" ||
  { echo "unexpected error output:" >&2; cat "$work/bad.err" >&2; exit 1; }

# Ten documents of one line each, each instancing the next four times, expand to 349525 elements: the document
# is refused whole, with one warning naming the count, before anything is built (so in little memory).
mkdir -p "$work/fan/UI"
for i in 0 1 2 3 4 5 6 7 8 9; do
  if [ "$i" = 9 ]; then
    printf '<ui version="1"><panel/></ui>\n' > "$work/fan/UI/D$i.qfxml"
  else
    printf '<ui version="1"><template name="n" src="project://UI/D%d.qfxml"/><panel>%s</panel></ui>\n' "$((i + 1))" \
      '<instance template="n"/><instance template="n"/><instance template="n"/><instance template="n"/>' \
      > "$work/fan/UI/D$i.qfxml"
  fi
done
rc=0
# The address-space bound shows the refusal builds nothing; a sanitizer build reserves terabytes of shadow memory
# up front, so there the run goes without it.
limit="ulimit -v 4000000"
if grep -qa "__asan_init" "$tool"; then limit=":"; fi
(eval "$limit"; timeout 120 "$tool" tree --root "$work/fan" project://UI/D0.qfxml) > "$work/fan.txt" 2> "$work/fan.err" ||
  rc=$?
[ "$rc" = 1 ] || { echo "the fan-out document exited $rc" >&2; cat "$work/fan.err" >&2; exit 1; }
[ "$(cat "$work/fan.err")" = "UI: UIDocument: 'project://UI/D0.qfxml' expands to 349525 elements, past the budget of 65536 (not built)" ] ||
  { echo "unexpected fan-out output:" >&2; cat "$work/fan.err" >&2; exit 1; }

# Sixteen documents each declaring the next under four names (and instancing it once): every document is
# visited once for the names and the content hash, not once per path through the declarations (4^15 paths).
mkdir -p "$work/names/UI"
for i in $(seq 0 15); do
  if [ "$i" = 15 ]; then
    printf '<ui version="1"><panel id="p15"/></ui>\n' > "$work/names/UI/N$i.qfxml"
  else
    next="project://UI/N$((i + 1)).qfxml"
    printf '<ui version="1"><template name="a" src="%s"/><template name="b" src="%s"/><template name="c" src="%s"/><template name="d" src="%s"/><panel id="p%d"><instance template="a"/></panel></ui>\n' \
      "$next" "$next" "$next" "$next" "$i" > "$work/names/UI/N$i.qfxml"
  fi
done
timeout 120 "$tool" tree --root "$work/names" project://UI/N0.qfxml > "$work/names.txt" ||
  { echo "the declared-names chain didn't finish" >&2; exit 1; }
[ "$(grep -c '^ *panel #p' "$work/names.txt")" = 16 ] ||
  { echo "unexpected declared-names tree:" >&2; cat "$work/names.txt" >&2; exit 1; }
echo "uidoc tree: ok"
