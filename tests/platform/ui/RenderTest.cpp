#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <numbers>

#include "UITestSupport.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Renderer.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Rect;
using Px = std::array<uint8_t, 4>;

namespace {

ImagePtr solid(int w, int h, Color c, double scale = 1.0) {
    platform::graphics::ImageContext ctx({w / scale, h / scale}, scale);
    platform::graphics::fillRect(ctx.cairo(), {0, 0, w / scale, h / scale}, c);
    return platform::graphics::makeImage(ctx.image());
}

// A view that supplies its content as an image, the way an OpenGL view hands over what it presented.
class PresentingView : public View {
public:
    using View::View;
    ImagePtr presented;
    ImagePtr contentImage() const override { return presented; }
};

// Custom drawing: a diagonal line.
class Drawn : public View {
public:
    using View::View;
    void draw(cairo_t* cr, const Rect& r) override {
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_rectangle(cr, r.origin.x, r.origin.y, 4, 4);
        cairo_fill(cr);
    }
};

}  // namespace

TEST_F(UITest, RendersBackgroundsImagesLabelsAndTransformsToPNG) {
    auto root = std::make_shared<View>(Rect{0, 0, 200, 100});
    root->setBackgroundColor(Color::pattern(solid(2, 2, Color::blue())));
    auto red = std::make_shared<View>(Rect{10, 10, 40, 40});
    red->setBackgroundColor(Color::red());
    auto faded = std::make_shared<View>(Rect{60, 10, 40, 40});
    faded->setBackgroundColor(Color::white());
    faded->setAlpha(0.5);
    auto picture = std::make_shared<ImageView>(Rect{110, 10, 40, 40});
    picture->setImage(solid(8, 8, Color::green()));
    auto label = std::make_shared<Label>(Rect{0, 60, 200, 40});
    label->setText("Kavelin");
    label->setFont(Font::boldSystem(30));
    label->setTextColor(Color::white());
    label->setTextAlignment(TextAlignment::Center);
    auto turned = std::make_shared<View>(Rect{160, 10, 30, 10});  // 30 × 10 turned a quarter: 10 × 30
    turned->setBackgroundColor(Color::black());
    turned->setTransform(platform::graphics::AffineTransform::rotation(std::numbers::pi / 2));
    auto gl = std::make_shared<PresentingView>(Rect{10, 55, 10, 10});
    gl->presented = solid(4, 4, Color(1, 1, 0));
    auto drawn = std::make_shared<Drawn>(Rect{185, 85, 10, 10});
    auto hidden = std::make_shared<View>(Rect{0, 0, 200, 100});
    hidden->setBackgroundColor(Color::black());
    hidden->setHidden(true);
    for (auto& v : std::initializer_list<ViewPtr>{red, faded, picture, label, turned, gl, drawn, hidden})
        root->addSubview(v);
    window->addSubview(root);

    const platform::graphics::Image shot = root->snapshot(2.0);
    ASSERT_EQ(shot.width(), 400);
    ASSERT_EQ(shot.height(), 200);
    const auto path = std::filesystem::temp_directory_path() / ("kv-render-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(shot.writePNG(path.string()));
    auto back = platform::graphics::Image::fromFile(path.string());
    std::filesystem::remove(path);
    ASSERT_TRUE(back);

    EXPECT_EQ(back->pixel(2, 2), (Px{0, 0, 255, 255}));        // pattern background
    EXPECT_EQ(back->pixel(40, 40), (Px{255, 0, 0, 255}));      // red view
    const Px half = back->pixel(160, 60);                      // white at alpha 0.5 over blue
    EXPECT_NEAR(half[0], 128, 2);
    EXPECT_NEAR(half[2], 255, 2);
    EXPECT_EQ(back->pixel(260, 60), (Px{0, 255, 0, 255}));     // image view
    EXPECT_EQ(back->pixel(350, 20), (Px{0, 0, 0, 255}));       // turned view: 10 wide, 30 high about its centre
    EXPECT_EQ(back->pixel(330, 30), (Px{0, 0, 255, 255}));     // …and no longer 30 wide
    EXPECT_EQ(back->pixel(30, 120), (Px{255, 255, 0, 255}));   // a presented content image
    EXPECT_EQ(back->pixel(372, 172), (Px{0, 0, 0, 255}));      // custom drawing
    // The label put white pixels somewhere in its middle band.
    int white = 0;
    for (int x = 100; x < 300; ++x)
        for (int y = 130; y < 170; ++y)
            if (back->pixel(x, y) == Px{255, 255, 255, 255}) ++white;
    EXPECT_GT(white, 100);

    // The window renders the whole tree, at the screen scale by default.
    Application::shared().setScreen({1024, 768}, 1.0);
    const auto screen = window->render();
    EXPECT_EQ(screen.width(), 1024);
    EXPECT_EQ(screen.pixel(20, 20), (Px{255, 0, 0, 255}));
    EXPECT_FALSE(window->needsRedraw());
    red->setBackgroundColor(Color::green());
    EXPECT_TRUE(window->needsRedraw());
}

TEST_F(UITest, LabelShrinksToFitDownToItsMinimum) {
    auto label = std::make_shared<Label>(Rect{0, 0, 60, 20});
    label->setText("A rather long title");
    label->setFont(Font::system(17));
    EXPECT_EQ(label->effectiveFontSize(), 17);
    ASSERT_EQ(label->displayedLines().size(), 1u);
    EXPECT_NE(label->displayedLines()[0].find("\u2026"), std::string::npos);  // cut with an ellipsis
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.6);
    EXPECT_DOUBLE_EQ(label->effectiveFontSize(), 17 * 0.6);
    label->setFrame({0, 0, 1000, 20});
    EXPECT_EQ(label->effectiveFontSize(), 17);
    label->setNumberOfLines(0);
    label->setFrame({0, 0, 80, 100});
    EXPECT_GT(label->displayedLines().size(), 1u);
}

