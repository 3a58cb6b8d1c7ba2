/*
 * Plays a boards server in memory: the targets registered here all lead to Answer, which picks a
 * branch from the path segments and the method and works on the maps under mu_. Tests seed state
 * with AddBoard and Attach, which store first and register targets afterwards. Creating, editing
 * or moving a task needs the board's current revision and raises it by one; uploads and attachment
 * deletes leave it alone. An upload's bytes are in attachments_ from the start, while
 * staged_board_ and task_files_ tell whether it still waits or belongs to a task. Targets for
 * things created by a request are registered after mu_ is released.
 */
#include "scripts/sservices/boards/testing/fake_boards.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::boards::testing {
namespace {

using net::testing::FakeReply;
using net::testing::FakeRequest;

FakeReply JSONReply(int status, const json::Value& value) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = json::WriteCompact(value)};
}

// The code is pasted into the JSON text unescaped, so it must hold no quote, backslash or control
// character.
FakeReply ErrorReply(int status, std::string_view code) {
  return FakeReply{.status = status,
                   .headers = {{"Content-Type", "application/json"}},
                   .body = R"({"error":")" + std::string(code) + "\"}"};
}

// Slashes only separate, so repeated or trailing ones give no empty segment: "/b1//tasks/" becomes
// "b1" and "tasks".
std::vector<std::string> Segments(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    // The rest keeps its leading slash, which the next round strips; without a slash the rest is
    // empty and the loop ends.
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
  }
  return out;
}

