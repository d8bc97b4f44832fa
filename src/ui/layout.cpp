/*
 * Turns design coordinates into pixels at a given density, and fits bounds to a client area that
 * has grown or shrunk, one axis at a time.
 */
#include "ui/layout.h"

#include <algorithm>
#include <cstdint>

namespace brisal::ui {

int ScaleForDpi(int value, int dpi) {
    // The product is 64-bit so that it cannot overflow. Division truncates towards zero, so the
    // half takes the product's sign: 5 at 144 dpi is 7.5 and gives 8, and -5 gives -8.
    const std::int64_t product = static_cast<std::int64_t>(value) * dpi;
    const std::int64_t half = kDesignDpi / 2;
    return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi : (product - half) / kDesignDpi);
}

Bounds ScaleForDpi(const Bounds& bounds, int dpi) {
    // At 120 dpi, left 2 and width 2 give edges 3 and 5, so the width is 2; scaled alone it would
    // be 3.
    const int left = ScaleForDpi(bounds.left, dpi);
    const int top = ScaleForDpi(bounds.top, dpi);
    return {left, top, ScaleForDpi(bounds.Right(), dpi) - left, ScaleForDpi(bounds.Bottom(), dpi) - top};
}

Size ScaleForDpi(const Size& size, int dpi) {
    return {ScaleForDpi(size.width, dpi), ScaleForDpi(size.height, dpi)};
}

namespace {

// One axis: the start and length of a control whose near and far edges may be anchored.
void Anchor1D(int& start, int& length, int growth, bool nearAnchored, bool farAnchored) {
    // `growth` is negative when the client area shrinks. An edge anchored only on the near side
    // matches no branch and stays put.
    if (nearAnchored && farAnchored) {
        length = std::max(0, length + growth);
    } else if (farAnchored) {
        start += growth;
    } else if (!nearAnchored) {
        start += growth / 2;
    }
}

}  // namespace

Bounds AnchoredBounds(const Bounds& bounds, Size designClient, Size client, unsigned anchors) {
    Bounds out = bounds;
    Anchor1D(out.left, out.width, client.width - designClient.width, (anchors & kAnchorLeft) != 0,
             (anchors & kAnchorRight) != 0);
    Anchor1D(out.top, out.height, client.height - designClient.height, (anchors & kAnchorTop) != 0,
             (anchors & kAnchorBottom) != 0);
    return out;
}

}  // namespace brisal::ui
