// The one translation unit that compiles Asio, Asio SSL and Beast
// (the rest of the project includes them as headers only).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
