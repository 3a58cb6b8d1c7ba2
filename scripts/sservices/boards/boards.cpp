/*
 * Calls the boards service through the account's HTTP requests and turns its JSON replies into
 * boards, tasks, changes and attachments. Record tables map each type to its JSON object. Plain
 * calls go through request, which limits time and size and turns error replies into messages; a
 * write to tasks first fetches the board and sends its revision along. Uploads and downloads call
 * the account directly, since they need a time limit of their own and a multipart body or a
 * streamed reply. Ids are checked to be canonical UUIDs before they go into a URL path.
 */
#include "scripts/sservices/boards/boards.h"

#include <memory>
#include <utility>

#include "app/types/id.h"
#include "platform/fs/file_system.h"
#include "platform/gosem/path.h"
#include "platform/gosem/strconv.h"
#include "platform/http/multipart.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace vorn::boards {

// Built on the first call and shared from then on; C++ makes this initialisation thread-safe, and
// the reference stays valid for the rest of the run. The other tables work the same way, and a
// table that nests another builds it on demand.
const json::Record<Column>& ColumnJson() {
  static const json::Record<Column> table = json::Fields<Column>("boards.Column")
                                                .Text("id", &Column::ID)
                                                .Text("name", &Column::Name)
                                                .Int("position", &Column::Position);
  return table;
}

// Members marked kOmitEmpty are left out of written JSON when empty, so a missing ai_status, agent
// or wait_reason stands for the empty text.
const json::Record<Task>& TaskJson() {
  static const json::Record<Task> table =
      json::Fields<Task>("boards.Task")
          .Text("category", &Task::Category)
          .Text("state", &Task::State)
          .Text("ai_status", &Task::AIStatus, json::kOmitEmpty)
          .Text("agent", &Task::Agent, json::kOmitEmpty)
          .Text("wait_reason", &Task::WaitReason, json::kOmitEmpty)
          .Int("review_failures", &Task::ReviewFailures)
          .Bool("review_manual", &Task::ReviewManual)
          .Text("id", &Task::ID)
          .Text("column_id", &Task::ColumnID)
          .Text("title", &Task::Title)
          .Text("description", &Task::Description)
          .Int("position", &Task::Position);
  return table;
}

// The task list can be absent after reading, so code that walks it has to test for it first, as
// Client::Task does.
const json::Record<Board>& BoardJson() {
  static const json::Record<Board> table =
      json::Fields<Board>("boards.Board")
          .Bool("review_enabled", &Board::ReviewEnabled)
          .Text("review_column", &Board::ReviewColumn, json::kOmitEmpty)
          .Text("id", &Board::ID)
          .Text("name", &Board::Name)
          .Text("owner_id", &Board::OwnerID)
          .Text("role", &Board::Role)
          .Int("revision", &Board::Revision)
          // Absent and empty lists are told apart (null and []) where a list is written
          // alone; inside a board Go's omitempty leaves out both.
          .Object("columns", &Board::Columns, ColumnJson(), json::Empty::kOmitBlank)
          .Object("tasks", &Board::Tasks, TaskJson(), json::Empty::kOmitBlank);
  return table;
}

// The reply to a write, decoded in change. Its revision is handed to the caller only; the next
// write fetches the board again to get a current one.
const json::Record<Change>& ChangeJson() {
  static const json::Record<Change> table = json::Fields<Change>("boards.Change")
                                                .Text("id", &Change::ID)
                                                .Text("board_id", &Change::BoardID)
                                                .Int("revision", &Change::Revision);
  return table;
}

// Read alone as the reply to an upload, and as the entry type of a listing through
// AttachmentListJson.
const json::Record<Attachment>& AttachmentJson() {
  static const json::Record<Attachment> table = json::Fields<Attachment>("boards.Attachment")
                                                    .Text("id", &Attachment::ID)
                                                    .Text("name", &Attachment::Name)
                                                    .Text("media_type", &Attachment::MediaType)
                                                    .Int("size", &Attachment::Size)
                                                    .Text("sha256", &Attachment::SHA256);
  return table;
}

