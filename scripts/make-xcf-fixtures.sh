#!/usr/bin/env bash
# Rebuilds the GIMP documents under tests/fixtures/image with GIMP in batch
# mode, each with GIMP's own flattened export beside it (the .png of the
# same name), which the XCF reader's tests compare against. GIMP is not
# needed to run the tests, only to remake these files.
set -euo pipefail
cd "$(dirname "$0")/../tests/fixtures/image"
gimp=$(command -v gimp-console-2.10 || command -v gimp-console || true)
[ -n "$gimp" ] || { echo "make-xcf-fixtures: GIMP (gimp-console) is needed" >&2; exit 1; }
export HOME=$(mktemp -d)
trap 'rm -rf "$HOME"' EXIT

"$gimp" -i -d -f -n -b - <<'SCHEME'
(define (save img name)
  (let* ((drawable (car (gimp-image-get-active-drawable img)))
         (copy (car (gimp-image-duplicate img)))
         (merged (car (gimp-image-merge-visible-layers copy CLIP-TO-IMAGE))))
    (gimp-layer-resize-to-image-size merged)
    (gimp-xcf-save 0 img drawable (string-append name ".xcf") (string-append name ".xcf"))
    (file-png-save2 RUN-NONINTERACTIVE copy merged (string-append name ".png") (string-append name ".png")
                    FALSE 9 FALSE FALSE FALSE FALSE FALSE FALSE FALSE)))

(define (layer img w h type name opacity mode)
  (let ((l (car (gimp-layer-new img w h type name opacity mode))))
    (gimp-image-insert-layer img l 0 -1)
    l))

(define (gradient l x1 y1 x2 y2 fg bg)
  (gimp-context-set-foreground fg)
  (gimp-context-set-background bg)
  (gimp-drawable-edit-gradient-fill l GRADIENT-LINEAR 0 FALSE 1 0 FALSE x1 y1 x2 y2))

; One opaque layer.
(let* ((img (car (gimp-image-new 10 7 RGB)))
       (l (layer img 10 7 RGB-IMAGE "base" 100 LAYER-MODE-NORMAL)))
  (gradient l 0 0 10 7 '(200 30 60) '(10 220 90))
  (save img "gimp-rgb"))

; An opaque base under a half-transparent layer (legacy normal mode) with a
; transparent hole, and a masked layer.
(let* ((img (car (gimp-image-new 12 9 RGB)))
       (base (layer img 12 9 RGB-IMAGE "base" 100 LAYER-MODE-NORMAL))
       (top (layer img 12 9 RGBA-IMAGE "top" 60 LAYER-MODE-NORMAL-LEGACY))
       (masked (layer img 12 9 RGBA-IMAGE "masked" 100 LAYER-MODE-NORMAL)))
  (gradient base 0 0 12 0 '(0 0 255) '(255 255 0))
  (gradient top 0 0 0 9 '(255 0 0) '(0 255 0))
  (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 2 2 3 3)
  (gimp-drawable-edit-clear top)
  (gimp-selection-none img)
  (gimp-context-set-foreground '(250 250 250))
  (gimp-drawable-edit-fill masked FILL-FOREGROUND)
  (let ((mask (car (gimp-layer-create-mask masked ADD-MASK-WHITE))))
    (gimp-layer-add-mask masked mask)
    (gimp-image-select-rectangle img CHANNEL-OP-REPLACE 0 0 12 6)
    (gimp-context-set-background '(0 0 0))
    (gimp-drawable-edit-fill mask FILL-BACKGROUND)
    (gimp-selection-none img))
  (save img "gimp-layers"))

; A small layer at an offset on a transparent canvas, and a hidden layer.
(let* ((img (car (gimp-image-new 12 9 RGB)))
       (small (layer img 5 4 RGBA-IMAGE "small" 100 LAYER-MODE-NORMAL))
       (hidden (layer img 12 9 RGB-IMAGE "hidden" 100 LAYER-MODE-NORMAL)))
  (gradient small 0 0 5 4 '(40 80 120) '(220 180 140))
  (gimp-layer-set-offsets small 3 2)
  (gimp-context-set-foreground '(9 9 9))
  (gimp-drawable-edit-fill hidden FILL-FOREGROUND)
  (gimp-item-set-visible hidden FALSE)
  (save img "gimp-offset-hidden"))

; A greyscale document.
(let* ((img (car (gimp-image-new 9 5 GRAY)))
       (l (layer img 9 5 GRAY-IMAGE "grey" 100 LAYER-MODE-NORMAL)))
  (gradient l 0 0 9 5 '(10 10 10) '(240 240 240))
  (save img "gimp-grey"))

(gimp-quit 0)
SCHEME
ls -l gimp-*.xcf gimp-*.png
