#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/TableView.h"

// The thumbnail list of the slide-show screen: the data source and delegate of its table. It shows one
// row per entry of the image list it is given (one row without image while no show is up), a row per
// slide on a phone and, turned a quarter against the clock, a horizontal strip on a tablet. The screen
// hears taps and the end of scrolling through the callbacks. Main thread, except setImageDataSource.
class KVPPTThumbnailStrip : public platform::ui::TableViewDataSource,
                            public platform::ui::TableViewDelegate,
                            public std::enable_shared_from_this<KVPPTThumbnailStrip> {
public:
    // Space the tablet strip leaves beside its container's width.
    static constexpr double kTabletStripInset = 20;

    static std::shared_ptr<KVPPTThumbnailStrip> create(std::shared_ptr<platform::ui::TableView> table, bool tablet);
    KVPPTThumbnailStrip(std::shared_ptr<platform::ui::TableView> table, bool tablet);

    const std::shared_ptr<platform::ui::TableView>& tableView() const { return table_; }
    bool isTablet() const { return tablet_; }

    // On a tablet: the list as long as the container is wide (less the inset), turned −π/2 and centred in
    // the container, so its rows run along a horizontal strip. Nothing on a phone.
    void layInContainer(const platform::ui::View& container);

    // The entries shown; any thread. Reload to show them.
    void setImageDataSource(std::vector<std::string> imageDataSource);
    std::vector<std::string> imageDataSource() const;
    // One entry changed (a better image came); nothing for a row outside the list.
    void updateImagePath(long row, const std::string& path);
    // The entry of `row`; empty outside the list.
    std::string imagePathAt(long row) const;
    long imageCount() const;
    // The empty list: one row without image.
    static std::vector<std::string> emptyImageArray() { return {std::string()}; }

    double cellHeight() const { return cellHeight_; }
    void setCellHeight(double height) { cellHeight_ = height; }
    void initCellHeight();

    void reloadData();
    // Reloads `row` when it has a cell now.
    void reloadRowIfVisible(long row, platform::ui::RowAnimation animation = platform::ui::RowAnimation::None);
    // Selects `row` and scrolls it to the middle; a row outside the list does nothing.
    void selectRow(long row, bool animated);
    // Rows with a cell now: first and last (0-based), or nothing.
    std::optional<std::pair<long, long>> visibleRowRange() const;
    long visibleRowCount() const;

    // A tap on a row inside the list (0-based).
    std::function<void(long row)> onRowTapped;
    // Scrolling came to rest (a drag without deceleration, or the end of deceleration): the rows in view,
    // first and last, 1-based.
    std::function<void(long first, long last)> onRowsSettled;

    // TableViewDataSource
    long numberOfRows(platform::ui::TableView& table, long section) override;
    std::shared_ptr<platform::ui::TableViewCell> cellForRow(platform::ui::TableView& table,
                                                            const platform::ui::IndexPath& indexPath) override;
    // TableViewDelegate
    double heightForRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void didSelectRow(platform::ui::TableView& table, const platform::ui::IndexPath& indexPath) override;
    void scrollViewDidEndDragging(platform::ui::ScrollView& view, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(platform::ui::ScrollView& view) override;

private:
    void reportSettled();

    const std::shared_ptr<platform::ui::TableView> table_;
    const bool tablet_;
    double cellHeight_;
    mutable std::mutex imageDataSourceMutex_;
    std::vector<std::string> imageDataSource_ = emptyImageArray();
};