// The service wraps the list in an object, {"boards":[…]}, so List decodes this record and hands
// out its one member.
const json::Record<BoardList>& BoardListJson() {
  static const json::Record<BoardList> table =
      json::Fields<BoardList>("boards.boardList").Object("boards", &BoardList::Boards, BoardJson());
  return table;
}

const json::Record<AttachmentList>& AttachmentListJson() {
  static const json::Record<AttachmentList> table =
      json::Fields<AttachmentList>("boards.attachmentList")
          .Object("attachments", &AttachmentList::Attachments, AttachmentJson());
  return table;
}

// The shape {"error":"…"} of a failed reply. ErrorCodeOf expects it as the whole body,
// AttachmentResponseError as the first value.
const json::Record<ErrorReply>& ErrorReplyJson() {
  static const json::Record<ErrorReply> table =
      json::Fields<ErrorReply>("boards.errorResponse").Text("error", &ErrorReply::Error);
  return table;
}

namespace {

// The service's error code, or "" when the reply is not an error object.
std::string ErrorCodeOf(std::string_view reply) {
  // An error body need not come from the service; a proxy may answer with an HTML page. Neither
  // bad JSON nor a wrong shape is therefore a failure here, and the caller falls back to the HTTP
  // status.
  Expected<json::Value> value = json::Parse(reply);
  if (!value) return "";
  Expected<ErrorReply> error = ErrorReplyJson().Read(*value);
  return error ? error->Error : "";
}

// The code alone picks the text, whatever the status. An unknown code is shown with the status,
// and an unreadable body gives an empty one, as in "boards request failed (HTTP 502): ".
Error ResponseError(int status, std::string_view code) {
  if (code == "not_found") return Error("board or task not found, or access was removed");
  if (code == "read_only") return Error("this board is read-only");
  if (code == "invalid_session") return Error("session expired or revoked; run vorn login");
  if (code == "revision_conflict") {
    return Error("board changed concurrently; review it and retry (409 revision_conflict)");
  }
  return Error("boards request failed (HTTP " + std::to_string(status) + "): " + std::string(code));
}

// The first JSON value of at most 8192 bytes of an attachment reply.
Expected<json::Value> FirstValue(std::string_view reply) {
  // Cut before parsing, so a value that runs past the bound is incomplete and fails, while bytes
  // after a complete first value do no harm.
  VORN_ASSIGN_OR_RETURN(json::ParsedPrefix first,
                        json::ParseFirst(reply.substr(0, kMaxAttachmentReplyBytes)), "");
  return std::move(first.value);
}

Error AttachmentResponseError(int status, std::string_view reply) {
  std::string code;
  // The code stays empty when none can be read, and the status is reported anyway. Status 413 with
  // {"error":"too_large"} gives "attachment request failed (HTTP 413): too_large".
  if (Expected<json::Value> value = FirstValue(reply)) {
    if (Expected<ErrorReply> error = ErrorReplyJson().Read(*value)) code = error->Error;
  }
  return Error("attachment request failed (HTTP " + std::to_string(status) + "): " + code);
}

// JSON that parses but does not fit the record gets the same text as unparsable JSON in request,
// so both read as one kind of failure.
template <class T>
Expected<T> Decode(const json::Record<T>& record, const json::Value& value) {
  VORN_ASSIGN_OR_RETURN(T out, record.Read(value), "invalid boards server response");
  return out;
}

// The form of an upload: its bytes and media type.
class StringSink final : public ByteWriter {
 public:
  // Keeps a pointer to the caller's string, which has to outlive the sink, as the form declared
  // before it in UploadAttachment does.
  explicit StringSink(std::string& out) : out_(&out) {}
  Status Write(std::string_view chunk) override {
    out_->append(chunk);
    return Ok();
  }

 private:
  std::string* out_;
};

// The name of an absolute path on the disk, which stands for "/".
std::string DiskName(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  // "/a/b" becomes "a/b", and "/" becomes ".", the root itself. The path has to be absolute: a
  // relative one would be taken from the root, not from the working directory.
  return path.empty() ? "." : std::string(path);
}

// Separates a wrong choice of file from other disk errors. UploadAttachment gives one text for the
// former and passes on the latter, such as a missing file, unchanged.
bool NotARegularFileOrTooLarge(const Error& error) {
  switch (error.code()) {
    case ErrorCode::kResourceExhausted:   // over the bound
    case ErrorCode::kFailedPrecondition:  // a FIFO, device or socket
      return true;
    // This code alone does not prove a directory, so the message decides; the check depends on the
    // exact ending of the file system's text.
    case ErrorCode::kInvalidArgument:
      return error.message().ends_with("is a directory");
    default:
      return false;
  }
}

}  // namespace

