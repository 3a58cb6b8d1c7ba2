// The compiled part of Boost.Asio's TLS streams for the fake servers of this package (the rest
// of Asio and Beast is compiled once in platform/net/boost_compiled.cpp): the package compiles
// with BOOST_ASIO_SEPARATE_COMPILATION, as platform/net does.

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <boost/asio/ssl/impl/src.hpp>
