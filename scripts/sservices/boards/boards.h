#pragma once
// The boards client: the task boards the account service keeps for the signed-in user,
// reached through its JSON API under "/api/boards/v1/boards". It lists and reads boards,
// creates, updates and moves tasks, and uploads, lists, detaches and downloads the files
// attached to tasks and backlog items. Every request goes through a Requester (the account
// client's signed request in the tool), so the client never sees origins or credentials.
//
// Every task change carries the revision of the board read just before it, so the service
// refuses a change made against a board that changed in the meantime; the client never retries.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/json/record.h"
#include "platform/json/value.h"
#include "scripts/sservices/account/requesters.h"

namespace vorn::fs {
class FileSystem;
}

namespace vorn::boards {

using Requester = account::AccountRequester;

/// The path prefix of every request.
inline constexpr std::string_view kAPIPrefix = "/api/boards/v1/boards";
/// The most of a JSON reply that is read.
inline constexpr std::size_t kMaxResponseBytes = 8 << 20;
/// The largest file that is uploaded, and the most of a download that is kept.
inline constexpr std::uint64_t kMaxAttachmentBytes = std::uint64_t{1} << 30;
/// The most of an attachment reply (or attachment error reply) that is decoded.
inline constexpr std::size_t kMaxAttachmentReplyBytes = 8192;
/// The time-out of a JSON request and of an upload or download.
inline constexpr std::chrono::seconds kRequestTimeout{15};
inline constexpr std::chrono::seconds kTransferTimeout{120};

struct Column {
  std::string ID;
  std::string Name;
  std::int64_t Position = 0;
};
const json::Record<Column>& ColumnJson();

struct Task {
  std::string Category;
  std::string State;
  std::string AIStatus;
  std::string Agent;
  std::string WaitReason;
  std::int64_t ReviewFailures = 0;
  bool ReviewManual = false;
  std::string ID;
  std::string ColumnID;
  std::string Title;
  std::string Description;
  std::int64_t Position = 0;
};
const json::Record<Task>& TaskJson();

struct Board {
  bool ReviewEnabled = false;
  std::string ReviewColumn;
  std::string ID;
  std::string Name;
  std::string OwnerID;
  std::string Role;
  std::int64_t Revision = 0;
  /// Absent when the service left the list out (written as null where it is written alone).
  std::optional<std::vector<Column>> Columns;
  std::optional<std::vector<Task>> Tasks;
};
const json::Record<Board>& BoardJson();

/// The reply to every task change.
struct Change {
  std::string ID;
  std::string BoardID;
  std::int64_t Revision = 0;
};
const json::Record<Change>& ChangeJson();

struct Attachment {
  std::string ID;
  std::string Name;
  std::string MediaType;
  std::int64_t Size = 0;
  std::string SHA256;
};
const json::Record<Attachment>& AttachmentJson();

/// The envelopes of the two list replies and the service's error reply.
struct BoardList {
  std::optional<std::vector<Board>> Boards;
};
const json::Record<BoardList>& BoardListJson();
struct AttachmentList {
  std::optional<std::vector<Attachment>> Attachments;
};
const json::Record<AttachmentList>& AttachmentListJson();
struct ErrorReply {
  std::string Error;
};
const json::Record<ErrorReply>& ErrorReplyJson();

/// Accepts `text` only when it is a UUID in its canonical form (36 lower-case hexadecimal
/// digits and hyphens): "expected a canonical UUID, got %q" otherwise.
[[nodiscard]] Status checkID(std::string_view text);

/// The attachment collection of an item: /{board}/uploads for an empty task (the staging area
/// of a task not created yet), /{board}/tasks/{task}/attachments, or with `backlog`
/// /{board}/backlog/{task}/attachments. Checks the board, then the task when given.
[[nodiscard]] Expected<std::string> attachmentEndpoint(std::string_view board,
                                                       std::string_view task, bool backlog);

class Client {
 public:
  /// `auth` and `disk` (the whole disk, "/") must outlive the client.
  Client(const Requester& auth, fs::FileSystem& disk) : Auth(&auth), Disk(&disk) {}

