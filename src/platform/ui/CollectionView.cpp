/*
 * Lays out one section of same-sized items in rows that fill the width, and builds and recycles
 * cells as the visible bounds move. Setting any layout value calls recompute, which reads the item
 * count from the data source and sets the content size. layoutSubviews then returns cells that
 * left the view to the reuse pool and asks the data source for cells newly in view, keeping them
 * by item number in visible_. Selection lives in selected_ by index path and is copied onto cells
 * as they appear; touchesBegan marks the touched item as highlighted, and touchesEnded turns it
 * into a selection, telling the delegate.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Nib.h"

namespace platform::ui {

CollectionViewCell::CollectionViewCell(std::string reuseIdentifier) : reuseIdentifier_(std::move(reuseIdentifier)) {
    contentView_ = std::make_shared<View>();
}

void CollectionViewCell::setSelected(bool selected) {
    selected_ = selected;
    setNeedsDisplay();
}

void CollectionViewCell::setHighlighted(bool highlighted) {
    highlighted_ = highlighted;
    setNeedsDisplay();
}

void CollectionViewCell::layoutSubviews() {
    // The content view is added lazily at index 0, so it stays below any other subview, and it is
    // resized to the cell's bounds on every layout.
    if (!contentView_->superview()) insertSubview(contentView_, 0);
    contentView_->setFrame(bounds());
}

CollectionView::CollectionView() { setAlwaysBounceVertical(false); }

CollectionView::CollectionView(const Rect& frame) : ScrollView(frame) {}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    delegate_ = delegate;
    // The same delegate also gets the scroll view's callbacks.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

void CollectionView::setItemSize(const Size& size) {
    itemSize_ = size;
    recompute();
}
void CollectionView::setMinimumInteritemSpacing(double spacing) {
    interitem_ = spacing;
    recompute();
}
void CollectionView::setMinimumLineSpacing(double spacing) {
    line_ = spacing;
    recompute();
}
void CollectionView::setSectionInset(const EdgeInsets& inset) {
    sectionInset_ = inset;
    recompute();
}

void CollectionView::registerCell(const std::string& reuseIdentifier, CellFactory factory) {
    reusePool_.registerFactory(reuseIdentifier, std::move(factory));
}

void CollectionView::registerNib(const std::string& nibName, const std::string& reuseIdentifier) {
    reusePool_.registerNib(nibName, reuseIdentifier);
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& reuseIdentifier,
                                                                        const IndexPath&) {
    return reusePool_.dequeue(reuseIdentifier);
}

// Gives how many items fit side by side, at least 1: room 320, item width 50 and spacing 10 gives
// floor(330 / 60) = 5. A zero or negative item width gives 1.
long CollectionView::columns() const {
    const double room = bounds().size.width - sectionInset_.left - sectionInset_.right;
    if (itemSize_.width <= 0) return 1;
    return std::max(1L, static_cast<long>(std::floor((room + interitem_) / (itemSize_.width + interitem_))));
}

void CollectionView::recompute() {
    // Without a live data source, the previous count is kept; a negative count becomes 0.
    if (auto source = dataSource_.lock()) count_ = std::max(0L, source->numberOfItems(*this, 0));
    const long cols = columns();
    // Rounds up: 7 items in 5 columns gives 2 rows, so with item height 50, line spacing 10 and no
    // insets the content is 110 high.
    const long rows = (count_ + cols - 1) / cols;
    const double height =
        sectionInset_.top + sectionInset_.bottom + rows * itemSize_.height + std::max(0L, rows - 1) * line_;
    setContentSize({bounds().size.width, count_ > 0 ? height : 0});
    setNeedsLayout();
}

Rect CollectionView::rectForItem(const IndexPath& ip) const {
    if (ip.row < 0 || ip.row >= count_) return Rect::zero();
    const long cols = columns();
    const double room = bounds().size.width - sectionInset_.left - sectionInset_.right;
    // Spread the items over the row as a flow layout does.
    const double spacing = cols > 1 ? std::max(interitem_, (room - cols * itemSize_.width) / (cols - 1)) : 0;
    const long col = ip.row % cols;
    const long row = ip.row / cols;
    return {sectionInset_.left + col * (itemSize_.width + spacing), sectionInset_.top + row * (itemSize_.height + line_),
            itemSize_.width, itemSize_.height};
}

// Scans every item in order, so the cost grows with the item count.
std::optional<IndexPath> CollectionView::indexPathForItem(const Point& p) const {
    for (long i = 0; i < count_; ++i)
        if (rectForItem({0, i}).contains(p)) return IndexPath{0, i};
    return std::nullopt;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(const IndexPath& ip) const {
    auto it = visible_.find(ip.row);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (const auto& [i, c] : visible_) out.push_back(c);
    return out;
}

// Resets highlighted and selected so a reused cell starts plain. Selection is copied back from
// selected_ when the item reappears.
void CollectionView::recycle(long item) {
    auto it = visible_.find(item);
    if (it == visible_.end()) return;
    auto cell = it->second;
    visible_.erase(it);
    cell->removeFromSuperview();
    cell->setHighlighted(false);
    cell->setSelected(false);
    reusePool_.recycle(cell);
}

void CollectionView::layoutSubviews() {
    // The first layout loads the count itself, so a view shown without reloadData still asks its
    // data source.
    if (!loaded_) {
        loaded_ = true;
        recompute();
    }
    const Rect visibleRect = bounds();
    std::vector<long> gone;
    for (const auto& [i, c] : visible_)
        if (i >= count_ || !rectForItem({0, i}).intersects(visibleRect)) gone.push_back(i);
    for (long i : gone) recycle(i);
    auto source = dataSource_.lock();
    if (!source) return;
    for (long i = 0; i < count_; ++i) {
        const Rect r = rectForItem({0, i});
        // Only the vertical extent is tested, since every item lies inside the content width.
        if (r.maxY() <= visibleRect.minY() || r.minY() >= visibleRect.maxY()) continue;
        if (auto it = visible_.find(i); it != visible_.end()) {
            it->second->setFrame(r);
            continue;
        }
        auto cell = source->cellForItem(*this, {0, i});
        // A null cell from the data source leaves that item empty; it is asked for again on the
        // next layout.
        if (!cell) continue;
        cell->setFrame(r);
        cell->setSelected(std::find(selected_.begin(), selected_.end(), IndexPath{0, i}) != selected_.end());
        addSubview(cell);
        visible_[i] = cell;
    }
}

void CollectionView::reloadData() {
    loaded_ = true;
    std::vector<long> all;
    for (const auto& [i, c] : visible_) all.push_back(i);
    for (long i : all) recycle(i);
    recompute();
    // Selections of items that no longer exist are dropped, and the offset is clamped because the
    // content may have shrunk.
    std::erase_if(selected_, [&](const IndexPath& ip) { return ip.row >= count_; });
    setContentOffset(clampedOffset());
    layoutSubviews();
}

void CollectionView::reloadItems(const std::vector<IndexPath>& items) {
    // Recycling the listed items makes the next layout ask the data source again for those that
    // are in view.
    for (const auto& ip : items) recycle(ip.row);
    layoutSubviews();
}

void CollectionView::selectItem(const IndexPath& ip, bool) {
    if (ip.row < 0 || ip.row >= count_) return;
    // In single selection, every other item is deselected first; this path sends no delegate
    // calls.
    if (!allowsMultiple_)
        for (const auto& other : std::vector<IndexPath>(selected_))
            if (other != ip) deselectItem(other, false);
    if (std::find(selected_.begin(), selected_.end(), ip) == selected_.end()) selected_.push_back(ip);
    if (auto c = cellForItem(ip)) c->setSelected(true);
}

void CollectionView::deselectItem(const IndexPath& ip, bool) {
    std::erase(selected_, ip);
    if (auto c = cellForItem(ip)) c->setSelected(false);
}

void CollectionView::touchesBegan(const TouchSet& touches, const TouchEvent&) {
    auto ip = indexPathForItem(touches.front()->locationInView(this));
    if (!ip) return;
    highlighted_ = ip->row;
    if (auto c = cellForItem(*ip)) c->setHighlighted(true);
}

void CollectionView::touchesCancelled(const TouchSet&, const TouchEvent&) {
    if (!highlighted_) return;
    if (auto c = cellForItem({0, *highlighted_})) c->setHighlighted(false);
    highlighted_.reset();
}

void CollectionView::touchesEnded(const TouchSet& touches, const TouchEvent& event) {
    if (!highlighted_) return;
    const IndexPath ip{0, *highlighted_};
    // Ends the highlight and clears highlighted_ before the selection runs.
    touchesCancelled(touches, event);
    auto keep = weak_from_this().lock();  // alive for the call, when shared
    auto d = delegate_.lock();
    const bool isSelected = std::find(selected_.begin(), selected_.end(), ip) != selected_.end();
    // With multiple selection, a tap on a selected item toggles it off and skips shouldSelectItem.
    if (allowsMultiple_ && isSelected) {
        deselectItem(ip, true);
        if (d) d->didDeselectItem(*this, ip);
        return;
    }
    if (d && !d->shouldSelectItem(*this, ip)) return;
    // Each item deselected here is reported to the delegate before the new selection is reported.
    if (!allowsMultiple_) {
        for (const auto& other : std::vector<IndexPath>(selected_)) {
            if (other == ip) continue;
            deselectItem(other, false);
            if (d) d->didDeselectItem(*this, other);
        }
    }
    selectItem(ip, true);
    if (d) d->didSelectItem(*this, ip);
}

}  // namespace platform::ui
