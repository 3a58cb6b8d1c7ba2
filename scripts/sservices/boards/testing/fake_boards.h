#pragma once
// FakeBoards: the boards API of the account service as tests meet it, answered by a
// FakeAccountService once a request's proof and session pass. It keeps boards with columns,
// tasks and a revision that each change raises (a stale revision gets 409
// "revision_conflict"), the staging area of uploads and the attachments of tasks; it reads
// uploads with a small multipart reader of its own. A test may script the reply of any
// request before the fake looks at it.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "scripts/sservices/account/testing/fake_account_service.h"
#include "scripts/sservices/boards/boards.h"

namespace vorn::boards::testing {

/// An attachment the fake holds, with its bytes.
struct StoredAttachment {
  Attachment meta;
  std::string content;
};

class FakeBoards {
 public:
  /// Answers the boards API of `service`, which must outlive this value.
  explicit FakeBoards(account::testing::FakeAccountService& service);

  /// Adds `board` (its columns and tasks as given; Tasks absent stays absent in replies).
  void AddBoard(Board board);
  /// The board as the fake holds it now.
  Board board(const std::string& id) const;
  /// Raises the revision of `id`, as a change made by someone else.
  void Touch(const std::string& id);
  /// Holds `attachment` on the task `task` of `board`.
  void Attach(const std::string& board, const std::string& task, StoredAttachment attachment);
  /// The staged attachments and those of tasks, by id.
  std::map<std::string, StoredAttachment> attachments() const;

  /// Called first for every boards request: a reply it gives is sent instead of the fake's.
  std::function<std::optional<net::testing::FakeReply>(const net::testing::FakeRequest&)> Script;

 private:
  net::testing::FakeReply Answer(const net::testing::FakeRequest& request);
  void RouteBoard(const std::string& id);
  void RouteTask(const std::string& board, const std::string& task);
  void RouteAttachment(const std::string& target);
  void Route(const std::string& target);
  std::string NewID();

  account::testing::FakeAccountService* service_;
  mutable std::mutex mu_;
  std::map<std::string, Board> boards_;                         // guarded by mu_
  std::map<std::string, StoredAttachment> attachments_;         // guarded by mu_
  std::map<std::string, std::vector<std::string>> task_files_;  // guarded by mu_
  std::map<std::string, std::string> staged_board_;             // guarded by mu_
  int next_id_ = 1;                                             // guarded by mu_
};

}  // namespace vorn::boards::testing
