#pragma once
// Work that would hold the event loop runs on a worker thread instead: the calling
// coroutine waits without holding the loop and resumes on its own executor with
// the work's result, or its exception. The work must own what it touches (or only
// read what nobody changes meanwhile): nothing of the loop's is locked. Name the
// work before the co_await: g++ 12 destroys the captures of a lambda written
// inside a co_await expression twice.
//   auto work = [t = text] { return render(t); };
//   std::string text = co_await util::offLoop(std::move(work));

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace kx::util {

// The worker threads, made at the first use and joined when the process ends.
boost::asio::thread_pool& workerThreads();

namespace detail {
template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> runWork(Work work) {
    co_return work();
}
}  // namespace detail

template <typename Work>
boost::asio::awaitable<std::invoke_result_t<Work&>> offLoop(Work work) {
    return boost::asio::co_spawn(workerThreads(), detail::runWork(std::move(work)),
                                 boost::asio::use_awaitable);
}

}  // namespace kx::util
