#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"

// Display names as a display may send them: several scripts at once, emoji, and bytes that are not
// UTF-8; and a table that lists them one per row, as the display list does.
namespace uitest {

inline const std::string kChinese = "\u6559\u5BA4\u5927\u5C4F";                          // 教室大屏
inline const std::string kArabic = "\u0634\u0627\u0634\u0629 \u0627\u0644\u0635\u0641";  // شاشة الصف
inline const std::string kEmoji =
    "\U0001F600\U0001F44D\U0001F3FD";  // grinning face, thumbs up with a skin tone
inline const std::string kThai = "\u0E2B\u0E49\u0E2D\u0E07\u0E40\u0E23\u0E35\u0E22\u0E19";
inline const std::string kHindi = "\u0915\u0915\u094D\u0937\u093E";

// Name `i`: its number, then the pieces above in an order that depends on `i`, to at least `bytes`.
inline std::string mixedScriptName(int i, size_t bytes = 1024) {
    const std::string parts[] = {
        kChinese, kArabic, kEmoji, "Display", kThai, kHindi, std::string("\xff\xfe", 2)};
    std::string name = std::to_string(i) + " ";
    for (size_t k = 0; name.size() < bytes; ++k)
        name += parts[(k + static_cast<size_t>(i)) % std::size(parts)] + " ";
    return name;
}

struct NameListSource : platform::ui::TableViewDataSource {
    std::vector<std::string> names;
    long numberOfRows(platform::ui::TableView&, long) override { return static_cast<long>(names.size()); }
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& ip) override {
        auto cell = table.dequeueReusableCell("row");
        if (!cell) cell = std::make_shared<platform::ui::TableViewCell>("row");
        cell->textLabel()->setText(names[static_cast<size_t>(ip.row)]);
        return cell;
    }
};

}  // namespace uitest
