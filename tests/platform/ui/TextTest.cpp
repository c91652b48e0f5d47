#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "MixedScriptNames.h"
#include "UITestSupport.h"
#include "platform/graphics/ImageContext.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Notice.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextLayout.h"

using namespace platform::ui;
using platform::graphics::Color;
using platform::graphics::Image;
using platform::graphics::ImageContext;
using platform::graphics::Rect;
using platform::graphics::Size;
using namespace uitest;

namespace {

const std::string kEllipsis = "\u2026";
const std::string kUnassigned = "\u0378";  // no font has it: drawn as a missing-glyph box

std::string manyWords(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "word " + kChinese + " ";
    return s;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// How many pixels of `img` inside `r` (pixels) are not fully transparent.
int inkIn(const Image& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y < std::min(img.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(img.width(), x1); ++x)
            if (img.pixel(x, y)[3] != 0) ++n;
    return n;
}
int ink(const Image& img) {
    return inkIn(img, 0, 0, img.width(), img.height());
}

Image drawn(const TextLayout& layout, Size canvas, Color color = Color::black()) {
    ImageContext ctx(canvas);
    layout.draw(ctx.cairo(), {0, 0}, color);
    EXPECT_EQ(cairo_status(ctx.cairo()), CAIRO_STATUS_SUCCESS);
    return ctx.image();
}

// Writes a picture where KAVELIN_TEST_RENDERS points, to look at; nothing otherwise.
void keepRender(const Image& img, const std::string& name) {
    if (const char* dir = std::getenv("KAVELIN_TEST_RENDERS")) {
        std::filesystem::create_directories(dir);
        img.writePNG((std::filesystem::path(dir) / (name + ".png")).string());
    }
}

}  // namespace

TEST_F(UITest, TextWrapsAtWordsThenBetweenCharactersAndKeepsEveryCharacter) {
    const Font font = Font::system(17);
    struct Case {
        std::string text;
        double width;
        bool wordsWhole;  // every line but the last ends at a space
    } cases[] = {
        {"hello world this is a longer text that wraps", 90, true},
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", 90, false},
        {kChinese + kChinese + kChinese + kChinese, 40, false},
    };
    for (const auto& c : cases) {
        const TextLayout layout = TextLayout::make(c.text, font, c.width);
        EXPECT_GT(layout.lineCount(), 1) << c.text;
        EXPECT_LE(layout.size().width, c.width) << c.text;
        EXPECT_FALSE(layout.isEllipsized());
        std::string joined;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const std::string& line = layout.lines()[static_cast<size_t>(i)];
            const std::string visible =
                line.substr(0, line.find_last_not_of(' ') + 1);  // spaces may hang over
            EXPECT_LE(TextLayout::measureLine(visible, font).width, c.width + 0.01) << line;
            if (c.wordsWhole && i + 1 < layout.lineCount()) {
                EXPECT_TRUE(endsWith(line, " ")) << line;
            }
            joined += line;
        }
        EXPECT_EQ(joined, c.text);
        // Lines with glyphs from taller fonts are taller.
        EXPECT_GE(layout.size().height, layout.lineCount() * TextLayout::lineHeight(font) - 0.01);
    }
    // Line breaks start new lines; without a width limit only they do.
    EXPECT_EQ(TextLayout::make("one\ntwo\r\nthree", font).lines(),
              (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(UITest, TextBeyondItsLineLimitEndsWithAnEllipsis) {
    const Font font = Font::system(17);
    const std::string words = "hello world this is a longer text that wraps over several lines";
    struct Case {
        std::string text;
        double width;
        int maxLines;
        std::vector<std::string> lines;  // empty: only the count and the ellipsis are checked
        int count;
        bool ellipsized;
    } cases[] = {
        {"short", 200, 1, {"short"}, 1, false},
        {words, 100, 1, {}, 1, true},
        {words, 100, 2, {}, 2, true},
        {words, 1000, 3, {words}, 1, false},
        {"first\nsecond", 1000, 1, {"first" + kEllipsis}, 1, true},
        {"a\nb\nc", 1000, 2, {"a", "b" + kEllipsis}, 2, true},
        {"a\nb\n", 1000, 2, {"a", "b"}, 2, false},  // a final line break hides nothing
        {"a\r\nb", TextLayout::kUnlimitedWidth, 0, {"a", "b"}, 2, false},
        // Hostile lengths: only what the lines can show is shaped.
        {std::string(65536, 'x'), 100, 1, {}, 1, true},
        {manyWords(65536), 300, 3, {}, 3, true},
    };
    for (const auto& c : cases) {
        const TextLayout layout = TextLayout::make(c.text, font, c.width, c.maxLines);
        EXPECT_EQ(layout.lineCount(), c.count) << c.text << " " << c.maxLines;
        EXPECT_EQ(layout.isEllipsized(), c.ellipsized) << c.text << " " << c.maxLines;
        if (!c.lines.empty()) {
            EXPECT_EQ(layout.lines(), c.lines) << c.text;
        }
        if (c.ellipsized) {
            EXPECT_TRUE(endsWith(layout.lines().back(), kEllipsis)) << layout.lines().back();
        }
        if (std::isfinite(c.width)) {
            EXPECT_LE(layout.size().width, c.width);
        }
    }
}

TEST_F(UITest, LabelsCutRightToLeftTextAtItsEndAndAlignToTheScreensSides) {
    const Font font = Font::system(17);
    // Arabic runs right to left: cut at its logical end, which is the left side.
    const std::string arabic = kArabic + " " + kArabic + " " + kArabic + " " + kArabic;
    const TextLayout cut = TextLayout::make(arabic, font, 120, 1);
    ASSERT_TRUE(cut.isEllipsized());
    EXPECT_EQ(cut.lines()[0].rfind(kArabic.substr(0, 4), 0), 0u);  // the start is kept
    EXPECT_TRUE(endsWith(cut.lines()[0], kEllipsis));

    // Left means the left side for either direction.
    for (const std::string& text : {std::string("abc"), kArabic}) {
        for (auto [alignment, leftInk] :
             {std::pair{TextAlignment::Left, true}, std::pair{TextAlignment::Right, false}}) {
            auto label = std::make_shared<Label>(Rect{0, 0, 300, 30});
            label->setText(text);
            label->setTextAlignment(alignment);
            const Image img = Renderer::renderView(*label, 1.0);
            EXPECT_EQ(inkIn(img, 0, 0, 100, 30) > 0, leftInk) << text;
            EXPECT_EQ(inkIn(img, 200, 0, 300, 30) > 0, !leftInk) << text;
        }
    }
}

TEST_F(UITest, LabelShrinksUntilItFitsAndStopsAtItsMinimum) {
    auto label = std::make_shared<Label>(Rect{0, 0, 150, 30});
    label->setText("A title that is somewhat too long");
    label->setFont(Font::boldSystem(20));
    label->setAdjustsFontSizeToFitWidth(true);
    label->setMinimumScaleFactor(0.3);
    const double natural = TextLayout::measureLine(label->text(), label->font()).width;
    ASSERT_GT(natural, 150);
    const double size = label->effectiveFontSize();
    EXPECT_LT(size, 20);
    EXPECT_GT(size, 20 * 0.3);
    EXPECT_LE(TextLayout::measureLine(label->text(), Font::boldSystem(size)).width, 150);
    EXPECT_EQ(label->displayedLines(), std::vector<std::string>{label->text()});  // whole, no "…"

    // Below the minimum it stops shrinking and is cut instead.
    label->setFrame({0, 0, 40, 30});
    EXPECT_DOUBLE_EQ(label->effectiveFontSize(), 20 * 0.3);
    EXPECT_TRUE(endsWith(label->displayedLines().at(0), kEllipsis));
}

TEST_F(UITest, LabelShowsNoMoreLinesThanItsHeightHolds) {
    const std::string words = "hello world this is a longer text that wraps over several lines";
    auto label = std::make_shared<Label>(Rect{0, 0, 100, 0});
    label->setNumberOfLines(0);
    label->setText(words);
    const double line = TextLayout::lineHeight(label->font());
    label->setFrame({0, 0, 100, std::ceil(2 * line)});
    ASSERT_EQ(label->displayedLines().size(), 2u);
    EXPECT_TRUE(endsWith(label->displayedLines()[1], kEllipsis));
    // Sized to fit, it shows everything.
    label->setFrame({{0, 0}, label->sizeThatFits({100, 0})});
    EXPECT_GT(label->displayedLines().size(), 2u);
    EXPECT_FALSE(endsWith(label->displayedLines().back(), kEllipsis));
    // Its own limit still holds in a tall frame.
    label->setNumberOfLines(3);
    label->setFrame({0, 0, 100, 1000});
    EXPECT_EQ(label->displayedLines().size(), 3u);
}

// A display's name may be in any script: each is drawn from a font that has it, never as boxes.
TEST_F(UITest, EveryScriptIsDrawnFromAFontThatHasIt) {
    const Font font = Font::system(20);
    const TextLayout box = TextLayout::make(kUnassigned, font);
    ASSERT_EQ(box.missingGlyphCount(), 1);  // the control: this is what a missing glyph looks like
    const Image boxImage = drawn(box, {40, 40});
    ASSERT_GT(ink(boxImage), 0);

    for (const std::string& text : std::vector<std::string>{kChinese, kArabic, kEmoji, kThai, kHindi,
                                                            "Ελληνικά Кириллица", "\u3042\uD55C"}) {
        const TextLayout layout = TextLayout::make(text, font);
        EXPECT_EQ(layout.missingGlyphCount(), 0) << text;
        EXPECT_GT(ink(drawn(layout, {200, 40})), 50) << text;
    }
    // One character each: a Chinese glyph does not look like the box.
    const Image han = drawn(TextLayout::make(kChinese.substr(0, 3), font), {40, 40});
    int differ = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if ((han.pixel(x, y)[3] > 128) != (boxImage.pixel(x, y)[3] > 128)) ++differ;
    EXPECT_GT(differ, 40);
    // Emoji keep their colours whatever the text colour.
    const Image emoji = drawn(TextLayout::make(kEmoji.substr(0, 4), font), {40, 40});
    int coloured = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const auto p = emoji.pixel(x, y);
            if (p[3] > 200 && p[0] > 150 && p[2] < 100) ++coloured;  // the face's yellow
        }
    EXPECT_GT(coloured, 20);
    // Mixed on one line, bold or not.
    const TextLayout mixed =
        TextLayout::make("Room " + kChinese + " " + kArabic + " " + kEmoji, Font::boldSystem(20));
    EXPECT_EQ(mixed.missingGlyphCount(), 0);
    EXPECT_EQ(mixed.lineCount(), 1);
}

TEST_F(UITest, TextThatIsNotUTF8IsShownWithReplacementCharacters) {
    const std::string bad = std::string("ok\xff", 3) + std::string("\0x", 2) + "\xed\xa0\x80" + "\xc0\xaf";
    const TextLayout layout = TextLayout::make(bad, Font::system(17), 1000, 1);
    ASSERT_EQ(layout.lineCount(), 1);
    const std::string& line = layout.lines()[0];
    EXPECT_EQ(line.rfind("ok\uFFFD", 0), 0u);
    EXPECT_NE(line.find("\uFFFDx"), std::string::npos);  // NUL too
    EXPECT_EQ(line.find('\0'), std::string::npos);
    EXPECT_EQ(layout.missingGlyphCount(), 0);

    auto label = std::make_shared<Label>(Rect{0, 0, 120, 30});
    label->setText(bad + bad + bad + bad);
    const Image img = Renderer::renderView(*label, 2.0);
    EXPECT_GT(ink(img), 50);
}

TEST_F(UITest, AbsurdSizesWidthsAndFramesDrawNothingOrSomethingButNeverFail) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double size : {nan, inf, -17.0, 0.0, 1e300, 1e5}) {
        const TextLayout layout = TextLayout::make("abc", Font::system(size), 100, 1);
        EXPECT_EQ(layout.size(), (Size{0, 0})) << size;
        EXPECT_TRUE(layout.lines().empty());
        EXPECT_EQ(TextLayout::lineHeight(Font::system(size)), 0);
    }
    // A width that is not a number or endless is no limit; a negative one is none at all.
    for (double width : {nan, inf, 1e300})
        EXPECT_EQ(TextLayout::make("a b c", Font::system(17), width, 0).lineCount(), 1) << width;
    EXPECT_GE(TextLayout::make("a b c", Font::system(17), -5, 0).lineCount(), 3);

