/*
 * Lays out rows from a data source and keeps only the rows in view as subviews, taking cells from
 * a reuse pool and giving them back when they leave. recomputeGeometry caches each row's top for
 * every section, plus the section's bottom, and sets the content size. rectForRow, indexPathForRow
 * and numberOfRows all read that cache, so it must be rebuilt whenever the data changes.
 * layoutSubviews recycles cells that have left the view and builds missing ones through makeCell.
 * Selection is a list of index paths that outlives cells and moves with inserts and deletes; a
 * touch highlights a row and selects it on release, and the delegate may veto or redirect.
 */
#include "platform/ui/TableView.h"

#include <algorithm>

#include "platform/foundation/KVLog.h"
#include "platform/ui/Nib.h"

namespace platform::ui {

// Cell

TableViewCell::TableViewCell(std::string reuseIdentifier) : reuseIdentifier_(std::move(reuseIdentifier)) {
    // Made here but only inserted into the cell on first layout. The mask keeps it sized to the
    // cell between layouts.
    contentView_ = std::make_shared<View>();
    contentView_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
    setBackgroundColor(Color::white());
}

// Made on first access, so a cell that never asks for a label has none. Layout is requested to
// frame it.
const std::shared_ptr<Label>& TableViewCell::textLabel() {
    if (!textLabel_) {
        textLabel_ = std::make_shared<Label>();
        contentView_->addSubview(textLabel_);
        setNeedsLayout();
    }
    return textLabel_;
}

const std::shared_ptr<ImageView>& TableViewCell::imageView() {
    if (!imageView_) {
        imageView_ = std::make_shared<ImageView>();
        // Aspect fit keeps an image undistorted in the square that layout gives it.
        imageView_->setContentMode(ContentMode::AspectFit);
        contentView_->addSubview(imageView_);
        setNeedsLayout();
    }
    return imageView_;
}

void TableViewCell::setSelected(bool selected, bool) {
    // Unlike highlighting, selection does not reach the label; only a redraw is requested.
    selected_ = selected;
    setNeedsDisplay();
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    highlighted_ = highlighted;
    if (textLabel_) textLabel_->setHighlighted(highlighted);
    setNeedsDisplay();
}

// Places the image and then the label from left to right with 15-point margins. In a cell 320 wide
// and 44 high with an image 30 wide, the image is 30×30 at (15, 7), and the label starts at x 60
// and is 245 wide.
void TableViewCell::layoutSubviews() {
    if (!contentView_->superview()) insertSubview(contentView_, 0);
    contentView_->setFrame(bounds());
    const Rect b = contentView_->bounds();
    double x = 15;
    if (imageView_ && imageView_->image()) {
        // The square's side is the image width, capped by the row height.
        const double side = std::min(b.size.height, imageView_->image()->size().width);
        imageView_->setFrame({x, (b.size.height - side) / 2, side, side});
        x += side + 15;
    }
    // The width stops at zero in cells narrower than the margins.
    if (textLabel_) textLabel_->setFrame({x, 0, std::max(0.0, b.size.width - x - 15), b.size.height});
}

// By default every row takes the table's rowHeight.
double TableViewDelegate::heightForRow(TableView& table, const IndexPath&) { return table.rowHeight(); }

// Table

TableView::TableView() = default;

TableView::TableView(const Rect& frame) : ScrollView(frame) {}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    delegate_ = delegate;
    // The same delegate also gets the scroll callbacks through ScrollView.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

void TableView::setRowHeight(double height) {
    rowHeight_ = height;
    // Before the first layout, the new height is only stored, and geometry built later uses it.
    if (loaded_) reloadData();
}

void TableView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    reusePool_.registerFactory(reuseIdentifier, std::move(factory));
}

void TableView::registerNib(const std::string& nibName, const std::string& reuseIdentifier) {
    reusePool_.registerNib(nibName, reuseIdentifier);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& reuseIdentifier) {
    return reusePool_.dequeue(reuseIdentifier);
}

long TableView::numberOfRows(long section) const {
    if (section < 0 || section >= numberOfSections()) return 0;
    // Each section holds one top per row plus its bottom, hence the minus one. A section that does
    // not exist gives 0.
    return static_cast<long>(sections_[static_cast<size_t>(section)].size()) - 1;
}

