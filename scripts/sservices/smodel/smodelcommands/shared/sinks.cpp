/*
 * Defines the virtual destructors of the two sinks and the type lookup, whose headers only declare
 * them.
 */
#include "scripts/sservices/smodel/smodelcommands/shared/property_sink.h"
#include "scripts/sservices/smodel/smodelcommands/shared/relation_sink.h"

namespace vorn::smodelcommands::shared {

PropertySink::~PropertySink() = default;
PropertyTypeLookup::~PropertyTypeLookup() = default;
RelationSink::~RelationSink() = default;

}  // namespace vorn::smodelcommands::shared