    auto label = std::make_shared<Label>(Rect{0, 0, 100, 30});
    label->setText("some text to draw");
    label->setNumberOfLines(0);
    for (Rect frame :
         {Rect{0, 0, nan, nan}, Rect{0, 0, 100, inf}, Rect{0, 0, 1e9, 1e9}, Rect{0, 0, -10, -10}}) {
        label->setFrame(frame);
        ImageContext ctx({40, 40});
        label->draw(ctx.cairo(), label->bounds());
        EXPECT_EQ(cairo_status(ctx.cairo()), CAIRO_STATUS_SUCCESS);
    }
    label->setFont(Font::system(nan));
    EXPECT_EQ(label->sizeThatFits({100, 0}), (Size{0, 0}));
}

// The text engine is shared: measuring on other threads while the main thread draws gives the same
// answers as on the main thread.
TEST_F(UITest, TextIsMeasuredTheSameOnEveryThread) {
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i)
        texts.push_back(std::to_string(i) + " " + kChinese + " " + kArabic + " row " + kEmoji);
    std::vector<double> expected;
    for (const auto& t : texts)
        expected.push_back(TextLayout::make(t, Font::system(15), 200, 2).size().height +
                           TextLayout::measureLine(t, Font::system(15)).width);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (size_t k = 0; k < wrong.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int round = 0; round < 20; ++round)
                for (size_t i = 0; i < texts.size(); ++i) {
                    const double got = TextLayout::make(texts[i], Font::system(15), 200, 2).size().height +
                                       TextLayout::measureLine(texts[i], Font::system(15)).width;
                    if (got != expected[i]) ++wrong[k];
                }
        });
    }
    auto label = std::make_shared<Label>(Rect{0, 0, 200, 40});
    for (int round = 0; round < 20; ++round) {
        label->setText(texts[static_cast<size_t>(round)]);
        Renderer::renderView(*label, 2.0);
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A layout pushed out of the cache while a view still holds it is laid out again when drawn.
TEST_F(UITest, ALayoutEvictedFromTheCacheStillDraws) {
    const TextLayout held = TextLayout::make("kept " + kChinese, Font::system(17));
    const Image before = drawn(held, {120, 30});
    for (int i = 0; i < 600; ++i) TextLayout::make("filler " + std::to_string(i), Font::system(17));
    const Image after = drawn(held, {120, 30});
    EXPECT_GT(ink(after), 50);
    EXPECT_EQ(ink(after), ink(before));
}

TEST_F(UITest, TextFieldKeepsTheCaretAndTheEndOfALongTextInView) {
    auto field = std::make_shared<TextField>(Rect{0, 0, 200, 30});
    field->setPlaceholder("Password");
    window->addSubview(field);
    const auto caretPixels = [&](const Image& img) {  // the caret's blue
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                const auto p = img.pixel(x, y);
                if (p[2] > 200 && p[0] < 60 && p[3] > 200) ++n;
            }
        return n;
    };
    // Not editing: the placeholder in its colour, no caret.
    field->setPlaceholderColor(Color::red());
    Image img = Renderer::renderView(*field, 1.0);
    int red = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == std::array<uint8_t, 4>{255, 0, 0, 255}) ++red;
    EXPECT_GT(red, 20);
    EXPECT_EQ(caretPixels(img), 0);
    // Editing an empty field: the caret where typing starts.
    ASSERT_TRUE(field->becomeFirstResponder());
    img = Renderer::renderView(*field, 1.0);
    EXPECT_GT(caretPixels(img), 10);
    EXPECT_GT(inkIn(img, 2, 0, 8, 30), 10);

    // A text longer than the field: its end and the caret at the right, its start out of view.
    field->insertText(std::string(60, 'W'));
    img = Renderer::renderView(*field, 1.0);
    keepRender(img, "text-field-editing");
    EXPECT_GT(caretPixels(img), 10);
    EXPECT_GT(inkIn(img, 180, 0, 196, 30), 20);
    EXPECT_EQ(inkIn(img, 196, 0, 200, 30), 0);  // nothing over the field's margin
    // Not editing: the start shown, cut with an ellipsis.
    field->resignFirstResponder();
    img = Renderer::renderView(*field, 1.0);
    EXPECT_EQ(caretPixels(img), 0);
    EXPECT_GT(inkIn(img, 4, 0, 20, 30), 20);
}