// Negative counts from the data source become zero. Two sections of 2 rows and 1 row, each 44
// high, give tops {0, 44, 88} and {88, 132}, and a content height of 132.
void TableView::recomputeGeometry() {
    sections_.clear();
    auto source = dataSource();
    auto d = delegate();
    double y = 0;
    if (source) {
        const long count = std::max(0L, source->numberOfSections(*this));
        for (long s = 0; s < count; ++s) {
            std::vector<double> tops;
            const long rows = std::max(0L, source->numberOfRows(*this, s));
            for (long r = 0; r < rows; ++r) {
                tops.push_back(y);
                y += d ? d->heightForRow(*this, {s, r}) : rowHeight_;
            }
            tops.push_back(y);
            sections_.push_back(std::move(tops));
        }
    }
    // The content width follows the table's width, so only vertical scrolling has room.
    setContentSize({bounds().size.width, y});
}

Rect TableView::rectForRow(const IndexPath& ip) const {
    // A path out of range gives a zero rect.
    if (ip.section < 0 || ip.section >= numberOfSections() || ip.row < 0 || ip.row >= numberOfRows(ip.section))
        return Rect::zero();
    const auto& tops = sections_[static_cast<size_t>(ip.section)];
    const double top = tops[static_cast<size_t>(ip.row)];
    return {0, top, bounds().size.width, tops[static_cast<size_t>(ip.row) + 1] - top};
}

std::optional<IndexPath> TableView::indexPathForRow(const Point& p) const {
    if (p.x < 0 || p.x >= bounds().size.width) return std::nullopt;
    for (long s = 0; s < numberOfSections(); ++s) {
        const auto& tops = sections_[static_cast<size_t>(s)];
        // upper_bound finds the first top past p.y, and the row is one step back. With tops {0,
        // 44, 88}, y 50 stops at 88, index 2, which is row 1. y 88 reaches the end, so the search
        // moves on to the next section. An empty section holds only its bottom and is skipped.
        auto it = std::upper_bound(tops.begin(), tops.end(), p.y);
        if (it == tops.begin() || it == tops.end()) continue;
        return IndexPath{s, static_cast<long>(it - tops.begin()) - 1};
    }
    return std::nullopt;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell* cell) const {
    // Searches only the cells currently shown.
    for (const auto& [ip, c] : visible_)
        if (c.get() == cell) return ip;
    return std::nullopt;
}

std::shared_ptr<TableViewCell> TableView::cellForRow(const IndexPath& ip) const {
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [ip, c] : visible_) out.push_back(c);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    std::vector<IndexPath> out;
    for (const auto& [ip, c] : visible_) out.push_back(ip);
    return out;
}

// Clears highlight and selection on the cell before pooling it, so a reused cell does not show its
// old row's state. The table's selected_ list is left as it is.
void TableView::recycle(const IndexPath& ip) {
    auto it = visible_.find(ip);
    if (it == visible_.end()) return;
    auto cell = it->second;
    visible_.erase(it);
    cell->removeFromSuperview();
    cell->setHighlighted(false, false);
    cell->setSelected(false, false);
    reusePool_.recycle(cell);
}

// Frames the cell, marks it from selected_, shows it to willDisplayCell, and adds it as a subview.
// The caller records it in visible_.
std::shared_ptr<TableViewCell> TableView::makeCell(const IndexPath& ip) {
    auto source = dataSource();
    if (!source) return nullptr;
    auto cell = source->cellForRow(*this, ip);
    if (!cell) {
        KVLog("table: the data source gave no cell for row %ld of section %ld", ip.row, ip.section);
        return nullptr;
    }
    cell->setFrame(rectForRow(ip));
    cell->setSelected(std::find(selected_.begin(), selected_.end(), ip) != selected_.end(), false);
    if (auto d = delegate()) d->willDisplayCell(*this, *cell, ip);
    addSubview(cell);
    return cell;
}

