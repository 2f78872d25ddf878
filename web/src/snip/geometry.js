// The snip window's rectangle arithmetic.

// A drag shorter than this on either side is a click or a slip: the pick is cancelled.
export const SMALLEST_DRAG = 8;

// The rectangle between the press and the pointer, from its top-left corner, whichever way
// the drag went.
export function dragRect(start, point) {
  return {
    x: Math.min(start.x, point.x),
    y: Math.min(start.y, point.y),
    w: Math.abs(point.x - start.x),
    h: Math.abs(point.y - start.y),
  };
}

export function reportable(area) {
  return area.w >= SMALLEST_DRAG && area.h >= SMALLEST_DRAG;
}