// A list of displays with long names in every script, as the display list shows them.
TEST_F(UITest, AListOfLongMixedScriptNamesRendersEveryRowOnOneLine) {
    auto names = std::make_shared<NameListSource>();
    for (int i = 0; i < 1000; ++i) names->names.push_back(mixedScriptName(i));
    names->names[1] = "Room 101";
    auto table = std::make_shared<TableView>(Rect{0, 0, 480, 400});
    table->setDataSource(names);
    window->addSubview(table);
    window->layoutPass();
    for (double offset : {0.0, 20000.0, 44000.0 - 400}) {
        table->setContentOffset({0, offset});
        window->layoutPass();
        const Image img = Renderer::renderView(*table, 1.0);
        EXPECT_GT(ink(img), 1000);
        if (offset == 0) keepRender(img, "mixed-script-list");
        for (const auto& cell : table->visibleCells()) {
            const auto lines = cell->textLabel()->displayedLines();
            ASSERT_EQ(lines.size(), 1u);
            const bool shortName = cell->textLabel()->text() == "Room 101";
            EXPECT_EQ(endsWith(lines[0], kEllipsis), !shortName) << lines[0];
            EXPECT_EQ(TextLayout::make(cell->textLabel()->text(), cell->textLabel()->font(), 10000, 1)
                          .missingGlyphCount(),
                      0);
        }
    }
}

