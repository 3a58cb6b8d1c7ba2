/*
 * Carries out the board and task commands with one type that branches on its action name at each
 * stage. On the parsed copy the raw words are scanned for the fields the user typed, the declared
 * options are bound to the option struct, the values are checked, and Run then calls the boards
 * client. Each branch of Run builds both a JSON value and tab-separated text, and one of the two
 * is written at the end, after the client has succeeded. A new action therefore needs an entry in
 * DeclaredOptions, its checks in Validate and a branch in Run.
 */
#include "scripts/scommands/boardc/board_command.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <utility>

#include "app/terminal/arg_decoder.h"
#include "app/terminal/option_fields.h"
#include "app/terminal/working_dir.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/gosem/strings.h"
#include "platform/gosem/tabwriter.h"
#include "platform/gosem/utf8.h"
#include "platform/json/writer.h"
#include "scripts/sservices/account/client.h"

namespace vorn::boardc {
namespace {

// The options in their declared order: field, option word, help, type label.
struct OptionRow {
  std::string_view field;
  std::string_view option;
  std::string_view desc;
  std::string_view type_label;
};
// Doc prints the rows in this order, and BeforeDecode takes its help text from them. Each word
// that DeclaredOptions returns must have a row here, because the lookup result is used directly.
constexpr OptionRow kOptions[] = {
    {"Files", "file", "file path (repeatable for task:add)", ""},
    {"Backlog", "backlog", "use backlog item attachments", "bool"},
    {"Attachment", "attachment", "attachment UUID", "string"},
    {"Out", "out", "download destination (defaults to attachment UUID)", "string"},
    {"JSON", "json", "write JSON for scripts", "bool"},
    {"Board", "board", "board UUID (vorn board:list)", "string"},
    {"Task", "task", "task UUID", "string"},
    {"Column", "column", "target column UUID", "string"},
    {"Before", "before", "place before this task UUID; defaults to end", "string"},
    {"Category", "category", "task, bug, feature or improvement", "string"},
    {"Title", "title", "task title", "string"},
    {"Description", "description", "task description; empty clears it", "string"},
};

// The options each name declares (a subset of kOptions, kept in its order).
std::vector<std::string_view> DeclaredOptions(std::string_view action) {
  if (action == "board:list") return {"json"};
  if (action == "board:show" || action == "task:list") return {"json", "board"};
  if (action == "task:show") return {"json", "board", "task"};
  if (action == "task:add") {
    return {"file", "json", "board", "column", "category", "title", "description"};
  }
  if (action == "task:update") {
    return {"json", "board", "task", "category", "title", "description"};
  }
  if (action == "task:move") return {"json", "board", "task", "column", "before"};
  if (action == "task:attach") {
    return {"file", "backlog", "attachment", "out", "json", "board", "task"};
  }
  // These three share one list, but Run reads --out for task:download only.
  if (action == "task:attachments" || action == "task:detach" || action == "task:download") {
    return {"backlog", "attachment", "out", "json", "board", "task"};
  }
  // A name found in no list binds nothing, so --board stays empty and Validate refuses the command
  // for that.
  return {};
}

// The code marks a mistake in the command line, as opposed to the plain text failures that Run
// creates itself.
Error Refused(std::string message) {
  return Error(std::move(message), ErrorCode::kInvalidArgument);
}

// The match is exact and case-sensitive, so "Bug" is not among the categories while "bug" is.
bool OneOf(std::string_view action, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), action) != names.end();
}

// The JSON output: indented by two spaces, HTML characters escaped, a final line end.
std::string IndentedJSON(const json::Value& value) {
  return json::WriteIndented(value, "", "  ", json::HtmlEscaping::kEscape) + "\n";
}

template <class T>
json::Value ListValue(const std::optional<std::vector<T>>& list, const json::Record<T>& record) {
  // An absent list becomes null and a present but empty one becomes [], so a script can tell the
  // two apart.
  if (!list) return json::Value(nullptr);
  json::Array items;
  for (const T& item : *list) items.push_back(record.Write(item));
  return json::Value(std::move(items));
}