// A view squashed to nothing (a transform of scale 0, as at the start of a pop-in) or with a NaN centre
// draws nothing, and the views drawn after it still draw.
TEST_F(UITest, ADegenerateViewDoesNotBlankTheRestOfTheRender) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const auto& spoil : std::vector<std::function<void(View&)>>{
             [](View& v) { v.setTransform(platform::graphics::AffineTransform::scale(0, 0)); },
             [nan](View& v) { v.setCenter({nan, 10}); },
             [nan](View& v) { v.setTransform({nan, 0, 0, 1, 0, 0}); },
         }) {
        auto root = std::make_shared<View>(Rect{0, 0, 40, 20});
        auto first = std::make_shared<View>(Rect{0, 0, 20, 20});
        first->setBackgroundColor(Color::blue());
        spoil(*first);
        auto second = std::make_shared<View>(Rect{20, 0, 20, 20});
        second->setBackgroundColor(Color::red());
        root->addSubview(first);
        root->addSubview(second);
        const Image img = Renderer::renderView(*root, 1.0);
        EXPECT_EQ(img.pixel(30, 10), (Px{255, 0, 0, 255}));
    }
}

// Text from outside (a display's name, a file name) may not be valid UTF-8: it is measured and drawn
// (bad bytes as replacement characters) without spoiling the measuring context or the render.
TEST_F(UITest, TextWithBadUTF8IsMeasuredAndDrawnWithoutSpoilingTheContext) {
    const Font font = Font::system(17);
    const double abc = TextLayout::measureLine("abc", font).width;
    ASSERT_GT(abc, 0);
    const std::string bad = std::string("ok\xff\xfe") + "\xc3" + "x\xe2\x82";  // stray, cut and lone bytes
    EXPECT_GT(TextLayout::measureLine(bad, font).width, 0);
    EXPECT_EQ(TextLayout::make(bad, font, 1000, 0).lineCount(), 1);
    EXPECT_EQ(TextLayout::measureLine("abc", font).width, abc);  // the measuring context still works

    platform::graphics::ImageContext ctx({40, 20});
    TextLayout::make(bad, font).draw(ctx.cairo(), {0, 0}, Color::black());
    platform::graphics::fillRect(ctx.cairo(), {20, 0, 20, 20}, Color::red());
    EXPECT_EQ(cairo_status(ctx.cairo()), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(ctx.image().pixel(30, 10), (Px{255, 0, 0, 255}));
}

TEST_F(UITest, ANonFiniteFontSizeDoesNotSpoilLaterText) {
    const double abc = TextLayout::measureLine("abc", Font::system(17)).width;
    for (double size : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300}) {
        EXPECT_EQ(TextLayout::measureLine("abc", Font::system(size)).width, 0) << size;
        EXPECT_EQ(TextLayout::measureLine("abc", Font::system(17)).width, abc) << size;
    }
}