// A screen with every kind of text view, in several scripts: all of it laid out without missing glyphs
// and inside the views that show it.
TEST_F(UITest, ASampleScreenOfTextViewsRendersInEveryScript) {
    Application::shared().setScreen({1024, 768}, 2.0);
    auto screen = std::make_shared<View>(Rect{0, 0, 1024, 768});
    screen->setBackgroundColor(Color::rgb255(32, 44, 64));
    window->addSubview(screen);

    auto title = std::make_shared<Label>(Rect{312, 20, 400, 44});
    title->setText("Enter the password of " + kChinese + " (" + kArabic + ")");
    title->setFont(Font::boldSystem(24));
    title->setTextColor(Color::white());
    title->setTextAlignment(TextAlignment::Center);
    title->setAdjustsFontSizeToFitWidth(true);
    title->setMinimumScaleFactor(0.5);
    auto field = std::make_shared<TextField>(Rect{312, 100, 400, 44});
    field->setBackgroundColor(Color::white());
    field->setPlaceholder("Password " + kEmoji);
    auto body = std::make_shared<Label>(Rect{312, 170, 400, 120});
    body->setNumberOfLines(0);
    body->setTextColor(Color::white());
    body->setText(
        "Displays found on this network appear below. " + kChinese + kChinese +
        " \u8BF7\u9009\u62E9\u4E00\u4E2A\u663E\u793A\u5668\u3002 " + kThai + " " + kHindi + " " + kEmoji +
        " A very long paragraph that will not fit is cut at the end of the last line it has room for, "
        "which is the fifth, since a label shows no more lines than its height holds.");
    auto button = std::make_shared<Button>(Rect{412, 300, 200, 44});
    button->setTitle("Connect " + kEmoji);
    button->setTitleColor(Color::white());
    for (const ViewPtr& v : std::initializer_list<ViewPtr>{title, field, body, button}) screen->addSubview(v);

    auto alert = std::make_shared<AlertView>(
        kChinese + " " + kArabic, "Disconnect from the display " + kChinese + "?",
        std::weak_ptr<AlertViewDelegate>{}, "Cancel", std::vector<std::string>{"Disconnect"});
    alert->show();
    auto notice = Notice::show(screen, false);
    notice->setMode(NoticeMode::Text);
    notice->setText("Connecting to " + kChinese);
    notice->setDetailText("The display " + kArabic + " did not answer " + kEmoji);
    notice->setFrame({0, 468, 1024, 300});
    window->layoutPass();

    const Image img = window->render();
    keepRender(img, "sample-screen");
    EXPECT_EQ(img.width(), 2048);
    for (const auto& label : {title, body}) {
        const auto lines = label->displayedLines();
        ASSERT_FALSE(lines.empty());
        std::string all;
        for (const auto& l : lines) all += l;
        EXPECT_EQ(TextLayout::make(all, label->font(), 10000).missingGlyphCount(), 0) << all;
    }
    EXPECT_LT(title->effectiveFontSize(), 24);
    EXPECT_EQ(body->displayedLines().size(), 5u);  // as many as 120 points hold
    EXPECT_TRUE(endsWith(body->displayedLines().back(), kEllipsis));
    EXPECT_GT(inkIn(img, 624, 40, 1424, 128), 500);  // the title
}