// Lets the JSON output and the TabWriter share one path to a standard stream. The stream is
// borrowed and must outlive the writer.
class StreamWriter final : public ByteWriter {
 public:
  explicit StreamWriter(std::ostream& out) : out_(&out) {}
  Status Write(std::string_view chunk) override {
    out_->write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // A standard stream reports trouble through its state, so the state is tested after each chunk
    // and turned into a Status.
    if (!*out_) return Fail("write output: failed");
    return Ok();
  }

 private:
  std::ostream* out_;
};

// Appends the task table to `text`, ordered by column and then by position. It sorts a copy, so
// the board and the JSON made from it keep the order the service sent. An absent list leaves just
// the heading.
void PrintTasks(std::string& text, const std::optional<std::vector<boards::Task>>& tasks) {
  std::vector<boards::Task> sorted = tasks.value_or(std::vector<boards::Task>{});
  // Column IDs are compared as text, which need not be the order in which the board lists its
  // columns: tasks of c1 come before those of c2 even if c2 is listed first. The stable sort keeps
  // tasks with equal column and position in their incoming order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const boards::Task& a, const boards::Task& b) {
    if (a.ColumnID != b.ColumnID) return a.ColumnID < b.ColumnID;
    return a.Position < b.Position;
  });
  text += "TASK ID\tCOLUMN ID\tTITLE\n";
  for (const boards::Task& task : sorted) {
    // A title may hold tabs or line ends, which would start a new cell or row in the aligned
    // table, so it goes through oneLine first.
    text += task.ID + "\t" + task.ColumnID + "\t" + oneLine(task.Title) + "\n";
  }
}

// A path named on the command line, taken relative to the working directory.
Expected<std::string> UserPath(const Context& ctx, const std::string& path) {
  if (gosem::IsAbs(path)) return path;
  VORN_ASSIGN_OR_RETURN(const std::string dir, terminal::WorkingDirectory(ctx), "");
  const std::string_view parts[] = {dir, path};
  return gosem::Join(std::span<const std::string_view>(parts));
}

}  // namespace

std::string oneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    // Each round consumes the d.size bytes of one decoded character, so the loop moves through the
    // text without splitting a multi-byte character.
    const gosem::DecodedRune d = gosem::DecodeRune(text);
    // Each control character gives its own blank, so "\r\n" turns into two blanks, not one.
    if (d.rune < 32 || d.rune == 127) {
      out += ' ';
    } else if (d.size == 1 && d.rune == gosem::kRuneError) {
      // Size one together with the error rune marks a broken byte. A genuine U+FFFD in the text is
      // three bytes long and is copied unchanged by the last branch.
      gosem::EncodeRune(out, gosem::kRuneError);
    } else {
      out.append(text.substr(0, static_cast<std::size_t>(d.size)));
    }
    text.remove_prefix(static_cast<std::size_t>(d.size));
  }
  return out;
}

Command::Command(const outside::Outside& world, std::string action,
                 std::shared_ptr<const boards::Client> client, std::ostream* output)
    : world_(&world), action_(std::move(action)), client_(std::move(client)), output_(output) {}

// Built on AppendShortDesc so that both forms give the same words.
std::string Command::ShortDesc() const {
  std::string out;
  AppendShortDesc(out);
  return out;
}

void Command::AppendShortDesc(std::string& out) const {
  out += "Manage online task boards: ";
  out += action_;
}

// Walks kOptions and not DeclaredOptions, so the help of board:list also shows --task, which its
// decoder does not declare.
std::string Command::Doc() const {
  terminal::DocRecord record;
  for (const OptionRow& row : kOptions) {
    record.fields.push_back(terminal::DocField{.field = std::string(row.field),
                                               .option = std::string(row.option),
                                               .desc = std::string(row.desc),
                                               .type_label = std::string(row.type_label)});
  }
  return terminal::GenerateDoc(record, action_, ShortDesc());
}

