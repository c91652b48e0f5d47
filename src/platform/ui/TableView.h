#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CellReusePool.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

struct IndexPath {
    long section = 0;
    long row = 0;  // the item, for collection views
    auto operator<=>(const IndexPath&) const = default;
};

// A row: a content view (put subviews there), a text label and an image view for plain rows, and
// the selected and highlighted states that subclasses show their own way.
class TableViewCell : public View {
public:
    explicit TableViewCell(std::string reuseIdentifier = {});

    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    void setReuseIdentifier(std::string id) { reuseIdentifier_ = std::move(id); }
    const std::shared_ptr<View>& contentView() const { return contentView_; }
    // Created on first use inside the content view.
    const std::shared_ptr<Label>& textLabel();
    const std::shared_ptr<ImageView>& imageView();

    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated);
    // Called before a dequeued cell is handed out again.
    virtual void prepareForReuse() {}

    void layoutSubviews() override;

private:
    std::string reuseIdentifier_;
    std::shared_ptr<View> contentView_;
    std::shared_ptr<Label> textLabel_;
    std::shared_ptr<ImageView> imageView_;
    bool selected_ = false;
    bool highlighted_ = false;
};

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual long numberOfSections(TableView& table) {
        (void)table;
        return 1;
    }
    virtual long numberOfRows(TableView& table, long section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& indexPath) = 0;
};

// Row callbacks; all optional. The table's scrolling is reported through ScrollViewDelegate.
class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual double heightForRow(TableView& table, const IndexPath& indexPath);
    virtual void willDisplayCell(TableView& table, TableViewCell& cell, const IndexPath& indexPath) {
        (void)table, (void)cell, (void)indexPath;
    }
    virtual bool shouldHighlightRow(TableView& table, const IndexPath& indexPath) {
        (void)table, (void)indexPath;
        return true;
    }
    virtual void didHighlightRow(TableView& table, const IndexPath& indexPath) { (void)table, (void)indexPath; }
    virtual void didUnhighlightRow(TableView& table, const IndexPath& indexPath) { (void)table, (void)indexPath; }
    // The row to select instead (nullopt: none).
    virtual std::optional<IndexPath> willSelectRow(TableView& table, const IndexPath& indexPath) {
        (void)table;
        return indexPath;
    }
    virtual void didSelectRow(TableView& table, const IndexPath& indexPath) { (void)table, (void)indexPath; }
    virtual void didDeselectRow(TableView& table, const IndexPath& indexPath) { (void)table, (void)indexPath; }
};

enum class RowAnimation { None, Fade, Automatic };
// Where scrolling to a row puts it: None only scrolls when the row is not fully in view.
enum class TableScrollPosition { None, Top, Middle, Bottom };

// A vertical list of rows in sections (no headers). Cells exist for the visible rows only and are
// recycled by reuse identifier: dequeue() gives a recycled cell or, when a factory or layout is
// registered under the identifier, a new one. A tap selects its row (and deselects the previous
// one unless multiple selection is on: there a tap on a selected row deselects it), telling the
// delegate; selectRow/deselectRow from code tell nobody. Highlight shows while the finger is down.
class TableView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<TableViewCell>()>;
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kRowAnimationDuration = 0.3;

    TableView();
    explicit TableView(const Rect& frame);

    void setDataSource(std::weak_ptr<TableViewDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    // The delegate also hears the scrolling.
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> delegate() const { return delegate_.lock(); }
    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);

    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    // The cell is the first top-level view of the named layout (Nib).
    void registerNib(const std::string& nibName, const std::string& reuseIdentifier);
    // A recycled or registered cell, or null.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& reuseIdentifier);

    void reloadData();
    void reloadRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::None);
    // The data source has already dropped (or added) the rows; the others move into place.
    void deleteRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::Automatic);
    void insertRows(const std::vector<IndexPath>& rows, RowAnimation animation = RowAnimation::Automatic);

    long numberOfSections() const { return static_cast<long>(sections_.size()); }
    long numberOfRows(long section) const;
    Rect rectForRow(const IndexPath& indexPath) const;
    // The row under a point of the table's (content) coordinates.
    std::optional<IndexPath> indexPathForRow(const Point& point) const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    std::shared_ptr<TableViewCell> cellForRow(const IndexPath& indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;

    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool allows) { allowsSelection_ = allows; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool allows) { allowsMultiple_ = allows; }
    void selectRow(const IndexPath& indexPath, bool animated);
    // Selects the row and scrolls it to `position`.
    void selectRow(const IndexPath& indexPath, bool animated, TableScrollPosition position);
    // Scrolls so the row sits at `position` of the visible area (kept inside the content).
    void scrollToRow(const IndexPath& indexPath, TableScrollPosition position, bool animated);
    void deselectRow(const IndexPath& indexPath, bool animated);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const TouchEvent& event) override;
    void touchesMoved(const TouchSet& touches, const TouchEvent& event) override;
    void touchesEnded(const TouchSet& touches, const TouchEvent& event) override;
    void touchesCancelled(const TouchSet& touches, const TouchEvent& event) override;

private:
    void recomputeGeometry();
    void recycle(const IndexPath& indexPath);
    std::shared_ptr<TableViewCell> makeCell(const IndexPath& indexPath);
    void unhighlight();
    long flatIndex(const IndexPath& indexPath) const;

    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> delegate_;
    double rowHeight_ = kDefaultRowHeight;
    CellReusePool<TableViewCell> reusePool_;
    std::vector<std::vector<double>> sections_;  // row tops per section, plus the end
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::vector<IndexPath> selected_;
    std::optional<IndexPath> highlighted_;
    bool allowsSelection_ = true;
    bool allowsMultiple_ = false;
    bool loaded_ = false;
};

}  // namespace platform::ui
