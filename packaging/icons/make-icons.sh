#!/bin/sh
# Draws the application icon as SVG (the same note-and-pencil picture as app/resources/vellumark.png)
# and renders it into the sizes of the hicolor theme. Run from anywhere; needs rsvg-convert
# (librsvg2-bin). The results are kept in the repository, so building needs neither.
set -e
cd "$(dirname "$0")"
id=example.vellumark.Vellumark
mkdir -p scalable
cat > scalable/$id.svg <<'SVG'
<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">
  <rect x="2" y="2" width="60" height="60" rx="10" ry="10" fill="#2f5d8a"/>
  <polygon points="12,12 52,12 52,40 40,52 12,52" fill="#ffe680" stroke="#8a6d00" stroke-width="2"
           stroke-linejoin="round"/>
  <polygon points="52,40 40,40 40,52" fill="#e6c84d" stroke="#8a6d00" stroke-width="2" stroke-linejoin="round"/>
  <g stroke="#5a4500" stroke-width="3" stroke-linecap="round">
    <line x1="18" y1="22" x2="44" y2="22"/>
    <line x1="18" y1="30" x2="44" y2="30"/>
    <line x1="18" y1="38" x2="34" y2="38"/>
  </g>
  <line x1="36" y1="54" x2="58" y2="32" stroke="#b35900" stroke-width="6" stroke-linecap="butt"/>
  <polygon points="31,59 33,52 38,57" fill="#333333"/>
</svg>
SVG
for size in 16 22 24 32 48 64 128 256; do
    mkdir -p ${size}x${size}
    rsvg-convert -w $size -h $size scalable/$id.svg -o ${size}x${size}/$id.png
done
