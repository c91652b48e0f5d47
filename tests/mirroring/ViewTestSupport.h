#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mirroring/KVMirroringView.h"
#include "mirroring/KVVideoFrame.h"
#include "platform/gl/GLSurface.h"
#include "support/StreamGenerator.h"

// Drawing checks shared by the view and end-to-end tests.

#define SKIP_WITHOUT_GL()                                                                                   \
    do {                                                                                                    \
        std::string why;                                                                                    \
        if (!platform::gl::GLSurface::isAvailable(&why)) GTEST_SKIP() << "OpenGL ES 2.0 is not available here: " << why; \
    } while (0)

namespace viewtest {

using kvtest::Rgb;
using kvtest::StreamGenerator;
using platform::graphics::Point;
using ColourFn = std::function<Rgb(int x, int y)>;

// A frame whose pixels have the given colours (chroma from the top-left pixel of each 2 x 2 block).
inline std::shared_ptr<const KVVideoFrame> makeFrame(int w, int h, const ColourFn& colour) {
    std::vector<uint8_t> luma(static_cast<size_t>(w * h)), cb(static_cast<size_t>((w / 2) * (h / 2))),
        cr(cb.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t yy, u, v;
            StreamGenerator::rgbToYuv(colour(x, y), yy, u, v);
            luma[static_cast<size_t>(y * w + x)] = yy;
            if (x % 2 == 0 && y % 2 == 0 && x / 2 < w / 2 && y / 2 < h / 2) {
                cb[static_cast<size_t>((y / 2) * (w / 2) + x / 2)] = u;
                cr[static_cast<size_t>((y / 2) * (w / 2) + x / 2)] = v;
            }
        }
    }
    return std::make_shared<const KVVideoFrame>(w, h, std::move(luma), std::move(cb), std::move(cr));
}

// Four quadrants of the generator's colours.
inline Rgb quadrants(int w, int h, int x, int y) {
    return StreamGenerator::quadrantColour((x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0));
}

inline ::testing::AssertionResult near(const std::array<uint8_t, 4>& got, Rgb want, int tolerance = 2) {
    if (std::abs(got[0] - want.r) <= tolerance && std::abs(got[1] - want.g) <= tolerance &&
        std::abs(got[2] - want.b) <= tolerance && got[3] == 255) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "got (" << int(got[0]) << ", " << int(got[1]) << ", " << int(got[2])
                                         << ", " << int(got[3]) << ") want (" << int(want.r) << ", "
                                         << int(want.g) << ", " << int(want.b) << ")";
}

// Compares the drawn image with the picture through the view's own conversion: every sampled view
// pixel shows the picture's colour at pointInContentFrame, or black outside the picture. Pixels near a
// colour edge of the picture or of the picture's border are skipped (filtering blurs them), and for a
// compressed picture those within `pictureMargin` pixels of a colour edge (the codec's blocks).
inline void expectDrawnAsGeometrySays(const KVMirroringView& view, int fw, int fh, const ColourFn& colour,
                                      int pictureMargin = 0) {
    auto image = view.presentedImage();
    ASSERT_TRUE(image);
    const double c = view.contentScaleFactor();
    int checked = 0;
    for (int py = 1; py < image->height(); py += 7) {
        for (int px = 1; px < image->width(); px += 7) {
            const Point viewPoint{(px + 0.5) / c, (py + 0.5) / c};
            const Point q = view.pointInContentFrame(viewPoint);
            const double margin = 3.0 * fw / (view.geometry().shownWidth() * image->width());
            const bool outside = q.x < -margin || q.x > fw + margin || q.y < -margin || q.y > fh + margin;
            const bool inside = q.x > margin && q.x < fw - margin && q.y > margin && q.y < fh - margin;
            if (outside) {
                EXPECT_TRUE(near(image->pixel(px, py), {0, 0, 0}, 0)) << "band at " << px << "," << py;
                ++checked;
                continue;
            }
            if (!inside) continue;
            const int x = static_cast<int>(q.x), y = static_cast<int>(q.y);
            const int m = std::max(static_cast<int>(std::ceil(margin)) + 1, pictureMargin);
            const Rgb want = colour(x, y);
            if (!(colour(x - m, y) == want && colour(x + m, y) == want && colour(x, y - m) == want &&
                  colour(x, y + m) == want)) {
                continue;
            }
            EXPECT_TRUE(near(image->pixel(px, py), want)) << "at view pixel " << px << "," << py << " picture "
                                                          << x << "," << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

}  // namespace viewtest