Status checkID(std::string_view text) {
  Expected<types::ID> id = types::ID::Parse(text);
  // Parsing alone could admit other spellings of an id, so the id is written back and compared. An
  // upper-case UUID comes back in lower case and is refused. What passes holds only hexadecimal
  // digits and hyphens and needs no escaping in a URL path.
  if (!id || id->String() != text) {
    return Fail("expected a canonical UUID, got " + gosem::Quote(text),
                ErrorCode::kInvalidArgument);
  }
  return Ok();
}

// For a board B and a task T the path is "/B/tasks/T/attachments", or "/B/backlog/T/attachments"
// with backlog set. An empty task means the uploads staged on the board, "/B/uploads", where
// backlog plays no part. The callers or request put kAPIPrefix in front.
Expected<std::string> attachmentEndpoint(std::string_view board, std::string_view task,
                                         bool backlog) {
  VORN_TRY(checkID(board), "");
  if (task.empty()) return "/" + std::string(board) + "/uploads";
  VORN_TRY(checkID(task), "");
  return "/" + std::string(board) + (backlog ? "/backlog/" : "/tasks/") + std::string(task) +
         "/attachments";
}

// With Clock set, the limit runs on that clock instead of the default one.
std::pair<Context, Canceller> Client::WithTimeout(const Context& ctx,
                                                  std::chrono::seconds timeout) const {
  if (Clock != nullptr) return ctx.WithTimeout(*Clock, timeout);
  return ctx.WithTimeout(timeout);
}

Expected<json::Value> Client::request(const Context& ctx, std::string_view method,
                                      std::string_view path,
                                      const std::optional<json::Value>& body) const {
  auto [limited, cancel] = WithTimeout(ctx, kRequestTimeout);
  std::optional<account::RequestBody> sent;
  if (body) sent = account::RequestBody{.bytes = json::WriteCompact(*body)};
  account::ReplyOptions reply_options;
  // One byte above the bound, so that a body that just fits is told apart from one that is too
  // long: kMaxResponseBytes bytes pass, one more is refused.
  reply_options.max_body_bytes = kMaxResponseBytes + 1;
  Expected<net::HttpResponse> reply = Auth->AccountRequest(
      limited, method, std::string(kAPIPrefix) + std::string(path), sent, reply_options);
  // The reply is complete by now, so the time limit is dropped on both the good and the failed
  // path before any parsing.
  cancel.Cancel();
  if (!reply) return Fail(std::move(reply).error());
  // Checked before the status, so an oversized error reply is reported by its size and not by its
  // code.
  if (reply->body.size() > kMaxResponseBytes || reply->body_truncated) {
    return Fail("boards response exceeds 8 MiB");
  }
  // A 2xx reply has to hold JSON even where the caller ignores the value, as Detach does.
  if (reply->status >= 200 && reply->status <= 299) {
    VORN_ASSIGN_OR_RETURN(json::Value value, json::Parse(reply->body),
                          "invalid boards server response");
    return value;
  }
  return Fail(ResponseError(reply->status, ErrorCodeOf(reply->body)));
}

Expected<std::optional<std::vector<Board>>> Client::List(const Context& ctx) const {
  VORN_ASSIGN_OR_RETURN(const json::Value reply, request(ctx, "GET", "", std::nullopt), "");
  VORN_ASSIGN_OR_RETURN(BoardList list, Decode(BoardListJson(), reply), "");
  // An absent list comes back as nullopt and [] as an empty vector.
  return std::move(list.Boards);
}

Expected<Board> Client::Show(const Context& ctx, std::string_view board) const {
  // Also the check of the board id for Task and change, which pass it on as they got it.
  VORN_TRY(checkID(board), "");
  VORN_ASSIGN_OR_RETURN(const json::Value reply,
                        request(ctx, "GET", "/" + std::string(board), std::nullopt), "");
  return Decode(BoardJson(), reply);
}