void TableView::layoutSubviews() {
    // The first layout builds the row geometry.
    if (!loaded_) {
        loaded_ = true;
        recomputeGeometry();
    }
    const Rect visibleRect = bounds();
    // Drop the cells that scrolled away, then fill in the rows that came into view.
    std::vector<IndexPath> gone;
    for (const auto& [ip, c] : visible_)
        if (!rectForRow(ip).intersects(visibleRect) || rectForRow(ip).isEmpty()) gone.push_back(ip);
    for (const auto& ip : gone) recycle(ip);
    for (long s = 0; s < numberOfSections(); ++s) {
        for (long r = 0; r < numberOfRows(s); ++r) {
            const IndexPath ip{s, r};
            const Rect rr = rectForRow(ip);
            // A row that only touches an edge of the visible rect is skipped.
            if (rr.maxY() <= visibleRect.minY() || rr.minY() >= visibleRect.maxY()) continue;
            auto it = visible_.find(ip);
            if (it != visible_.end()) {
                // A cell in the middle of an animation keeps its animated frame instead of being
                // snapped to place.
                if (!it->second->isAnimating()) it->second->setFrame(rr);
                continue;
            }
            if (auto cell = makeCell(ip)) visible_[ip] = cell;
        }
    }
}

void TableView::reloadData() {
    loaded_ = true;
    // Every shown cell goes back to the pool, because its path may now belong to a different row.
    for (const auto& ip : indexPathsForVisibleRows()) recycle(ip);
    highlighted_.reset();
    recomputeGeometry();
    // A section that no longer exists has zero rows, so selections in it are dropped too.
    std::erase_if(selected_, [&](const IndexPath& ip) { return ip.row >= numberOfRows(ip.section); });
    // The content may have shrunk, so the offset is pulled back inside it before new cells are
    // built.
    setContentOffset(clampedOffset());
    layoutSubviews();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows, RowAnimation) {
    // Only rows currently shown are rebuilt, each through a fresh makeCell.
    for (const auto& ip : rows) {
        if (!visible_.count(ip)) continue;
        recycle(ip);
        if (auto cell = makeCell(ip)) visible_[ip] = cell;
    }
}

namespace {
// Where a row goes when rows are deleted (-1) or inserted (+1) at the given places.
std::optional<IndexPath> shifted(const IndexPath& ip, const std::vector<IndexPath>& changed, int direction) {
    // For a delete, a deleted row vanishes and any other row moves up by the number of deleted
    // rows above it: deleting rows 1 and 3 moves row 5 to 3. For an insert, the inserted rows are
    // taken in ascending order and the row passes each one at or above it: inserting at 0 and 2
    // moves row 1 to 2, then to 3.
    long row = ip.row;
    if (direction < 0) {
        long before = 0;
        for (const auto& c : changed) {
            if (c.section != ip.section) continue;
            if (c.row == ip.row) return std::nullopt;
            if (c.row < ip.row) ++before;
        }
        row -= before;
    } else {
        std::vector<long> inserted;
        for (const auto& c : changed)
            if (c.section == ip.section) inserted.push_back(c.row);
        std::sort(inserted.begin(), inserted.end());
        for (long r : inserted)
            if (r <= row) ++row;
    }
    return IndexPath{ip.section, row};
}
}  // namespace

