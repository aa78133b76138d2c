/*
 * Keeps one pool of two threads that all callers share.
 */
#include "util/off_loop.hpp"

namespace kx::util {

boost::asio::thread_pool& workerThreads() {
    static boost::asio::thread_pool pool(2);
    return pool;
}

}  // namespace kx::util
