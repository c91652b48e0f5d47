/*
 * Feeds the slide show's thumbnail table from a list of image paths: it answers the table's row
 * count, cell and height queries from that list, and turns taps and settled scrolling into the
 * onRowTapped and onRowsSettled callbacks. The list sits behind a mutex, so another thread can
 * replace or patch it while the table reads it on the main thread. Changes show only after
 * reloadData or reloadRowIfVisible. On a tablet, layInContainer rotates the table itself and
 * cellForRow turns each cell's content back, so the same vertical table reads as a horizontal
 * strip.
 */
#include "screens/slides/KVPPTThumbnailStrip.h"

#include <cmath>

#include "platform/foundation/MainThread.h"
#include "screens/slides/KVPPTSlideGeometry.h"
#include "screens/slides/KVPPTThumbnailCell.h"

using namespace platform::ui;

std::shared_ptr<KVPPTThumbnailStrip> KVPPTThumbnailStrip::create(std::shared_ptr<TableView> table, bool tablet) {
    // Data source and delegate are set here, after construction, because only now does a
    // shared_ptr to the strip exist to hand to the table.
    auto strip = platform::foundation::makeReleasedOnMain<KVPPTThumbnailStrip>(std::move(table), tablet);
    strip->table_->setDataSource(strip);
    strip->table_->setDelegate(strip);
    return strip;
}

KVPPTThumbnailStrip::KVPPTThumbnailStrip(std::shared_ptr<TableView> table, bool tablet)
    : table_(std::move(table)), tablet_(tablet), cellHeight_(KVPPTDefaultCellHeight(tablet)) {
    // When no cell can be reused under kReuseIdentifier, the table makes one with this factory.
    table_->registerCell(KVPPTThumbnailCell::kReuseIdentifier, [] { return std::make_shared<KVPPTThumbnailCell>(); });
}

void KVPPTThumbnailStrip::layInContainer(const View& container) {
    if (!tablet_) return;
    const Size box = container.bounds().size;
    // Laid out upright first, as long as the container is wide, then turned about its centre.
    table_->setTransform(AffineTransform());
    // Example: a 1024×200 container gives an upright frame 200 wide and 1004 long. Turned by −π/2
    // it spans 1004×200 and is centred at (512, 100).
    table_->setFrame({{0, 0}, {box.height, std::max(0.0, box.width - kTabletStripInset)}});
    table_->setTransform(AffineTransform::rotation(-M_PI / 2));
    table_->setCenter({box.width / 2, box.height / 2});
}

void KVPPTThumbnailStrip::setImageDataSource(std::vector<std::string> imageDataSource) {
    std::lock_guard lock(imageDataSourceMutex_);
    imageDataSource_ = std::move(imageDataSource);
}

std::vector<std::string> KVPPTThumbnailStrip::imageDataSource() const {
    std::lock_guard lock(imageDataSourceMutex_);
    // Returns a copy taken under the lock, so the caller never reads the vector while another
    // thread replaces it.
    return imageDataSource_;
}

void KVPPTThumbnailStrip::updateImagePath(long row, const std::string& path) {
    std::lock_guard lock(imageDataSourceMutex_);
    if (row >= 0 && static_cast<size_t>(row) < imageDataSource_.size())
        imageDataSource_[static_cast<size_t>(row)] = path;
}

std::string KVPPTThumbnailStrip::imagePathAt(long row) const {
    std::lock_guard lock(imageDataSourceMutex_);
    if (row < 0 || static_cast<size_t>(row) >= imageDataSource_.size()) return {};
    return imageDataSource_[static_cast<size_t>(row)];
}

long KVPPTThumbnailStrip::imageCount() const {
    std::lock_guard lock(imageDataSourceMutex_);
    return static_cast<long>(imageDataSource_.size());
}

void KVPPTThumbnailStrip::initCellHeight() { cellHeight_ = KVPPTDefaultCellHeight(tablet_); }

