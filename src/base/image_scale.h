#pragma once
// Resampling of RGBA images, for icons drawn at one size and shown at another.
#include <cstddef>
#include <optional>

#include "base/image_codec.h"

namespace velorin {

// `image` resampled to `width` × `height` by area averaging: every new pixel is the mean of the
// source area it covers, weighted by how much of each source pixel lies in it, with colours
// weighted by their alpha so that transparent pixels lend no colour to an edge. Nothing when the
// image is not well formed or the new size is not allowed.
std::optional<RgbaImage> scale_rgba(const RgbaImage& image, size_t width, size_t height);

}  // namespace velorin