Expected<Task> Client::Task(const Context& ctx, std::string_view board,
                            std::string_view task) const {
  VORN_TRY(checkID(task), "");
  // Fetches the whole board and searches it, so one task costs a full board reply. Comparing the
  // ids as text is enough, because checkID admits only the canonical spelling.
  VORN_ASSIGN_OR_RETURN(Board shown, Show(ctx, board), "");
  if (shown.Tasks) {
    for (boards::Task& candidate : *shown.Tasks) {
      if (candidate.ID == task) return std::move(candidate);
    }
  }
  return Fail("task not found", ErrorCode::kNotFound);
}

Expected<Change> Client::change(const Context& ctx, std::string_view board, std::string_view method,
                                std::string_view path,
                                std::map<std::string, json::Value> body) const {
  // The revision is read just before the write, so the service can refuse the write if the board
  // has changed in between. That comes back as the revision_conflict text, and nothing is retried
  // here. The two requests each have a time limit of their own.
  VORN_ASSIGN_OR_RETURN(const Board shown, Show(ctx, board), "");
  // Replaces a revision already in the body, so the one just read is what goes out.
  body.insert_or_assign("revision", json::Value(shown.Revision));
  VORN_ASSIGN_OR_RETURN(const json::Value reply,
                        request(ctx, method, "/" + std::string(board) + std::string(path),
                                json::Value::FromMap(body)),
                        "");
  return Decode(ChangeJson(), reply);
}

Expected<Change> Client::Add(const Context& ctx, std::string_view board, std::string_view column,
                             std::string_view title, std::string_view description,
                             std::optional<std::string_view> category) const {
  VORN_TRY(checkID(column), "");
  std::map<std::string, json::Value> body;
  body.emplace("column_id", json::Value(column));
  body.emplace("title", json::Value(title));
  body.emplace("description", json::Value(description));
  // An absent category leaves the member out of the body, while an empty text is sent as it is.
  if (category) body.emplace("category", json::Value(*category));
  return change(ctx, board, "POST", "/tasks", std::move(body));
}

Expected<Change> Client::AddWithAttachments(const Context& ctx, std::string_view board,
                                            std::string_view column, std::string_view title,
                                            std::string_view description, std::string_view category,
                                            const std::vector<std::string>& files) const {
  std::vector<std::string> uploaded;
  // Detaches the files staged so far and returns the error that stopped the call. If the third of
  // three uploads fails, the first two are detached and the third's error is returned.
  const auto undo = [&](Error error) -> Expected<Change> {
    for (const std::string& id : uploaded) {
      // The step's error is what the caller needs; a staged file left behind is the
      // service's to expire.
      IgnoreError(Detach(ctx, board, "", id, false), "the staged attachment stays");
    }
    return Fail(std::move(error));
  };
  for (const std::string& file : files) {
    // The empty task stages the file on the board; attachment_ids in the body below ties it to the
    // new task.
    Expected<Attachment> attachment = UploadAttachment(ctx, board, "", file, false);
    if (!attachment) return undo(std::move(attachment).error());
    uploaded.push_back(attachment->ID);
  }
  json::Array ids;
  for (const std::string& id : uploaded) ids.push_back(json::Value(id));
  std::map<std::string, json::Value> body;
  body.emplace("column_id", json::Value(column));
  body.emplace("title", json::Value(title));
  body.emplace("description", json::Value(description));
  body.emplace("category", json::Value(category));
  body.emplace("attachment_ids", json::Value(std::move(ids)));
  Expected<Change> made = change(ctx, board, "POST", "/tasks", std::move(body));
  // Without a task the uploads belong to nothing, so a refused write, such as a revision conflict,
  // undoes them too.
  if (!made) return undo(std::move(made).error());
  return made;
}

Expected<Change> Client::Update(const Context& ctx, std::string_view board, std::string_view task,
                                std::optional<std::string_view> title,
                                std::optional<std::string_view> description,
                                std::optional<std::string_view> category) const {
  VORN_TRY(checkID(task), "");
  // Only absent values count as not given: an empty description is a change and is sent.
  if (!title && !description && !category) {
    return Fail("provide --title or --description", ErrorCode::kInvalidArgument);
  }
  std::map<std::string, json::Value> body;
  if (category) body.emplace("category", json::Value(*category));
  if (title) body.emplace("title", json::Value(*title));
  if (description) body.emplace("description", json::Value(*description));
  return change(ctx, board, "PATCH", "/tasks/" + std::string(task), std::move(body));
}