// Reads the raw words because the decoded strings cannot show whether an empty value was typed or
// the option was left out. With "--description=" the flag is set and Run sends an empty
// description; without the word the description is left alone. The flags are mutable because this
// method is const.
Expected<std::optional<std::vector<std::string>>> Command::ArrangeWords(
    std::span<const std::string> args) const {
  if (action_ == "task:add" || action_ == "task:update") {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& word = args[i];
      const std::size_t eq = word.find('=');
      // Without "=" the position is npos and the whole word is the name; "--title=a=b" is cut at
      // the first "=" and gives "--title".
      const std::string_view name = std::string_view(word).substr(0, eq);
      if (name == "--category") category_set_ = true;
      if (name == "--title") title_set_ = true;
      if (name == "--description") description_set_ = true;
      // A word without "=" is taken to be followed by its value.
      if (eq == std::string::npos && word != "--json") ++i;
    }
  }
  return std::optional<std::vector<std::string>>();
}

// Binds just the options the action declares, each to its field in options(). Fields that are not
// bound keep their defaults, which Validate and Run rely on.
Status Command::BeforeDecode(terminal::ArgDecoder& decoder, const terminal::WrittenOptions&) {
  BoardOptions& o = options();
  for (const std::string_view option : DeclaredOptions(action_)) {
    const auto row = std::find_if(std::begin(kOptions), std::end(kOptions),
                                  [&](const OptionRow& r) { return r.option == option; });
    std::string* text = nullptr;
    bool* flag = nullptr;
    if (option == "file") {
      // --file is the one repeatable option and collects into a list, so it fits neither of the
      // two pointers below.
      decoder.StringListVar(&o.Files, {"file"}, {}, row->desc);
      continue;
    }
    // The words are distinct, so one pointer at most is set per round. An option added to the
    // lists needs its own line here, because a null `flag` sends it to StringVar with `text`.
    if (option == "backlog") flag = &o.Backlog;
    if (option == "json") flag = &o.JSON;
    if (option == "attachment") text = &o.Attachment;
    if (option == "out") text = &o.Out;
    if (option == "board") text = &o.Board;
    if (option == "task") text = &o.Task;
    if (option == "column") text = &o.Column;
    if (option == "before") text = &o.Before;
    if (option == "category") text = &o.Category;
    if (option == "title") text = &o.Title;
    if (option == "description") text = &o.Description;
    const std::string_view words[] = {option};
    if (flag != nullptr) {
      decoder.BoolVar(flag, terminal::Words(words), false, row->desc);
    } else {
      decoder.StringVar(text, terminal::Words(words), "", row->desc);
    }
  }
  return Ok();
}

// The order of the checks decides which message appears when several things are missing: task:move
// without any options reports --board, then --task, then --column once each is supplied.
Status Command::Validate() {
  const BoardOptions& o = options();
  if (!args().empty()) return Fail(Refused("unexpected positional arguments"));
  if (action_ != "board:list" && o.Board.empty()) return Fail(Refused("--board is required"));
  if (OneOf(action_, {"task:show", "task:update", "task:move", "task:attach", "task:attachments",
                      "task:detach", "task:download"}) &&
      o.Task.empty()) {
    return Fail(Refused("--task is required"));
  }
  if (OneOf(action_, {"task:add", "task:move"}) && o.Column.empty()) {
    return Fail(Refused("--column is required"));
  }
  // Trimming serves the test alone. A title of two blanks is refused, but " Fix " passes and is
  // sent with its blanks.
  if (action_ == "task:add" && gosem::TrimSpace(o.Title).empty()) {
    return Fail(Refused("--title is required"));
  }
  // Testing the flag and not the text refuses a typed "--category=", while leaving the option out
  // stays valid.
  if (category_set_ && !OneOf(o.Category, {"task", "bug", "feature", "improvement"})) {
    return Fail(Refused("--category must be task, bug, feature or improvement"));
  }
  // The decoder accepts any number of files because task:add needs that; Run takes the front
  // element for task:attach and depends on this check.
  if (action_ == "task:attach" && o.Files.size() != 1) return Fail(Refused("provide one --file"));
  if (OneOf(action_, {"task:detach", "task:download"}) && o.Attachment.empty()) {
    return Fail(Refused("--attachment is required"));
  }
  return Ok();
}

