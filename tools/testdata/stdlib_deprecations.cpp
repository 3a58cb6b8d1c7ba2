// A stable sort (libstdc++ 12 reaches its own deprecated std::get_temporary_buffer through it)
// and a call of a function of ours that is deprecated.
#include <algorithm>
#include <vector>

[[deprecated("use Newer")]] inline int Older() { return 1; }

int Sorted() {
  std::vector<int> values{3, 1, 2};
  std::stable_sort(values.begin(), values.end());
  return values.front() + Older();
}
