#include "scripts/scommands/templatec/template_command.h"

#include <memory>
#include <ostream>
#include <utility>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/errors.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/fs/temp_file.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"
#include "scripts/sservices/templates/registry.h"
#include "scripts/sservices/templates/templates.h"
#include "scripts/templateformat/templateformat.h"

namespace vorn::templatec {
namespace {

constexpr std::string_view kPathHelp = "template source directory";
constexpr std::string_view kNameHelp = "template namespace/name";

bool TakesPath(std::string_view action) {
  return action == "init" || action == "validate" || action == "version" || action == "publish";
}

bool TakesReference(std::string_view action) {
  return action == "version" || action == "show" || action == "pull";
}

// `value` indented by two spaces, HTML characters escaped, with a final line feed.
Status PrintJSON(std::ostream& out, const json::Value& value) {
  out << json::WriteIndented(value) << '\n';
  out.flush();
  return Ok();
}

}  // namespace

Command::Command(const outside::Outside& world, std::string action)
    : world_(&world), action_(std::move(action)) {}

std::string Command::CommandName() const { return "template:" + action_; }

std::string Command::ShortDesc() const {
  std::string out;
  AppendShortDesc(out);
  return out;
}

void Command::AppendShortDesc(std::string& out) const {
  out += "Manage versioned project templates: ";
  out += action_;
}

std::string Command::Doc() const {
  terminal::DocRecord record;
  if (TakesPath(action_)) {
    record.fields.push_back(terminal::DocField{.field = "Path",
                                               .option = "path",
                                               .desc = std::string(kPathHelp),
                                               .type_label = "string"});
  }
  if (action_ == "init") {
    record.fields.push_back(terminal::DocField{.field = "Name",
                                               .option = "name",
                                               .desc = std::string(kNameHelp),
                                               .type_label = "string"});
  }
  return terminal::GenerateDoc(record, CommandName(), ShortDesc());
}

Expected<std::optional<std::vector<std::string>>> Command::ArrangeWords(
    std::span<const std::string> args) const {
  std::vector<std::string> options;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("-")) {
      positional.push_back(word);
      continue;
    }
    options.push_back(word);
    if (word.find('=') != std::string::npos) continue;
    if (i + 1 == args.size()) {
      return Fail("flag " + word + " requires a value", ErrorCode::kInvalidArgument);
    }
    options.push_back(args[++i]);
  }
  for (std::string& word : positional) options.push_back(std::move(word));
  return std::optional<std::vector<std::string>>(std::move(options));
}

Status Command::BeforeDecode(terminal::ArgDecoder& decoder, const terminal::WrittenOptions&) {
  if (TakesPath(action_)) {
    decoder.StringVar(&options().Path, {"path"}, ".", kPathHelp);
  }
  if (action_ == "init") {
    decoder.StringVar(&options().Name, {"name"}, "", kNameHelp);
  }
  return Ok();
}

Status Command::Validate() {
  const bool one = TakesReference(action_);
  if (args().size() != (one ? 1u : 0u)) {
    return Fail("usage: vorn template:" + action_ + " " +
                    (one ? "<version or reference> [options]" : "[options]"),
                ErrorCode::kInvalidArgument);
  }
  if (one) options().Reference = args()[0];
  if (action_ == "init" && !templateformat::ValidName(options().Name)) {
    return Fail("--name must be namespace/name", ErrorCode::kInvalidArgument);
  }
  if (action_ == "version" && !templateformat::ValidVersion(options().Reference)) {
    return Fail("invalid semantic version", ErrorCode::kInvalidArgument);
  }
  return Ok();
}

Status Command::Run(const Context& ctx) {
  VORN_ASSIGN_OR_RETURN(const std::string path, terminal::ResolvePath(ctx, options().Path), "");
  fs::FileSystem& disk = world_->disk;
  if (action_ == "init") return templates::Create(disk, path, options().Name);
  // The package is read through the working directory's handle, so that a link in the tree,
  // the manifest included, cannot lead a read out of the project.
  const auto source = [&]() -> Expected<std::pair<terminal::WorkingDir, templates::Source>> {
    VORN_ASSIGN_OR_RETURN(terminal::WorkingDir working,
                          terminal::OpenWorkingDir(ctx, options().Path), "");
    templates::Source source{.reader = working.dir.get(), .dir = working.rel, .path = path};
    return std::pair{std::move(working), std::move(source)};
  };
  if (action_ == "version") {
    VORN_ASSIGN_OR_RETURN(const auto package, source(), "");
    VORN_ASSIGN_OR_RETURN(templateformat::Manifest manifest,
                          templates::ReadManifest(package.second), "");
    manifest.Version = options().Reference;
    return templates::WriteManifest(disk, path, manifest);
  }
  if (action_ == "validate") {
    VORN_ASSIGN_OR_RETURN(
        const templateformat::Limits limits,
        templateformat::ConfiguredLimits(
            [this](std::string_view name) { return world_->env.Lookup(name); }),
        "");
    const std::string temp_dir = fs::SystemTempDir(world_->env.Lookup("TMPDIR"));
    VORN_ASSIGN_OR_RETURN(const auto read, source(), "");
    VORN_ASSIGN_OR_RETURN(templates::Package package,
                          templates::Build(read.second, disk, limits, temp_dir), "");
    world_->out << package.Manifest.Name << '@' << package.Manifest.Version << ' '
                 << package.SHA256 << " (" << package.Size << " bytes)\n";
    world_->out.flush();
    return package.Close();
  }
  // The registry actions, and any other, go through the registry client.
  VORN_ASSIGN_OR_RETURN(const templates::Client client, templates::NewDefault(*world_), "");
  if (action_ == "publish") {
    VORN_ASSIGN_OR_RETURN(const auto read, source(), "");
    VORN_ASSIGN_OR_RETURN(const templates::Release release, client.Publish(ctx, read.second), "");
    return PrintJSON(world_->out, templates::ReleaseJson().Write(release));
  }
  if (action_ == "list") {
    VORN_ASSIGN_OR_RETURN(const auto list, client.List(ctx), "");
    json::Value value;
    if (list) {
      json::Array items;
      for (const templates::Repository& repository : *list) {
        items.push_back(templates::RepositoryJson().Write(repository));
      }
      value = json::Value(std::move(items));
    }
    return PrintJSON(world_->out, value);
  }
  if (action_ == "show") {
    VORN_ASSIGN_OR_RETURN(const templates::Repository repository,
                          client.Show(ctx, options().Reference), "");
    return PrintJSON(world_->out, templates::RepositoryJson().Write(repository));
  }
  if (action_ == "pull") {
    VORN_ASSIGN_OR_RETURN(const templates::Download download,
                          client.Pull(ctx, options().Reference), "");
    world_->out << download.Manifest.Name << '@' << download.Manifest.Version << '\n'
                 << download.Path << '\n';
    world_->out.flush();
    return Ok();
  }
  return Fail("unknown template command");
}

}  // namespace vorn::templatec