// The data source must already show the deletion. The old counts are read from the old cache, the
// cache is rebuilt, and each section must have shrunk by exactly the in-range deletions, with the
// same section count.
void TableView::deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    std::vector<long> before;
    for (long s = 0; s < numberOfSections(); ++s) before.push_back(numberOfRows(s));
    auto oldVisible = visible_;
    visible_.clear();
    recomputeGeometry();
    // The data source must already have dropped exactly these rows.
    bool consistent = static_cast<long>(before.size()) == numberOfSections();
    for (long s = 0; consistent && s < numberOfSections(); ++s) {
        const long removed = std::count_if(rows.begin(), rows.end(), [&](const IndexPath& ip) {
            // A path listed twice counts twice.
            return ip.section == s && ip.row >= 0 && ip.row < before[static_cast<size_t>(s)];
        });
        consistent = numberOfRows(s) == before[static_cast<size_t>(s)] - removed;
    }
    if (!consistent) {
        KVLog("table: rows deleted do not match the data source; reloading");
        // The old cells are put back so reloadData's recycle finds them and pools them.
        visible_ = oldVisible;
        reloadData();
        return;
    }
    std::vector<IndexPath> keptSelection;
    for (const auto& ip : selected_)
        if (auto moved = shifted(ip, rows, -1)) keptSelection.push_back(*moved);
    selected_ = keptSelection;
    highlighted_.reset();
    const bool animated = animation != RowAnimation::None;
    // Surviving cells are filed under their shifted paths and slide to their new rects; deleted
    // cells fade out or leave at once.
    for (auto& [ip, cell] : oldVisible) {
        auto moved = shifted(ip, rows, -1);
        if (!moved) {
            if (animated) {
                // Back to the pool only once faded out: a row shown meanwhile must not take it.
                auto c = cell;
                std::weak_ptr<View> weak = weak_from_this();
                // The completion holds the cell strongly and the table weakly; if the table is
                // gone, the cell is only removed from its superview.
                animate(kRowAnimationDuration, [&] { c->setAlpha(0); }, [c, weak](bool) {
                    c->removeFromSuperview();
                    c->setAlpha(1);
                    auto table = std::static_pointer_cast<TableView>(weak.lock());
                    if (table) table->reusePool_.recycle(c);
                });
            } else {
                cell->removeFromSuperview();
                reusePool_.recycle(cell);
            }
            continue;
        }
        visible_[*moved] = cell;
        const Rect target = rectForRow(*moved);
        if (animated) {
            auto& moving = cell;  // a lambda may not name a structured binding (clang 14)
            animate(kRowAnimationDuration, [&] { moving->setFrame(target); });
        } else {
            cell->setFrame(target);
        }
    }
    // The content shrank, so the offset is clamped before layout fills in rows that moved into
    // view.
    setContentOffset(clampedOffset());
    layoutSubviews();
}

// The rebuilt counts are used as they are. The selection and the shown cells move down past the
// inserted rows, and layout then builds the inserted rows that are in view.
void TableView::insertRows(const std::vector<IndexPath>& rows, RowAnimation animation) {
    auto oldVisible = visible_;
    visible_.clear();
    recomputeGeometry();
    std::vector<IndexPath> keptSelection;
    // An insert never drops a row, so shifted always has a value here.
    for (const auto& ip : selected_) keptSelection.push_back(*shifted(ip, rows, 1));
    selected_ = keptSelection;
    highlighted_.reset();
    for (auto& [ip, cell] : oldVisible) {
        const IndexPath moved = *shifted(ip, rows, 1);
        if (moved.row >= numberOfRows(moved.section)) {
            recycle(ip);
            continue;
        }
        visible_[moved] = cell;
        const Rect target = rectForRow(moved);
        if (animation != RowAnimation::None) {
            auto& moving = cell;  // a lambda may not name a structured binding (clang 14)
            animate(kRowAnimationDuration, [&] { moving->setFrame(target); });
        } else {
            cell->setFrame(target);
        }
    }
    layoutSubviews();
}

void TableView::selectRow(const IndexPath& ip, bool animated) {
    // Rows out of range are ignored, and no delegate callback is sent.
    if (ip.row < 0 || ip.row >= numberOfRows(ip.section)) return;
    if (!allowsMultiple_) {
        // Walks a copy, because deselectRow erases from selected_.
        for (const auto& other : std::vector<IndexPath>(selected_))
            if (other != ip) deselectRow(other, animated);
    }
    if (std::find(selected_.begin(), selected_.end(), ip) == selected_.end()) selected_.push_back(ip);
    if (auto cell = cellForRow(ip)) cell->setSelected(true, animated);
}

void TableView::selectRow(const IndexPath& ip, bool animated, TableScrollPosition position) {
    if (ip.row < 0 || ip.row >= numberOfRows(ip.section)) return;
    // Scrolls before selecting.
    scrollToRow(ip, position, animated);
    selectRow(ip, animated);
}

