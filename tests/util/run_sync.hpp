#pragma once
// Runs one awaitable to completion on a fresh io_context (tests only).

#include <exception>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace kx::util::testing {

template <class T>
T runSync(boost::asio::awaitable<T> aw) {
    boost::asio::io_context ctx;
    std::optional<T> result;
    std::exception_ptr error;
    boost::asio::co_spawn(ctx, std::move(aw), [&](std::exception_ptr e, T v) {
        error = e;
        if (!e) result = std::move(v);
    });
    ctx.run();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

}  // namespace kx::util::testing
