#pragma once

namespace brisal::ui {

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// A rectangle by its edges; the right and bottom edges lie just outside it.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a control sits in its window's client area: left, top, width and height.
struct Bounds {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    int Right() const { return left + width; }
    int Bottom() const { return top + height; }
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The client edges a control keeps its distance to when the client area changes size.
enum Anchor : unsigned {
    kAnchorLeft = 1,
    kAnchorTop = 2,
    kAnchorRight = 4,
    kAnchorBottom = 8,
};
inline constexpr unsigned kAnchorsDefault = kAnchorLeft | kAnchorTop;

// Positions, sizes and fonts are designed at this many pixels per inch.
inline constexpr int kDesignDpi = 96;

// `value` designed at 96 dpi, at `dpi`: rounded to the nearest pixel, halves away from zero.
int ScaleForDpi(int value, int dpi);
// Scales the edges, so controls whose edges lined up at design still line up.
Bounds ScaleForDpi(const Bounds& bounds, int dpi);
Size ScaleForDpi(const Size& size, int dpi);

// Where a control laid out at `bounds` in a client area of `designClient` sits in one of `client`:
// an edge anchored on both sides stretches, one anchored on the far side only moves, one anchored
// on neither side keeps its centre in proportion. Sizes never go below zero.
Bounds AnchoredBounds(const Bounds& bounds, Size designClient, Size client, unsigned anchors);

}  // namespace brisal::ui
