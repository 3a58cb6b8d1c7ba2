#pragma once
// GenServices: the container of an application's services, built and started by
// NewGenServices in two passes (every Init, then every AfterInit) and shut down by Close.

#include <memory>
#include <string_view>
#include <vector>

#include "app/services/action_service.h"
#include "app/services/services.h"

namespace vorn::services {

/// The instances handed to the container, in this order; each may be absent (nullptr). They
/// are borrowed: whoever made them owns them and keeps them alive as long as the container.
struct CoreInstances {
  layoutcontract::Renderer* Layout = nullptr;
  services::IAM* IAM = nullptr;
  ConfigProvider* Config = nullptr;
  PGDB* DB = nullptr;
  ModelsProvider* Models = nullptr;
  FileSetsProvider* FileSets = nullptr;
  services::Mailer* Mailer = nullptr;
};

/// The instances and the container's own ActionService.
class CoreServicesProvider : public Services {
 public:
  explicit CoreServicesProvider(CoreInstances instances)
      : instances_(instances), actions_(std::make_unique<ActionService>()) {}

  ActionService* Actions() override { return actions_.get(); }
  ConfigProvider* Config() override { return instances_.Config; }
  PGDB* DB() override { return instances_.DB; }
  FileSetsProvider* FileSets() override { return instances_.FileSets; }
  services::IAM* IAM() override { return instances_.IAM; }
  layoutcontract::Renderer* Layout() override { return instances_.Layout; }
  services::Mailer* Mailer() override { return instances_.Mailer; }
  ModelsProvider* Models() override { return instances_.Models; }
  [[nodiscard]] Status RunAction(const Context& ctx, std::string_view name) override {
    return actions_->Run(ctx, name);
  }

  /// The first required instance missing, in the order IAM, Config, DB, Models: "IAM is
  /// required", "Config is required", "DB is required", "Models is required".
  [[nodiscard]] Status valid() const;
  /// Exactly seven entries: the ActionService, IAM, Config, DB, Models, FileSets, Mailer; an
  /// absent instance is nullptr. The layout is no service.
  std::vector<Service*> All();

 protected:
  CoreInstances instances_;
  std::unique_ptr<ActionService> actions_;
};

/// The container. Built on one thread and read-only afterwards.
class GenServices final : public CoreServicesProvider {
 public:
  using CoreServicesProvider::CoreServicesProvider;
  /// Closes the file sets, then the database, each when it offers Close (a Closer); nothing
  /// else is closed. Always succeeds.
  [[nodiscard]] Status Close();
};

/// Checks the instances (valid), then runs Init of every service of All() in order with the
/// container, then AfterInit of each. A service's failure, or a Panic or other exception it
/// raises ("panic: %v"), stops the start with "initialize %T: %w" or "after initialize %T: %w"
/// (%T the service's TypeName, the cause kept in the chain), after Close has run.
[[nodiscard]] Expected<std::unique_ptr<GenServices>> NewGenServices(CoreInstances instances);

}  // namespace vorn::services
