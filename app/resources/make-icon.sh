#!/bin/sh
# Draws the application icon: a yellow note with a folded corner and a pen stroke.
# Run from this folder: ./make-icon.sh  (needs ImageMagick)
set -e
convert -size 64x64 xc:none \
    -fill '#2f5d8a' -draw 'roundrectangle 2,2 61,61 10,10' \
    -fill '#ffe680' -stroke '#8a6d00' -strokewidth 2 -draw 'polygon 12,12 52,12 52,40 40,52 12,52' \
    -fill '#e6c84d' -draw 'polygon 52,40 40,40 40,52' \
    -stroke '#5a4500' -strokewidth 3 -draw 'line 18,22 44,22' -draw 'line 18,30 44,30' -draw 'line 18,38 34,38' \
    -stroke '#c0392b' -strokewidth 4 -draw 'line 20,50 50,18' \
    -strip vellumark.png
