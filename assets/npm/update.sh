#!/bin/sh
# Refreshes the committed fonts and icons from the npm packages pinned in package-lock.json.
# The build never runs this: it reads the committed files, so it stays offline. Run it after
# changing a version here, or after adding an icon to icons.txt, and commit the result.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
assets=$(dirname "$here")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$here/package.json" "$here/package-lock.json" "$work/"
(cd "$work" && npm ci --ignore-scripts --no-audit --no-fund >/dev/null)
modules="$work/node_modules"

fonts="$assets/fonts"
rm -rf "$fonts"
mkdir -p "$fonts/inter" "$fonts/geist" "$fonts/serif" "$fonts/lora"
for weight in 400 500 600 700; do
    cp "$modules/@fontsource/inter/files/inter-latin-$weight-normal.woff2" "$fonts/inter/"
done
cp "$modules/@fontsource/inter/LICENSE" "$fonts/inter/OFL.txt"
for face in Regular Medium SemiBold Bold; do
    cp "$modules/geist/dist/fonts/geist-sans/Geist-$face.ttf" "$fonts/geist/"
done
cp "$modules/geist/LICENSE.txt" "$fonts/geist/OFL.txt"
for weight in 400 700; do
    cp "$modules/@fontsource/source-serif-4/files/source-serif-4-latin-$weight-normal.woff2" \
        "$fonts/serif/"
done
cp "$modules/@fontsource/source-serif-4/LICENSE" "$fonts/serif/OFL.txt"
cp "$modules/@fontsource/lora/files/lora-latin-500-normal.woff2" "$fonts/lora/"
cp "$modules/@fontsource/lora/LICENSE" "$fonts/lora/OFL.txt"

icons="$assets/brand/icons"
rm -rf "$icons"
mkdir -p "$icons"
# icons.txt: one "<name the screens use> <Lucide file name>" per line.
grep -v '^#' "$here/icons.txt" | while read -r name lucide; do
    [ -n "$name" ] || continue
    cp "$modules/lucide-static/icons/$lucide.svg" "$icons/$name.svg"
done
cp "$modules/lucide-static/LICENSE" "$icons/LICENSE.txt"
