#pragma once
// Provider: the model provider that loads the project's model files into the application
// model. The start-up makes one empty value and hands it to the commands that load the model.

namespace vorn::smodel {

/// The model provider of one run. Shared by every command that loads the application model,
/// so it is neither copied nor moved.
// TODO: model sources, loading and the built model arrive with the model language (a later
// issue); until then it only stands for the one shared value.
class Provider {
 public:
  Provider() = default;
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

}  // namespace vorn::smodel
