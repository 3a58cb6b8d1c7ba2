#pragma once
// ConfigProvider: the configuration service, holding the application configuration by value.

#include "app/core/config.h"
#include "app/services/services.h"

namespace vorn::config {

class ConfigProvider final : public services::ConfigProvider, public services::SimpleService {
 public:
  explicit ConfigProvider(core::Config config) : config_(std::move(config)) {}

  [[nodiscard]] Status AfterInit() override { return SimpleService::AfterInit(); }
  [[nodiscard]] Status Init(services::Services& s) override { return SimpleService::Init(s); }
  std::string_view TypeName() const override { return "*config.ConfigProvider"; }
  /// A copy of the held configuration.
  core::Config Get() const override { return config_; }

 private:
  core::Config config_;
};

}  // namespace vorn::config
