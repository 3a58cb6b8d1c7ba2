// Read first in every clang compile (see CMakeLists.txt). libstdc++ 12 calls its own deprecated
// std::get_temporary_buffer from std::stable_sort without silencing the warning, and clang
// reports the deprecation inside that header wherever a sort is instantiated. Read here with
// the warning off around it, the header's own call is silent at every instantiation, while a
// deprecated call written anywhere else still warns.
#include <version>
#if defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <bits/stl_tempbuf.h>
#pragma GCC diagnostic pop
#endif
