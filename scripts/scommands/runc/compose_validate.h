#pragma once
// The restricted Compose subset that docker:compose runs: one YAML document with no anchors,
// aliases, merge keys or local tags; services with an image and a few safe keys, no host
// privileges, devices, namespaces or host mounts; data mounts only below ./data. The validator
// walks the node tree and returns the first violation, naming its place; it never rewrites
// the file.

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/yaml/yaml.h"

namespace vorn::runc {

/// No error when the whole file lies in the subset; else the first violation.
[[nodiscard]] Status validateComposeFile(const Context& ctx, std::string_view bytes);

/// "--deployment must contain only lowercase letters, digits, dots, and hyphens" unless
/// `name` is lower-case letters, digits, dots and hyphens, first and last a letter or digit.
[[nodiscard]] Status validateDeployment(std::string_view name);

/// Whether `image` matches the Compose image pattern ^[A-Za-z0-9][A-Za-z0-9._/@:-]*$.
bool MatchesComposeImage(std::string_view image);

/// The node rules over `node` and everything below it: no alias, no anchor, no local tag, no
/// merge key, each reported with the node's line.
[[nodiscard]] Status checkComposeNodes(const yaml::Document& doc, yaml::NodeId node);

/// One mapping entry in document order.
struct composeEntry {
  std::string key;
  yaml::NodeId value = 0;
};

/// The entries of a mapping whose keys are all plain strings, none twice.
[[nodiscard]] Expected<std::vector<composeEntry>> composeMapping(const yaml::Document& doc,
                                                                 yaml::NodeId node,
                                                                 std::string_view label);
/// The text of a scalar that is not null.
[[nodiscard]] Expected<std::string> composeScalar(const yaml::Document& doc, yaml::NodeId node,
                                                  std::string_view label);
/// The items of a list.
[[nodiscard]] Expected<std::vector<yaml::NodeId>> composeSequence(const yaml::Document& doc,
                                                                  yaml::NodeId node,
                                                                  std::string_view label);

[[nodiscard]] Status validateComposeServices(const Context& ctx, const yaml::Document& doc,
                                             yaml::NodeId node);
[[nodiscard]] Status validateComposeService(const Context& ctx, const yaml::Document& doc,
                                            std::string_view name, yaml::NodeId node);
/// A plain relative path inside the project (below `directory` when it is not empty),
/// resolved with ResolveCWDPathFrom.
[[nodiscard]] Status validateComposeProjectPath(const Context& ctx, std::string_view path,
                                                std::string_view directory);
[[nodiscard]] Status validateComposeEnvironment(const yaml::Document& doc, yaml::NodeId node,
                                                std::string_view label);
[[nodiscard]] Status validateComposeVolumes(const Context& ctx, const yaml::Document& doc,
                                            yaml::NodeId node, std::string_view label);
[[nodiscard]] Status validateComposeHealthcheck(const yaml::Document& doc, yaml::NodeId node,
                                                std::string_view label);
[[nodiscard]] Status validateComposePorts(const yaml::Document& doc, yaml::NodeId node,
                                          std::string_view label);
[[nodiscard]] Status validateComposeDependsOn(const yaml::Document& doc, yaml::NodeId node,
                                              std::string_view label);

}  // namespace vorn::runc