void TableView::scrollToRow(const IndexPath& ip, TableScrollPosition position, bool animated) {
    // Geometry may not exist before the first layout; it is built here so the row's rect is valid.
    if (!loaded_) {
        loaded_ = true;
        recomputeGeometry();
    }
    if (ip.row < 0 || ip.row >= numberOfRows(ip.section)) return;
    const Rect row = rectForRow(ip);
    const double visible = bounds().size.height;
    const double offset = contentOffset().y;
    double y = offset;
    switch (position) {
    case TableScrollPosition::Top: y = row.origin.y; break;
    case TableScrollPosition::Middle: y = row.origin.y + row.size.height / 2 - visible / 2; break;
    case TableScrollPosition::Bottom: y = row.origin.y + row.size.height - visible; break;
    case TableScrollPosition::None:
        if (row.origin.y < offset) y = row.origin.y;
        else if (row.origin.y + row.size.height > offset + visible) y = row.origin.y + row.size.height - visible;
        break;
    }
    // Bottom for a row at 400 with height 44, in a view 480 high, gives y = -36, which is clamped
    // to the minimum.
    const Point target = clampOffset({contentOffset().x, y});
    // When the view is already there, nothing is scrolled or reported.
    if (target == contentOffset()) return;
    setContentOffset(target, animated);
}

void TableView::deselectRow(const IndexPath& ip, bool animated) {
    // Removes every copy of the path.
    std::erase(selected_, ip);
    if (auto cell = cellForRow(ip)) cell->setSelected(false, animated);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    if (selected_.empty()) return std::nullopt;
    // The first row in the order it was selected, which need not be the lowest path.
    return selected_.front();
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return selected_; }

void TableView::unhighlight() {
    if (!highlighted_) return;
    const IndexPath ip = *highlighted_;
    // Cleared before the delegate hears of it, so the delegate sees no highlighted row.
    highlighted_.reset();
    if (auto cell = cellForRow(ip)) cell->setHighlighted(false, false);
    if (auto d = delegate()) d->didUnhighlightRow(*this, ip);
}

void TableView::touchesBegan(const TouchSet& touches, const TouchEvent&) {
    // While a row is highlighted, a new touch does not move the highlight.
    if (!allowsSelection_ || highlighted_) return;
    auto ip = indexPathForRow(touches.front()->locationInView(this));
    if (!ip) return;
    auto d = delegate();
    if (d && !d->shouldHighlightRow(*this, *ip)) return;
    highlighted_ = ip;
    if (auto cell = cellForRow(*ip)) cell->setHighlighted(true, false);
    if (d) d->didHighlightRow(*this, *ip);
}

void TableView::touchesMoved(const TouchSet& touches, const TouchEvent&) {
    if (!highlighted_) return;
    auto ip = indexPathForRow(touches.front()->locationInView(this));
    // Leaving the row, or every row, drops the highlight for good; coming back does not restore
    // it.
    if (!ip || *ip != *highlighted_) unhighlight();
}

void TableView::touchesEnded(const TouchSet&, const TouchEvent&) {
    if (!highlighted_) return;
    // Delegate callbacks may release the table, so a strong reference is held until the end.
    // Without shared ownership the lock gives null and nothing is held.
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    const IndexPath ip = *highlighted_;
    unhighlight();
    auto d = delegate();
    // With multiple selection, tapping a selected row deselects it, and willSelectRow is not
    // asked.
    if (allowsMultiple_ && std::find(selected_.begin(), selected_.end(), ip) != selected_.end()) {
        deselectRow(ip, true);
        if (d) d->didDeselectRow(*this, ip);
        return;
    }
    // willSelectRow may pick another row or none at all; without a delegate the tapped row is
    // used.
    std::optional<IndexPath> target = d ? d->willSelectRow(*this, ip) : std::optional<IndexPath>(ip);
    if (!target || target->row < 0 || target->row >= numberOfRows(target->section)) return;
    if (!allowsMultiple_) {
        // Walks a copy because deselectRow edits selected_; each removal is reported before the
        // new row's didSelectRow.
        for (const auto& other : std::vector<IndexPath>(selected_)) {
            if (other == *target) continue;
            deselectRow(other, false);
            if (d) d->didDeselectRow(*this, other);
        }
    }
    if (std::find(selected_.begin(), selected_.end(), *target) == selected_.end()) selected_.push_back(*target);
    if (auto cell = cellForRow(*target)) cell->setSelected(true, false);
    if (d) d->didSelectRow(*this, *target);
}

// A cancelled touch only drops the highlight and selects nothing.
void TableView::touchesCancelled(const TouchSet&, const TouchEvent&) { unhighlight(); }

}  // namespace platform::ui
