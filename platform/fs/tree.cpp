#include "platform/fs/tree.h"

namespace vorn::fs {

Tree::~Tree() = default;

}  // namespace vorn::fs
