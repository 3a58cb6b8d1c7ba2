#include "app/services/gen_services.h"

#include <exception>
#include <functional>

namespace vorn::services {
namespace {

// Runs one start-up operation; a raised failure becomes the error "panic: %v".
Status Guarded(const std::function<Status()>& call) {
  try {
    return call();
  } catch (const Panic& panic) {
    if (panic.error() != nullptr) {
      return Fail(Error::WithCause("panic: " + panic.message(), *panic.error()));
    }
    return Fail("panic: " + panic.message(), ErrorCode::kInternal);
  } catch (const std::exception& e) {
    return Fail(std::string("panic: ") + e.what(), ErrorCode::kInternal);
  } catch (...) {
    return Fail("panic: unknown failure", ErrorCode::kInternal);
  }
}

Error WrapStep(std::string_view step, const Service& service, const Error& cause) {
  std::string message(step);
  message.append(" ").append(service.TypeName()).append(": ").append(cause.message());
  return Error::WithCause(std::move(message), cause);
}

}  // namespace

Status CoreServicesProvider::valid() const {
  if (instances_.IAM == nullptr) return FailInvalid("IAM is required");
  if (instances_.Config == nullptr) return FailInvalid("Config is required");
  if (instances_.DB == nullptr) return FailInvalid("DB is required");
  if (instances_.Models == nullptr) return FailInvalid("Models is required");
  return Ok();
}

std::vector<Service*> CoreServicesProvider::All() {
  return {actions_.get(),    instances_.IAM,      instances_.Config, instances_.DB,
          instances_.Models, instances_.FileSets, instances_.Mailer};
}

Status GenServices::Close() {
  if (auto* closer = dynamic_cast<Closer*>(instances_.FileSets)) closer->Close();
  if (auto* closer = dynamic_cast<Closer*>(instances_.DB)) closer->Close();
  return Ok();
}

Expected<std::unique_ptr<GenServices>> NewGenServices(CoreInstances instances) {
  auto container = std::make_unique<GenServices>(instances);
  VORN_TRY(container->valid(), "");
  const std::vector<Service*> all = container->All();
  auto fail = [&container](Error error) -> Expected<std::unique_ptr<GenServices>> {
    IgnoreError(container->Close(), "Close always succeeds");
    return Fail(std::move(error));
  };
  for (Service* service : all) {
    if (service == nullptr) continue;
    if (Status s = Guarded([&] { return service->Init(*container); }); !s) {
      return fail(WrapStep("initialize", *service, s.error()));
    }
  }
  for (Service* service : all) {
    if (service == nullptr) continue;
    if (Status s = Guarded([&] { return service->AfterInit(); }); !s) {
      return fail(WrapStep("after initialize", *service, s.error()));
    }
  }
  return container;
}

}  // namespace vorn::services
