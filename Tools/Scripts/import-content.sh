#!/usr/bin/env bash
# Copies the sample content to OUTPUT_DIR/Content and cooks it once, so that its import cache (Library/ and
# .assets.db) is filled. The checks that cook or play the sample content copy this one: their cooks then import
# only what they change instead of every asset again, which under the sanitizers takes most of a check.
# Usage: import-content.sh QFCOOK CONTENT_ROOT OUTPUT_DIR
set -euo pipefail
cook="$1"; content="$2"; out="$3"
rm -rf "$out" "$out.partial"
mkdir -p "$out.partial"
cp -r "$content" "$out.partial/Content"
# A cache left in the source tree by a developer's own runs is not part of the sample content.
rm -rf "$out.partial/Content/Library" "$out.partial/Content/.assets.db"
"$cook" "$out.partial/Content" "$out.partial/Content.qfpak"
rm -f "$out.partial/Content.qfpak"
mv "$out.partial" "$out"
