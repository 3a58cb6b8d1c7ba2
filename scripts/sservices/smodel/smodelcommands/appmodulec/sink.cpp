/*
 * Holds the sink's out-of-line virtual destructor, the one member with a body.
 */
#include "scripts/sservices/smodel/smodelcommands/appmodulec/sink.h"

namespace vorn::appmodulec {

Sink::~Sink() = default;

}  // namespace vorn::appmodulec