Expected<Change> Client::Move(const Context& ctx, std::string_view board, std::string_view task,
                              std::string_view column, std::string_view before) const {
  VORN_TRY(checkID(task), "");
  VORN_TRY(checkID(column), "");
  // An empty text means that no following task is named. It skips the check and stays out of the
  // body.
  if (!before.empty()) VORN_TRY(checkID(before), "");
  std::map<std::string, json::Value> body;
  body.emplace("column_id", json::Value(column));
  if (!before.empty()) body.emplace("before_task_id", json::Value(before));
  return change(ctx, board, "POST", "/tasks/" + std::string(task) + "/move", std::move(body));
}

Expected<Attachment> Client::UploadAttachment(const Context& ctx, std::string_view board,
                                              std::string_view task, std::string_view path,
                                              bool backlog) const {
  // The limit starts before the file is read, so the reading uses up part of it.
  auto [limited, cancel] = WithTimeout(ctx, kTransferTimeout);
  VORN_ASSIGN_OR_RETURN(const std::string endpoint, attachmentEndpoint(board, task, backlog), "");
  // The whole file is held in memory. The bound makes ReadFile fail for a larger one, which
  // NotARegularFileOrTooLarge recognises by its code.
  Expected<std::string> content =
      Disk->ReadFile(DiskName(path), static_cast<std::size_t>(MaxUploadBytes));
  if (!content) {
    if (NotARegularFileOrTooLarge(content.error())) {
      return Fail("attachment must be a regular file up to 1 GiB", ErrorCode::kInvalidArgument);
    }
    return Fail(std::move(content).error());
  }
  std::string form;
  StringSink sink(form);
  http::MultipartWriter writer(sink);
  // Only the last element of the path becomes the file name: "/home/me/a.png" is sent as "a.png",
  // without the local directories.
  VORN_ASSIGN_OR_RETURN(ByteWriter* const part, writer.CreateFormFile("file", gosem::Base(path)),
                        "");
  VORN_TRY(part->Write(*content), "");
  // Writes the closing boundary, without which the form is incomplete, so it has to come before
  // the form is moved into the request.
  VORN_TRY(writer.Close(), "");
  content->clear();
  account::ReplyOptions reply_options;
  reply_options.max_body_bytes = kMaxAttachmentReplyBytes;
  VORN_ASSIGN_OR_RETURN(
      const net::HttpResponse reply,
      Auth->AccountRequest(limited, "POST", std::string(kAPIPrefix) + endpoint,
                           account::RequestBody{.bytes = std::move(form),
                                                .content_type = writer.FormDataContentType()},
                           reply_options),
      "");
  // Only 200 counts as success here, while request accepts any 2xx.
  if (reply.status != 200) return Fail(AttachmentResponseError(reply.status, reply.body));
  VORN_ASSIGN_OR_RETURN(const json::Value value, FirstValue(reply.body), "");
  return AttachmentJson().Read(value);
}

Expected<std::optional<std::vector<Attachment>>> Client::Attachments(const Context& ctx,
                                                                     std::string_view board,
                                                                     std::string_view task,
                                                                     bool backlog) const {
  // Checks both ids, so a malformed one fails before any request is sent.
  VORN_ASSIGN_OR_RETURN(const std::string endpoint, attachmentEndpoint(board, task, backlog), "");
  VORN_ASSIGN_OR_RETURN(const json::Value reply, request(ctx, "GET", endpoint, std::nullopt), "");
  VORN_ASSIGN_OR_RETURN(AttachmentList list, Decode(AttachmentListJson(), reply), "");
  return std::move(list.Attachments);
}

