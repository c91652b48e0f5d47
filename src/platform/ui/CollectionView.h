/*
 * Declares the collection view and its cell, data source and delegate types. The data source gives
 * the item count and a cell per item, and the cell usually comes from dequeueReusableCell. The
 * delegate may veto a selection and hears of each selection and deselection. Layout, size and
 * index lookups use only an index path's row, so all items form one section.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableView.h"

namespace platform::ui {

// An item of a collection view: a content view and the selected and highlighted states.
class CollectionViewCell : public View {
public:
    explicit CollectionViewCell(std::string reuseIdentifier = {});
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted);
    // Called on a pooled cell just before it is handed out again.
    virtual void prepareForReuse() {}
    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    bool selected_ = false;
    bool highlighted_ = false;
};

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    // Called only with section 0; a negative result counts as no items.
    virtual long numberOfItems(CollectionView& view, long section) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& view, const IndexPath& indexPath) = 0;
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    // By default every tap may select.
    virtual bool shouldSelectItem(CollectionView& view, const IndexPath& indexPath) {
        (void)view, (void)indexPath;
        return true;
    }
    virtual void didSelectItem(CollectionView& view, const IndexPath& indexPath) { (void)view, (void)indexPath; }
    virtual void didDeselectItem(CollectionView& view, const IndexPath& indexPath) { (void)view, (void)indexPath; }
};

// One section of items in a vertical grid (a flow layout: item size, spacing between items and lines,
// section insets). Cells are recycled by reuse identifier; a tap selects an item (with multiple
// selection, a tap on a selected item deselects it), telling the delegate.
class CollectionView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;

    CollectionView();
    explicit CollectionView(const Rect& frame);

    // Only stores the source; the count changes at the next recompute, layout or reloadData.
    void setDataSource(std::weak_ptr<CollectionViewDataSource> source) { dataSource_ = std::move(source); }
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    Size itemSize() const { return itemSize_; }
    void setItemSize(const Size& size);
    void setMinimumInteritemSpacing(double spacing);
    void setMinimumLineSpacing(double spacing);
    void setSectionInset(const EdgeInsets& inset);

    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    void registerNib(const std::string& nibName, const std::string& reuseIdentifier);
    // A recycled or registered cell (null when nothing is registered under the identifier).
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier, const IndexPath& indexPath);

    void reloadData();
    void reloadItems(const std::vector<IndexPath>& items);
    long numberOfItems() const { return count_; }
    Rect rectForItem(const IndexPath& indexPath) const;
    std::optional<IndexPath> indexPathForItem(const Point& point) const;
    std::shared_ptr<CollectionViewCell> cellForItem(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;

    bool allowsMultipleSelection() const { return allowsMultiple_; }
    // Turning this off keeps any items already selected; the next single selection clears them.
    void setAllowsMultipleSelection(bool allows) { allowsMultiple_ = allows; }
    void selectItem(const IndexPath& indexPath, bool animated);
    void deselectItem(const IndexPath& indexPath, bool animated);
    std::vector<IndexPath> indexPathsForSelectedItems() const { return selected_; }

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override;

private:
    long columns() const;
    void recompute();
    void recycle(long item);

    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    // Default flow layout: 50 by 50 items with 10 between items and between lines.
    Size itemSize_{50, 50};
    double interitem_ = 10;
    double line_ = 10;
    EdgeInsets sectionInset_;
    // Item count from the last recompute; layout and lookups use it rather than asking the data
    // source.
    long count_ = 0;
    // Set by the first layout or reloadData, so the automatic first load happens once.
    bool loaded_ = false;
    CellReusePool<CollectionViewCell> reusePool_;
    // Cells on screen, by item number; a cell is here exactly while it is a subview from layout.
    std::map<long, std::shared_ptr<CollectionViewCell>> visible_;
    // Selected items in the order they were selected, without duplicates.
    std::vector<IndexPath> selected_;
    // The item under a touch from touchesBegan until the touch ends or is cancelled.
    std::optional<long> highlighted_;
    bool allowsMultiple_ = false;
};

}  // namespace platform::ui