// The one file part of a form: its file name and content; nullopt when the form is not one.
struct FormFile {
  std::string name;
  std::string content;
};
// Peels the body from both ends: the opening delimiter and the part's headers from the front, the
// closing delimiter from the back. What remains is the content byte for byte, so line breaks and
// NULs inside a file survive.
std::optional<FormFile> ReadForm(std::string_view content_type, std::string_view body) {
  const std::size_t at = content_type.find("boundary=");
  if (!content_type.starts_with("multipart/form-data;") || at == std::string_view::npos) {
    return std::nullopt;
  }
  // Everything after "boundary=" (9 characters) is taken, so the boundary has to be the last
  // parameter of the header.
  std::string boundary(content_type.substr(at + 9));
  // The size check keeps a lone quote from making size() - 2 wrap around.
  if (boundary.size() >= 2 && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  const std::string open = "--" + boundary + "\r\n";
  if (!body.starts_with(open)) return std::nullopt;
  body.remove_prefix(open.size());
  const std::size_t head_end = body.find("\r\n\r\n");
  if (head_end == std::string_view::npos) return std::nullopt;
  const std::string_view head = body.substr(0, head_end);
  body.remove_prefix(head_end + 4);
  // The line break before the closing delimiter belongs to the delimiter, not to the file; an
  // empty file therefore gives empty content.
  const std::string close = "\r\n--" + boundary + "--\r\n";
  if (!body.ends_with(close)) return std::nullopt;
  body.remove_suffix(close.size());
  if (head.find("name=\"file\"") == std::string_view::npos) return std::nullopt;
  const std::size_t name_at = head.find("filename=\"");
  if (name_at == std::string_view::npos) return std::nullopt;
  FormFile file;
  // Starts after the 10 characters of filename=" and stops at the first unescaped quote. A
  // backslash is dropped and the character after it kept, so a\"b is read as a"b.
  for (std::size_t i = name_at + 10; i < head.size() && head[i] != '"'; ++i) {
    if (head[i] == '\\' && i + 1 < head.size()) ++i;
    file.name += head[i];
  }
  file.content = std::string(body);
  return file;
}

std::string Digest(std::string_view content) {
  const crypto::Sha256Digest sum = crypto::Sha256(content);
  // The digest's raw bytes are viewed as characters for the encoder; 32 bytes become 64 hex
  // digits.
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

}  // namespace

FakeBoards::FakeBoards(account::testing::FakeAccountService& service) : service_(&service) {
  Route(std::string(kAPIPrefix));
}

// The handler keeps a pointer to this object, so the fake must still exist whenever one of its
// targets is requested. The handler's second argument is not used.
void FakeBoards::Route(const std::string& target) {
  service_->RouteSession(
      target, [this](const FakeRequest& request, const auto&) { return Answer(request); });
}

// The caller must hold mu_, which guards next_id_. Tasks and attachments draw from the same
// counter, so generated ids differ across both; the first ends in 000000000001. The text takes 36
// characters and a NUL, which fits the buffer.
std::string FakeBoards::NewID() {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", next_id_++);
  return text;
}

void FakeBoards::RouteBoard(const std::string& id) {
  const std::string base = std::string(kAPIPrefix) + "/" + id;
  Route(base);
  Route(base + "/tasks");
  Route(base + "/uploads");
}

// Attachments are reachable below both "tasks" and "backlog". Answer looks files up by task id
// alone, so both paths show the same list.
void FakeBoards::RouteTask(const std::string& board, const std::string& task) {
  const std::string base = std::string(kAPIPrefix) + "/" + board;
  Route(base + "/tasks/" + task);
  Route(base + "/tasks/" + task + "/move");
  Route(base + "/tasks/" + task + "/attachments");
  Route(base + "/backlog/" + task + "/attachments");
}

void FakeBoards::RouteAttachment(const std::string& target) { Route(target); }

void FakeBoards::AddBoard(Board board) {
  // The ids are copied out first because the board is moved into the map before its routes are
  // made.
  const std::string id = board.ID;
  std::vector<std::string> tasks;
  if (board.Tasks) {
    for (const Task& task : *board.Tasks) tasks.push_back(task.ID);
  }
  {
    // The lock covers only the map write. The board is stored before its targets exist, so a
    // request that arrives through one of them finds it.
    const std::scoped_lock lock(mu_);
    boards_[id] = std::move(board);
  }
  RouteBoard(id);
  for (const std::string& task : tasks) RouteTask(id, task);
}

// Returns a copy, which a test can inspect without the lock while requests go on. An unknown id
// makes at() throw std::out_of_range.
Board FakeBoards::board(const std::string& id) const {
  const std::scoped_lock lock(mu_);
  return boards_.at(id);
}

// A client that read the board before this call now holds a stale revision, so its next task
// change gets 409. An unknown id throws.
void FakeBoards::Touch(const std::string& id) {
  const std::scoped_lock lock(mu_);
  ++boards_.at(id).Revision;
}

void FakeBoards::Attach(const std::string& board, const std::string& task,
                        StoredAttachment attachment) {
  const std::string id = attachment.meta.ID;
  {
    const std::scoped_lock lock(mu_);
    // Both maps are filled under one lock: listing a task's files looks each id up with at(),
    // which throws if attachments_ lacks it. Neither the board nor the task is checked to exist.
    task_files_[task].push_back(id);
    attachments_[id] = std::move(attachment);
  }
  RouteAttachment(std::string(kAPIPrefix) + "/" + board + "/tasks/" + task + "/attachments/" + id);
  RouteAttachment(std::string(kAPIPrefix) + "/" + board + "/backlog/" + task + "/attachments/" +
                  id);
}

std::map<std::string, StoredAttachment> FakeBoards::attachments() const {
  const std::scoped_lock lock(mu_);
  return attachments_;
}

FakeReply FakeBoards::Answer(const FakeRequest& request) {
  // Script runs before mu_ is taken, so it may call board(), Touch() or attachments(); under the
  // lock those calls would deadlock, since mu_ is not recursive.
  if (Script) {
    if (std::optional<FakeReply> scripted = Script(request)) return std::move(*scripted);
  }
  // Each target registered here starts with kAPIPrefix, so cutting its length off leaves the
  // board's part: "/b1/tasks/t1" gives three segments, and the bare prefix gives none.
  const std::vector<std::string> parts =
      Segments(std::string_view(request.target).substr(kAPIPrefix.size()));
  const std::string& method = request.method;
  std::vector<std::string> new_routes;
  FakeReply reply;
  {
    const std::scoped_lock lock(mu_);
    if (parts.empty()) {
      if (method != "GET") return ErrorReply(405, "method_not_allowed");
      BoardList list{std::vector<Board>{}};
      // Boards are listed in id order, the order of the map. Columns and tasks are removed from a
      // copy, so the held board keeps them.
      for (const auto& [id, board] : boards_) {
        Board summary = board;
        summary.Columns.reset();
        summary.Tasks.reset();
        list.Boards->push_back(std::move(summary));
      }
      return JSONReply(200, BoardListJson().Write(list));
    }
    const auto found = boards_.find(parts[0]);
    if (found == boards_.end()) return ErrorReply(404, "not_found");
    Board& board = found->second;
    // Call it once the change is made: it raises the revision first, so a change to a board at
    // revision 4 answers with 5, the number the client must send next.
    const auto changed = [&](const std::string& task) {
      ++board.Revision;
      return JSONReply(200, ChangeJson().Write(Change{task, board.ID, board.Revision}));
    };
    // A change's body, once its revision is the board's.
    std::optional<json::Value> body;
    std::optional<FakeReply> refused;
    // Returns true with body filled, or false with refused filled. A body that does not parse or
    // has no "revision" gets 400, and one with another revision gets 409.
    const auto read_change = [&]() -> bool {
      Expected<json::Value> parsed = json::Parse(request.body);
      if (!parsed || parsed->Find("revision") == nullptr) {
        refused = ErrorReply(400, "invalid_request");
        return false;
      }
      // The revision is compared as JSON text, so at revision 3 the number 3 matches, while the
      // string "3" keeps its quotes and conflicts.
      if (json::WriteCompact(*parsed->Find("revision")) != std::to_string(board.Revision)) {
        refused = ErrorReply(409, "revision_conflict");
        return false;
      }
      body = std::move(*parsed);
      return true;
    };
    // Reads body, so it may be called only after read_change has returned true. A missing key and
    // a value that is not a string both give nullopt.
    const auto text = [&](std::string_view key) -> std::optional<std::string> {
      const json::Value* value = body->Find(key);
      if (value == nullptr || !value->IfString()) return std::nullopt;
      return std::string(*value->IfString());
    };
    // The pointer leads into the board's task vector; it holds only while mu_ is held and no task
    // is added.
    const auto find_task = [&](const std::string& id) -> Task* {
      if (!board.Tasks) return nullptr;
      for (Task& task : *board.Tasks) {
        if (task.ID == id) return &task;
      }
      return nullptr;
    };

    if (parts.size() == 1 && method == "GET") return JSONReply(200, BoardJson().Write(board));
    if (parts.size() == 2 && parts[1] == "tasks" && method == "POST") {
      if (!read_change()) return *refused;
      Task task;
      task.ID = NewID();
      task.ColumnID = text("column_id").value_or("");
      task.Title = text("title").value_or("");
      task.Description = text("description").value_or("");
      task.Category = text("category").value_or("");
      task.State = "open";
      // A board added without tasks gets its list with the first task created.
      if (!board.Tasks) board.Tasks.emplace();
      // Counted before the new task joins the list, so it does not count itself: with two tasks
      // already in the column, it gets position 3.
      task.Position = 1 + std::count_if(board.Tasks->begin(), board.Tasks->end(),
                                        [&](const Task& t) { return t.ColumnID == task.ColumnID; });
      if (const json::Value* ids = body->Find("attachment_ids"); ids && ids->IfArray()) {
        for (const json::Value& id : *ids->IfArray()) {
          if (!id.IfString()) continue;
          const std::string file(*id.IfString());
          // Erasing takes the file out of staging, so an id that is unknown, already used or
          // repeated in the list is refused. The bytes stay in attachments_; only the owner
          // changes.
          if (staged_board_.erase(file) == 0) return ErrorReply(400, "unknown_attachment");
          task_files_[task.ID].push_back(file);
          new_routes.push_back(std::string(kAPIPrefix) + "/" + board.ID + "/tasks/" + task.ID +
                               "/attachments/" + file);
        }
      }
      board.Tasks->push_back(task);
      // Kept in reply instead of returned, because the new targets must be registered below, after
      // the lock ends.
      reply = changed(task.ID);
      const std::string board_id = board.ID;
      const std::string task_id = task.ID;
      // Routes are added without the fake's lock.
      new_routes.push_back("task:" + board_id + "/" + task_id);
    } else if (parts.size() == 3 && parts[1] == "tasks" && method == "PATCH") {
      // The task is looked up before the revision is checked, so an unknown task gets 404 even
      // when the revision is stale.
      Task* task = find_task(parts[2]);
      if (task == nullptr) return ErrorReply(404, "not_found");
      if (!read_change()) return *refused;
      // Only keys present as strings are written; an empty string clears the field, and a missing
      // key leaves it as it is.
      if (auto v = text("title")) task->Title = *v;
      if (auto v = text("description")) task->Description = *v;
      if (auto v = text("category")) task->Category = *v;
      return changed(task->ID);
    } else if (parts.size() == 4 && parts[1] == "tasks" && parts[3] == "move" && method == "POST") {
      Task* task = find_task(parts[2]);
      if (task == nullptr) return ErrorReply(404, "not_found");
      if (!read_change()) return *refused;
      task->ColumnID = text("column_id").value_or("");
      return changed(task->ID);
    } else if ((parts.size() == 2 && parts[1] == "uploads" && method == "POST") ||
               (parts.size() == 4 && parts[3] == "attachments" && method == "POST")) {
      const std::optional<FormFile> form = ReadForm(request.Header("Content-Type"), request.body);
      if (!form) return ErrorReply(400, "invalid_form");
      StoredAttachment stored;
      stored.meta.ID = NewID();
      stored.meta.Name = form->name;
      stored.meta.MediaType = "application/octet-stream";
      stored.meta.Size = static_cast<std::int64_t>(form->content.size());
      stored.meta.SHA256 = Digest(form->content);
      stored.content = form->content;
      const std::string base = std::string(kAPIPrefix) + "/" + board.ID;
      // Two segments mean an upload staged on the board; four mean a file put straight on the task
      // named by the third.
      if (parts.size() == 2) {
        staged_board_[stored.meta.ID] = board.ID;
        new_routes.push_back(base + "/uploads/" + stored.meta.ID);
      } else {
        task_files_[parts[2]].push_back(stored.meta.ID);
        new_routes.push_back(base + "/" + parts[1] + "/" + parts[2] + "/attachments/" +
                             stored.meta.ID);
      }
      // The reply is written before stored is moved away, since it needs the metadata.
      reply = JSONReply(200, AttachmentJson().Write(stored.meta));
      attachments_[stored.meta.ID] = std::move(stored);
    } else if (parts.size() == 3 && parts[1] == "uploads" && method == "DELETE") {
      // Only a staged upload can be deleted here. Once a task has taken it, its id is gone from
      // staged_board_, so this answers 404 and the task keeps its file.
      if (staged_board_.erase(parts[2]) == 0) return ErrorReply(404, "not_found");
      attachments_.erase(parts[2]);
      return JSONReply(
          200,
          json::Value::FromMap(std::map<std::string, json::Value>{{"deleted", json::Value(true)}}));
    } else if (parts.size() == 4 && parts[3] == "attachments" && method == "GET") {
      AttachmentList list{std::vector<Attachment>{}};
      // A task with no entry gets an empty one, so the reply is 200 with an empty list, not 404.
      for (const std::string& id : task_files_[parts[2]]) {
        list.Attachments->push_back(attachments_.at(id).meta);
      }
      return JSONReply(200, AttachmentListJson().Write(list));
    } else if (parts.size() == 5 && parts[3] == "attachments") {
      std::vector<std::string>& files = task_files_[parts[2]];
      // The file must belong to this very task; one that is still staged or held by another task
      // gets 404.
      const auto it = std::find(files.begin(), files.end(), parts[4]);
      if (it == files.end()) return ErrorReply(404, "not_found");
      if (method == "GET") {
        return FakeReply{.status = 200,
                         .headers = {{"Content-Type", "application/octet-stream"}},
                         .body = attachments_.at(parts[4]).content};
      }
      if (method == "DELETE") {
        files.erase(it);
        attachments_.erase(parts[4]);
        return FakeReply{.status = 204};
      }
      return ErrorReply(405, "method_not_allowed");
    } else {
      return ErrorReply(404, "not_found");
    }
  }
  // Registered before the reply is returned, so a client can use the new paths as soon as it
  // learns their ids.
  for (const std::string& target : new_routes) {
    // The mark "task:" asks for all routes of a task: "task:b1/t1" is split at the first slash
    // into board b1 and task t1. Other entries are complete targets.
    if (target.starts_with("task:")) {
      const std::string rest = target.substr(5);
      const std::size_t slash = rest.find('/');
      RouteTask(rest.substr(0, slash), rest.substr(slash + 1));
    } else {
      Route(target);
    }
  }
  return reply;
}

}  // namespace vorn::boards::testing
