/*
 * Defines the virtual destructors out of line, giving both vtables one home.
 */
#include "app/layoutcontract/layout.h"

namespace vorn::layoutcontract {

Document::~Document() = default;
Renderer::~Renderer() = default;

}  // namespace vorn::layoutcontract
