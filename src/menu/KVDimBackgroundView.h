#pragma once

#include <memory>

#include "platform/ui/View.h"

// Told when a touch begins on the dimmed backdrop.
class DimBackgroundViewDelegate {
public:
    virtual ~DimBackgroundViewDelegate() = default;
    virtual void touchesBegan() = 0;
};

// The backdrop behind the open control menu: any touch that begins on it tells the delegate.
class KVDimBackgroundView : public platform::ui::View {
public:
    using View::View;

    std::shared_ptr<DimBackgroundViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<DimBackgroundViewDelegate> delegate) { delegate_ = std::move(delegate); }

    void touchesBegan(const platform::ui::TouchSet& touches, const platform::ui::TouchEvent& event) override;

private:
    std::weak_ptr<DimBackgroundViewDelegate> delegate_;
};
