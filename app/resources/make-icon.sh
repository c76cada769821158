#!/bin/sh
# Draws the application icon: a yellow note with a folded corner and a pencil over it.
# Run from this folder: ./make-icon.sh  (needs ImageMagick)
set -e
convert -size 64x64 xc:none \
    -fill '#2f5d8a' -draw 'roundrectangle 2,2 61,61 10,10' \
    -fill '#ffe680' -stroke '#8a6d00' -strokewidth 2 -draw 'polygon 12,12 52,12 52,40 40,52 12,52' \
    -fill '#e6c84d' -draw 'polygon 52,40 40,40 40,52' \
    -stroke '#5a4500' -strokewidth 3 -draw 'line 18,22 44,22' -draw 'line 18,30 44,30' -draw 'line 18,38 34,38' \
    -stroke '#b35900' -strokewidth 6 -draw 'line 36,54 58,32' \
    -stroke none -fill '#333333' -draw 'polygon 31,59 33,52 38,57' \
    -strip vellumark.png