  const Requester* Auth;
  /// The whole disk ("/"), where uploads are read and downloads written; the paths the
  /// operations take are absolute.
  fs::FileSystem* Disk;
  /// The clock the time-outs are counted on; the steady clock when null.
  const TimeSource* Clock = nullptr;
  /// The largest file UploadAttachment sends.
  std::uint64_t MaxUploadBytes = kMaxAttachmentBytes;

  [[nodiscard]] Expected<std::optional<std::vector<Board>>> List(const Context& ctx) const;
  [[nodiscard]] Expected<Board> Show(const Context& ctx, std::string_view board) const;
  /// Show, then the board's task of exactly that id ("task not found").
  [[nodiscard]] Expected<boards::Task> Task(const Context& ctx, std::string_view board,
                                            std::string_view task) const;
  [[nodiscard]] Expected<Change> Add(const Context& ctx, std::string_view board,
                                     std::string_view column, std::string_view title,
                                     std::string_view description,
                                     std::optional<std::string_view> category) const;
  /// Uploads `files` in order to the staging area, then creates the task with their ids. On a
  /// failure the uploaded ones are detached again (their failures ignored) and the failing
  /// step's error is returned.
  [[nodiscard]] Expected<Change> AddWithAttachments(const Context& ctx, std::string_view board,
                                                    std::string_view column, std::string_view title,
                                                    std::string_view description,
                                                    std::string_view category,
                                                    const std::vector<std::string>& files) const;
  /// Fails with "provide --title or --description" before anything is sent when all three
  /// are absent.
  [[nodiscard]] Expected<Change> Update(const Context& ctx, std::string_view board,
                                        std::string_view task,
                                        std::optional<std::string_view> title,
                                        std::optional<std::string_view> description,
                                        std::optional<std::string_view> category) const;
  [[nodiscard]] Expected<Change> Move(const Context& ctx, std::string_view board,
                                      std::string_view task, std::string_view column,
                                      std::string_view before) const;
  [[nodiscard]] Expected<Attachment> UploadAttachment(const Context& ctx, std::string_view board,
                                                      std::string_view task, std::string_view path,
                                                      bool backlog) const;
  [[nodiscard]] Expected<std::optional<std::vector<Attachment>>> Attachments(const Context& ctx,
                                                                             std::string_view board,
                                                                             std::string_view task,
                                                                             bool backlog) const;
  [[nodiscard]] Status Detach(const Context& ctx, std::string_view board, std::string_view task,
                              std::string_view attachment, bool backlog) const;
  /// Writes the attachment into a new file at `destination` (0600, never over an existing
  /// one); the file is removed when the transfer fails. A reply beyond 1 GiB fails with
  /// "attachment download exceeds 1 GiB".
  [[nodiscard]] Status DownloadAttachment(const Context& ctx, std::string_view board,
                                          std::string_view task, std::string_view attachment,
                                          std::string_view destination, bool backlog) const;

  /// A JSON request to kAPIPrefix + `path` with a 15 s time-out: the reply's JSON document on
  /// 2xx, the service's error otherwise.
  [[nodiscard]] Expected<json::Value> request(const Context& ctx, std::string_view method,
                                              std::string_view path,
                                              const std::optional<json::Value>& body) const;
  /// The change request: Show the board, add its revision to `body` and send it to
  /// /{board} + `path`.
  [[nodiscard]] Expected<Change> change(const Context& ctx, std::string_view board,
                                        std::string_view method, std::string_view path,
                                        std::map<std::string, json::Value> body) const;

 private:
  std::pair<Context, Canceller> WithTimeout(const Context& ctx, std::chrono::seconds timeout) const;
};

}  // namespace vorn::boards