// Assumes that Validate has passed. Early returns leave before the output section, so a failed
// operation prints nothing.
Status Command::Run(const Context& ctx) {
  const BoardOptions& o = options();
  // Both optionals live at function scope so that `client` can point into them until the end.
  // `made` is built over `account`, so it is declared second and destroyed first.
  std::optional<account::Client> account;
  std::optional<boards::Client> made;
  const boards::Client* client = client_.get();
  // An injected client bypasses the account setup entirely, as the unit tests do.
  if (client == nullptr) {
    VORN_ASSIGN_OR_RETURN(account::Client built, account::NewDefault(*world_), "");
    account.emplace(std::move(built));
    made.emplace(*account, world_->disk);
    client = &*made;
  }

  // The result: a JSON value, and the text written without --json.
  json::Value value;
  std::string text;
  if (action_ == "board:list") {
    VORN_ASSIGN_OR_RETURN(const auto list, client->List(ctx), "");
    value = ListValue(list, boards::BoardJson());
    text = "BOARD ID\tNAME\tROLE\n";
    for (const boards::Board& board : list.value_or(std::vector<boards::Board>{})) {
      text += board.ID + "\t" + oneLine(board.Name) + "\t" + board.Role + "\n";
    }
  } else if (action_ == "board:show") {
    VORN_ASSIGN_OR_RETURN(const boards::Board board, client->Show(ctx, o.Board), "");
    value = boards::BoardJson().Write(board);
    text = board.ID + "\t" + oneLine(board.Name) + "\t" + board.Role + "\trevision " +
           std::to_string(board.Revision) + "\n";
    text += "COLUMN ID\tNAME\n";
    for (const boards::Column& column : board.Columns.value_or(std::vector<boards::Column>{})) {
      text += column.ID + "\t" + oneLine(column.Name) + "\n";
    }
    PrintTasks(text, board.Tasks);
  } else if (action_ == "task:list") {
    // The tasks come from reading the whole board; the JSON keeps their incoming order, while the
    // text is sorted.
    VORN_ASSIGN_OR_RETURN(const boards::Board board, client->Show(ctx, o.Board), "");
    value = ListValue(board.Tasks, boards::TaskJson());
    PrintTasks(text, board.Tasks);
  } else if (action_ == "task:show") {
    VORN_ASSIGN_OR_RETURN(const boards::Task task, client->Task(ctx, o.Board, o.Task), "");
    value = boards::TaskJson().Write(task);
    text = "Task:\t" + task.ID + "\nColumn:\t" + task.ColumnID + "\nTitle:\t" +
           oneLine(task.Title) + "\nDescription:\t" + oneLine(task.Description) + "\n";
  } else if (OneOf(action_, {"task:add", "task:update", "task:move"})) {
    // Holds a placeholder failure until one of the three branches assigns the real outcome, so
    // they can share the error check and the printing below.
    Expected<boards::Change> change = Fail("unreachable");
    if (action_ == "task:add") {
      std::vector<std::string> files;
      // All paths are resolved before the client is called, so a failure to find the working
      // directory comes before any upload.
      for (const std::string& file : o.Files) {
        VORN_ASSIGN_OR_RETURN(std::string path, UserPath(ctx, file), "");
        files.push_back(std::move(path));
      }
      change = client->AddWithAttachments(ctx, o.Board, o.Column, o.Title, o.Description,
                                          o.Category.empty() ? "task" : o.Category, files);
    } else if (action_ == "task:update") {
      // Keeps "not given" (nullopt) apart from "given as empty". The views point into the
      // command's own options, which outlive the call.
      const auto given = [](bool set, const std::string& v) {
        return set ? std::optional<std::string_view>(v) : std::nullopt;
      };
      change =
          client->Update(ctx, o.Board, o.Task, given(title_set_, o.Title),
                         given(description_set_, o.Description), given(category_set_, o.Category));
    } else {
      change = client->Move(ctx, o.Board, o.Task, o.Column, o.Before);
    }
    if (!change) return Fail(std::move(change).error());
    value = boards::ChangeJson().Write(*change);
    text = "Saved:\t" + change->ID + "\nBoard:\t" + change->BoardID + "\nRevision:\t" +
           std::to_string(change->Revision) + "\n";
  } else if (action_ == "task:attach") {
    VORN_ASSIGN_OR_RETURN(const std::string path, UserPath(ctx, o.Files.front()), "");
    VORN_ASSIGN_OR_RETURN(const boards::Attachment attachment,
                          client->UploadAttachment(ctx, o.Board, o.Task, path, o.Backlog), "");
    value = boards::AttachmentJson().Write(attachment);
    text = attachment.ID + "\t" + oneLine(attachment.Name) + "\t" +
           std::to_string(attachment.Size) + "\n";
  } else if (action_ == "task:attachments") {
    VORN_ASSIGN_OR_RETURN(const auto list, client->Attachments(ctx, o.Board, o.Task, o.Backlog),
                          "");
    value = ListValue(list, boards::AttachmentJson());
    text = "ATTACHMENT ID\tNAME\tSIZE\n";
    for (const boards::Attachment& a : list.value_or(std::vector<boards::Attachment>{})) {
      text += a.ID + "\t" + oneLine(a.Name) + "\t" + std::to_string(a.Size) + "\n";
    }
  } else if (action_ == "task:detach") {
    // Detaching yields no record to print, so the output is a small object with the ID from the
    // command line, in JSON even without --json.
    VORN_TRY(client->Detach(ctx, o.Board, o.Task, o.Attachment, o.Backlog), "");
    value = json::Value::FromMap(std::map<std::string, json::Value>{{"id", o.Attachment}});
    text = json::WriteCompact(value) + "\n";
  } else if (action_ == "task:download") {
    // Without --out the attachment UUID serves as the file name. The result shows this name as
    // given, not the joined path that the client writes to.
    const std::string destination = o.Out.empty() ? o.Attachment : o.Out;
    VORN_ASSIGN_OR_RETURN(const std::string path, UserPath(ctx, destination), "");
    VORN_TRY(client->DownloadAttachment(ctx, o.Board, o.Task, o.Attachment, path, o.Backlog), "");
    value = json::Value::FromMap(std::map<std::string, json::Value>{{"path", destination}});
    text = json::WriteCompact(value) + "\n";
  } else {
    return Fail("unknown boards command " + gosem::Quote(action_));
  }

  std::ostream& out = output_ != nullptr ? *output_ : world_->out;
  StreamWriter writer(out);
  if (o.JSON) {
    VORN_TRY(writer.Write(IndentedJSON(value)), "");
  } else {
    // Cells are padded with blanks to the widest in their column plus two: "Revision:" has nine
    // characters, so values beside it start after eleven. Widths depend on later rows, so text may
    // be held back until Flush.
    gosem::TabWriter aligned(writer, 0, 4, 2, ' ');
    VORN_TRY(aligned.Write(text), "");
    VORN_TRY(aligned.Flush(), "");
  }
  // A buffered stream may fail only when its data is pushed out, so the state is tested once more
  // after the flush; otherwise lost output could count as success.
  out.flush();
  if (!out) return Fail("write output: failed");
  return Ok();
}

}  // namespace vorn::boardc
