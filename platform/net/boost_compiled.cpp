// The compiled part of Boost.Asio and Boost.Beast, once for the package: every file here (and in
// platform/net/testing) is compiled with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION, so it sees only the declarations of the libraries'
// non-template functions (the reactor, the scheduler, the socket calls, the parser's tables)
// instead of compiling all of them again.

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
