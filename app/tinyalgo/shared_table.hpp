#pragma once
// Per-window constants kept once for every set given the same windows. Every
// live quote has the same windows, so an update reads them from one table that
// stays in the cache instead of from each quote's own lines.

#include <memory>
#include <mutex>
#include <vector>

namespace kx::app::tinyalgo {

// The table holding `values`, kept for the life of the process: tables never
// change, so a pointer to one stays valid and equal tables are the same one.
// There are as many as distinct window lists (and their beginnings) were given.
template <typename T>
const std::vector<T>* sharedTable(std::vector<T> values) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<const std::vector<T>>> tables;
    std::lock_guard lock(mutex);
    for (const auto& t : tables)
        if (*t == values) return t.get();
    tables.push_back(std::make_unique<const std::vector<T>>(std::move(values)));
    return tables.back().get();
}

// The shared table of `table`'s values (none for nullptr) and then `value`.
template <typename T>
const std::vector<T>* sharedTableWith(const std::vector<T>* table, T value) {
    std::vector<T> next = table ? *table : std::vector<T>{};
    next.push_back(value);
    return sharedTable(std::move(next));
}

}  // namespace kx::app::tinyalgo
