#pragma once
// The process's own outside world for a benchmark program that builds terminals: the whole
// disk, the system clock, launcher and streams, made on first use and kept until exit.

#include <cstdlib>
#include <memory>

#include "platform/base/no_destructor.h"
#include "platform/fs/confined_file_system.h"
#include "platform/outside/outside.h"

inline const vorn::outside::Outside& BenchWorld() {
  struct World {
    std::unique_ptr<vorn::fs::ConfinedFileSystem> disk;
    std::unique_ptr<vorn::outside::SystemOutside> world;
  };
  static const vorn::NoDestructor<World> kept([] {
    auto disk = vorn::fs::ConfinedFileSystem::Open("/");
    if (!disk) std::abort();
    World w{.disk = std::move(*disk), .world = nullptr};
    w.world = std::make_unique<vorn::outside::SystemOutside>(*w.disk);
    return w;
  }());
  return kept->world->outside();
}
