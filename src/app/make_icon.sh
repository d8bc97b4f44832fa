#!/bin/sh
# Draws Brisal.ico and the PNG icons of the Linux program (icons/brisal-<size>.png, for the hicolor
# theme and the window): a pulse line across a dark teal tile, the picture of a watched heartbeat.
# Needs ImageMagick. The icons are committed; run this only to change them.
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
convert -size 256x256 xc:none \
    -fill '#0f5560' -draw 'roundrectangle 8,8 247,247 44,44' \
    -fill none -stroke '#3fae96' -strokewidth 6 -draw 'line 28,200 228,200' \
    -fill none -stroke white -strokewidth 20 \
    -draw 'stroke-linejoin round stroke-linecap round polyline 30,136 84,136 108,84 140,192 168,56 190,136 226,136' \
    "$tmp/256.png"
for size in 16 24 32 48 64 128; do
    convert "$tmp/256.png" -resize ${size}x${size} "$tmp/$size.png"
done
convert "$tmp/16.png" "$tmp/24.png" "$tmp/32.png" "$tmp/48.png" "$tmp/64.png" "$tmp/256.png" Brisal.ico
mkdir -p icons
for size in 16 24 32 48 64 128 256; do
    convert "$tmp/$size.png" -strip "icons/brisal-$size.png"
done
