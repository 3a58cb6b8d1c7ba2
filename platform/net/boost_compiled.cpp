// The compiled part of Boost.Asio and Boost.Beast, once for the package: every file here (and in
// platform/net/testing) is compiled with BOOST_ASIO_SEPARATE_COMPILATION and
// BOOST_BEAST_SEPARATE_COMPILATION, so it sees only the declarations of the libraries'
// non-template functions (the reactor, the scheduler, the socket calls, the parser's tables)
// instead of compiling all of them again.

// Boost 1.74's Asio uses std::exchange without including <utility>; it must come first.
#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>

// The libraries' objects built at load (error categories, thread-local keys, service ids) are
// built by this file's initializer, whose line the check of what runs before main reads to name
// the file: without a line of its own after the includes it would be the last library source's.
namespace vorn::net {}
