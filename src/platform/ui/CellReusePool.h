#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Nib.h"

namespace platform::ui {

// The cells a table or collection view keeps for reuse, by reuse identifier, and the factories that make
// new ones when none is free.
template <typename Cell>
class CellReusePool {
public:
    using Factory = std::function<std::shared_ptr<Cell>()>;

    void registerFactory(const std::string& reuseIdentifier, Factory factory) {
        factories_[reuseIdentifier] = std::move(factory);
    }
    // New cells are the first top-level view of the nib.
    void registerNib(const std::string& nibName, const std::string& reuseIdentifier) {
        factories_[reuseIdentifier] = [nibName]() -> std::shared_ptr<Cell> {
            auto views = Nib::load(nibName);
            return views.empty() ? nullptr : std::dynamic_pointer_cast<Cell>(views.front());
        };
    }

    // A free cell prepared for reuse, else a new one; null when nothing is registered for the identifier.
    std::shared_ptr<Cell> dequeue(const std::string& reuseIdentifier) {
        auto& pool = pool_[reuseIdentifier];
        if (!pool.empty()) {
            auto cell = pool.back();
            pool.pop_back();
            cell->prepareForReuse();
            return cell;
        }
        auto it = factories_.find(reuseIdentifier);
        if (it == factories_.end()) return nullptr;
        auto cell = it->second();
        if (cell && cell->reuseIdentifier().empty()) cell->setReuseIdentifier(reuseIdentifier);
        return cell;
    }

    // Keeps the cell for a later dequeue; a cell without an identifier cannot be asked for again.
    void recycle(const std::shared_ptr<Cell>& cell) {
        if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
    }

private:
    std::map<std::string, Factory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<Cell>>> pool_;
};

}  // namespace platform::ui