Status Client::Detach(const Context& ctx, std::string_view board, std::string_view task,
                      std::string_view attachment, bool backlog) const {
  VORN_ASSIGN_OR_RETURN(const std::string endpoint, attachmentEndpoint(board, task, backlog), "");
  VORN_TRY(checkID(attachment), "");
  // The returned value is dropped and only success matters. With an empty task this removes a
  // staged upload, which is how AddWithAttachments undoes its own.
  VORN_TRY(request(ctx, "DELETE", endpoint + "/" + std::string(attachment), std::nullopt), "");
  return Ok();
}

Status Client::DownloadAttachment(const Context& ctx, std::string_view board, std::string_view task,
                                  std::string_view attachment, std::string_view destination,
                                  bool backlog) const {
  auto [limited, cancel] = WithTimeout(ctx, kTransferTimeout);
  VORN_ASSIGN_OR_RETURN(const std::string endpoint, attachmentEndpoint(board, task, backlog), "");
  VORN_TRY(checkID(attachment), "");
  // The file is made when the reply turns out to be the attachment; the error body of any
  // other status is kept to read its code.
  std::unique_ptr<fs::WritableFile> file;
  std::optional<Error> failed;  // the file's error, which ends the transfer
  std::string error_body;
  std::uint64_t written = 0;
  // The sink's error passes through AccountRequest and may come back changed, so the flag lets the
  // end of the method give the plain text.
  bool too_long = false;
  account::ReplyOptions reply_options;
  reply_options.body_sink = [&](const net::HttpResponse& head, std::string_view piece) -> Status {
    if (head.status != 200) {
      // The room left up to the bound: with 8000 of 8192 bytes kept, 192 more fit and the rest of
      // the piece is dropped. The min keeps the unsigned subtraction from wrapping. Returning Ok
      // lets the transfer go on to its end, so that the status can be reported.
      const std::size_t room =
          kMaxAttachmentReplyBytes - std::min(error_body.size(), kMaxAttachmentReplyBytes);
      error_body.append(piece.substr(0, room));
      return Ok();
    }
    if (file == nullptr) {
      // Exclusive creation refuses an existing destination, so a download overwrites nothing and
      // the removal below only concerns a file made by this call.
      Expected<std::unique_ptr<fs::WritableFile>> created =
          Disk->CreateFile(DiskName(destination), 0600, /*exclusive=*/true);
      if (!created) {
        failed = std::move(created).error();
        return Fail(*failed);
      }
      file = std::move(*created);
    }
    // Tested before the write, so the file does not grow past the bound; a total of exactly
    // kMaxAttachmentBytes passes.
    if (written + piece.size() > kMaxAttachmentBytes) {
      too_long = true;
      return Fail("attachment download exceeds 1 GiB");
    }
    written += piece.size();
    return file->Write(piece);
  };
  Expected<net::HttpResponse> reply = Auth->AccountRequest(
      limited, "GET", std::string(kAPIPrefix) + endpoint + "/" + std::string(attachment),
      std::nullopt, reply_options);
  // The file could not be created, perhaps because the name is taken. Returning here, ahead of the
  // removal, keeps a file that was there before, and the caller gets the disk's own error.
  if (!reply && failed && file == nullptr) return Fail(std::move(*failed));
  // A 200 reply with an empty body still gives an empty file.
  if (reply && reply->status == 200 && file == nullptr) {
    VORN_ASSIGN_OR_RETURN(file, Disk->CreateFile(DiskName(destination), 0600, /*exclusive=*/true),
                          "");
  }
  // Either the transfer failed before any attachment byte came or the status was not 200; in both
  // cases there is nothing to remove.
  if (file == nullptr) {
    if (!reply) return Fail(std::move(reply).error());
    return Fail(AttachmentResponseError(reply->status, error_body));
  }
  // Closed after a failed transfer as well, before the removal. The transfer's error takes
  // precedence, but a failed close alone also fails the download, since the last bytes may not
  // have been stored.
  Status closed = file->Close();
  Status result = !reply ? Status(Fail(std::move(reply).error())) : std::move(closed);
  if (!result) {
    // A partial file should not pass for the attachment. An error of the removal is ignored,
    // because the first failure is the one that explains the outcome.
    IgnoreError(Disk->Remove(DiskName(destination)), "the failed download's error is reported");
    if (too_long) return Fail("attachment download exceeds 1 GiB");
    return result;
  }
  return Ok();
}

}  // namespace vorn::boards
