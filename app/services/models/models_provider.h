#pragma once
// ModelsProvider: the models service, which keeps the container it is given; and the database
// callback types under the names the models of generated applications use.

#include "app/services/services.h"

namespace vorn::models {

using services::PGQueryCallback;
using services::PGQueryRowCallback;
using services::PGROCallback;
using services::PGTXCallback;

class ModelsProvider final : public services::ModelsProvider, public services::SimpleService {
 public:
  [[nodiscard]] Status AfterInit() override { return SimpleService::AfterInit(); }
  /// Keeps the container.
  [[nodiscard]] Status Init(services::Services& s) override {
    services_ = &s;
    return Ok();
  }
  std::string_view TypeName() const override { return "*models.ModelsProvider"; }
  /// The container, once Init has run; nullptr before.
  services::Services* services() const { return services_; }

 private:
  services::Services* services_ = nullptr;  // the container, which outlives this service
};

}  // namespace vorn::models