void KVPPTThumbnailStrip::reloadData() { table_->reloadData(); }

void KVPPTThumbnailStrip::reloadRowIfVisible(long row, RowAnimation animation) {
    // Only rows the table holds a cell for are reloaded. Rows out of view get the new entry when
    // they are next dequeued.
    if (table_->cellForRow({0, row})) table_->reloadRows({{0, row}}, animation);
}

void KVPPTThumbnailStrip::selectRow(long row, bool animated) {
    table_->selectRow({0, row}, animated, TableScrollPosition::Middle);
}

std::optional<std::pair<long, long>> KVPPTThumbnailStrip::visibleRowRange() const {
    const std::vector<IndexPath> rows = table_->indexPathsForVisibleRows();
    if (rows.empty()) return std::nullopt;
    long first = rows.front().row, last = rows.front().row;
    // The minimum and maximum are taken over all visible index paths, so their order does not
    // matter.
    for (const auto& ip : rows) {
        first = std::min(first, ip.row);
        last = std::max(last, ip.row);
    }
    return std::make_pair(first, last);
}

long KVPPTThumbnailStrip::visibleRowCount() const {
    return static_cast<long>(table_->indexPathsForVisibleRows().size());
}

long KVPPTThumbnailStrip::numberOfRows(TableView&, long) {
    // This count can differ from an entry list set since the last reload, so cellForRow checks the
    // row again under the lock.
    std::lock_guard lock(imageDataSourceMutex_);
    return static_cast<long>(imageDataSource_.size());
}

std::shared_ptr<TableViewCell> KVPPTThumbnailStrip::cellForRow(TableView& table, const IndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<KVPPTThumbnailCell>(table.dequeueReusableCell(KVPPTThumbnailCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<KVPPTThumbnailCell>();
    std::string path;
    {
        std::lock_guard lock(imageDataSourceMutex_);
        // A row beyond a list that shrank since the table counted it gets an empty path, not a
        // read past the end.
        if (indexPath.row >= 0 && static_cast<size_t>(indexPath.row) < imageDataSource_.size())
            path = imageDataSource_[static_cast<size_t>(indexPath.row)];
    }
    // The cell gets a 1-based index: row 0 is shown as 1.
    cell->setupViewAtIndex(static_cast<unsigned long>(indexPath.row + 1), path, cellHeight_);
    // The rotated flag stays with the cell, so a reused cell is not turned a second time.
    if (tablet_ && !cell->isRotated()) {
        // The list is turned against the clock; its rows' content turns back upright.
        cell->contentView()->setTransform(AffineTransform::rotation(M_PI / 2));
        cell->setRotated(true);
    }
    return cell;
}

double KVPPTThumbnailStrip::heightForRow(TableView&, const IndexPath&) {
    // A tablet row has a fixed height. A phone row is the current cell height plus a margin.
    return tablet_ ? kKVPPTTabletThumbnailRowHeight : cellHeight_ + kKVPPTPhoneThumbnailRowMargin;
}

void KVPPTThumbnailStrip::didSelectRow(TableView& table, const IndexPath& indexPath) {
    // Taps are checked against the table's own row count before they are reported.
    if (indexPath.row < 0 || indexPath.row >= table.numberOfRows(0)) return;
    if (onRowTapped) onRowTapped(indexPath.row);
}

void KVPPTThumbnailStrip::scrollViewDidEndDragging(ScrollView&, bool) { reportSettled(); }

void KVPPTThumbnailStrip::scrollViewDidEndDecelerating(ScrollView&) { reportSettled(); }

void KVPPTThumbnailStrip::reportSettled() {
    if (!onRowsSettled) return;
    // Rows are reported 1-based: visible rows 3 to 7 arrive as (4, 8). Nothing is reported when no
    // row is visible or no callback is set.
    if (auto range = visibleRowRange()) onRowsSettled(range->first + 1, range->second + 1);
}
