/*
 * Declares the group-list row: a reuse identifier passed to the TableViewCell constructor, a row
 * height, and accessors that lock the weak subview pointers, returning null once a subview is
 * gone. The disclosure arrow and separator have no accessors.
 */
#pragma once

#include <memory>

#include "media/KVLocalGroupInfo.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/TableView.h"
#include "screens/KVRowHighlight.h"

// A row of the photo group list: the group's poster, its name and how many items it holds.
class KVAssetsGroupCell : public platform::ui::TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "AssetsGroupCell";
    static constexpr double kRowHeight = 96;

    KVAssetsGroupCell();

    std::shared_ptr<platform::ui::ImageView> thumbnail() const { return thumbnail_.lock(); }
    std::shared_ptr<platform::ui::Label> fileName() const { return fileName_.lock(); }
    std::shared_ptr<platform::ui::Label> fileCreationDate() const { return fileCreationDate_.lock(); }

    void setupView(const KVLocalGroupInfo& group);
    void setHighlighted(bool highlighted, bool animated) override;
    void layoutSubviews() override;

private:
    std::weak_ptr<platform::ui::ImageView> thumbnail_;
    std::weak_ptr<platform::ui::Label> fileName_;
    std::weak_ptr<platform::ui::Label> fileCreationDate_;
    std::weak_ptr<platform::ui::ImageView> disclosure_;
    std::weak_ptr<platform::ui::View> separator_;
    // Receives each highlight change together with the content view in setHighlighted.
    KVRowHighlight highlight_;
};
