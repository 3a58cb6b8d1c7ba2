// fake_codex: a stand-in for the Codex program that speaks the app-server contract written in
// scripts/sservices/aiworker/codex.h, for tests.
//
//   fake_codex login status     prints "Logged in using ChatGPT" (exit 0), or with FAKE_CODEX
//                               holding "logged-out" "Not logged in" (exit 1).
//   fake_codex --plan-profile=read-only --execute-profile=workspace-write
//              [--read-only-path=P ...] app-server --listen stdio://
//                               serves JSON-RPC lines on standard input and output; any other
//                               words exit 2. The first request must be "initialize" (else
//                               exit 4). It ends at the end of its input.
//
// Methods: "initialize" ({"userAgent":"fake_codex"}); "thread/start" ({"thread":{"id":
// "thread-PROFILE"}}; with "reject-execute" in FAKE_CODEX the execute profile gets an error,
// with "hang-thread" no answer at all); "test/echo" (the params as result); "test/fail" (an
// error member written with spaces, so a client must keep it byte for byte); "test/exit"
// (writes to standard error and exits 3); "test/hang" (no answer); "test/big" (a line of
// 16 MiB and more); "test/ask" (a notification "test/note", then a request of its own, whose
// answer's error code becomes the result {"refused":CODE}). Others get -32601.
// "account/rateLimits/read" answers from the file FAKE_CODEX_RATE_LIMITS, one line per call
// (the last line repeated): "error RAW" answers the error member RAW, "exit" ends the process
// without an answer, "then-exit RESULT" answers RESULT and ends the process a moment later,
// any other line is the result as it stands; without the file the method is not found.
// With FAKE_CODEX_LOG set, its arguments, working directory, TMPDIR and every method
// received are appended to that file. With "linger" in FAKE_CODEX it stays a minute after its
// input ends.
//
// Turns: with FAKE_CODEX_SCRIPT set, "thread/start" also logs "thread PARAMS" and
// "turn/start" logs "turn PARAMS" (compact JSON). FAKE_CODEX_SCRIPT names a file of one JSON
// object per line; the Nth turn/start
// (counted across processes in the file SCRIPT.turns) plays line N (the last line for every
// later turn): "start_error" (a raw error member: turn/start is refused), else turn/start is
// answered {"turn":{"id":"turn-N"}} and then, in order: "write" ({"path","content"}: a file
// written in the working directory), "deltas" (texts sent as item/agentMessage/delta),
// "notify" (notifications [{"method","params"}] sent as they are), "text" (an
// item/completed agentMessage), then turn/completed with "status" (default "completed") and
// "error" (default null) — unless "hang" is true, when nothing more is sent.
//
// As Claude: fake_codex -p PROMPT ... logs "claude ARGS" (a JSON array), its working
// directory, TMPDIR and "env" with the values of CLAUDECODE, MCP_TOOL_TIMEOUT,
// CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT and CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS ("-" when unset),
// prints the file FAKE_CLAUDE_SCRIPT to standard output as it is (the Nth call, counted in
// the file SCRIPT.calls, prints SCRIPT.N instead when that file exists) and exits with
// FAKE_CLAUDE_EXIT (0 when unset), writing "fake claude: failing" to standard error when that
// is not 0; with FAKE_CLAUDE_HANG set it waits to be killed after printing instead.

#include <unistd.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/process_env.h"
#include "platform/json/reader.h"
#include "platform/json/value.h"
#include "platform/json/writer.h"

namespace {

using vorn::json::Object;
using vorn::json::Value;

std::string Env(const char* name) { return vorn::LookupProcessEnv(name).value_or(""); }

bool Mode(const std::string& word) {
  const std::string modes = "," + Env("FAKE_CODEX") + ",";
  return modes.find("," + word + ",") != std::string::npos;
}

void Log(const std::string& line) {
  const std::string path = Env("FAKE_CODEX_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

void Send(const Value& message) {
  std::cout << vorn::json::WriteCompact(message) << "\n";
  std::cout.flush();
}

void Reply(const Value& id, Value result) {
  Send(Value(Object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}));
}

void ReplyRaw(const Value& id, const std::string& raw_error) {
  std::cout << "{\"jsonrpc\":\"2.0\",\"id\":" << vorn::json::WriteCompact(id)
            << ",\"error\":" << raw_error << "}\n";
  std::cout.flush();
}

void Notify(const std::string& method, Value params) {
  Send(Value(Object{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}}));
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The script of the next turn, and its number (from 1); an empty object without a script.
Value NextTurn(int& number) {
  const std::string path = Env("FAKE_CODEX_SCRIPT");
  const std::string counter = path + ".turns";
  number = std::atoi(ReadAll(counter).c_str()) + 1;
  if (path.empty()) return Value(Object{});
  std::ofstream(counter, std::ios::trunc) << number;
  std::vector<std::string> lines;
  std::istringstream in(ReadAll(path));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  if (lines.empty()) return Value(Object{});
  const std::size_t at = std::min(static_cast<std::size_t>(number), lines.size()) - 1;
  vorn::Expected<Value> turn = vorn::json::Parse(lines[at]);
  return turn && turn->is_object() ? *turn : Value(Object{});
}

std::string Member(const Value& object, const char* key) {
  const Value* member = object.Find(key);
  return member != nullptr ? std::string(member->IfString().value_or("")) : "";
}

// One turn/start: its reply, then what the script says the turn does.
void PlayTurn(const Value& id) {
  int number = 0;
  const Value turn = NextTurn(number);
  if (const Value* refused = turn.Find("start_error")) {
    ReplyRaw(id, vorn::json::WriteCompact(*refused));
    return;
  }
  Reply(id, Value(Object{{"turn", Value(Object{{"id", "turn-" + std::to_string(number)}})}}));
  if (const Value* write = turn.Find("write")) {
    std::ofstream(Member(*write, "path"), std::ios::trunc) << Member(*write, "content");
  }
  if (const Value* deltas = turn.Find("deltas"); deltas != nullptr && deltas->IfArray()) {
    for (const Value& delta : *deltas->IfArray()) {
      Notify("item/agentMessage/delta", Value(Object{{"delta", delta}}));
    }
  }
  if (const Value* notify = turn.Find("notify"); notify != nullptr && notify->IfArray()) {
    for (const Value& n : *notify->IfArray()) {
      const Value* params = n.Find("params");
      Notify(Member(n, "method"), params != nullptr ? *params : Value());
    }
  }
  if (const Value* text = turn.Find("text")) {
    Notify("item/completed",
           Value(Object{{"item", Value(Object{{"type", "agentMessage"}, {"text", *text}})}}));
  }
  const Value* hang = turn.Find("hang");
  if (hang != nullptr && hang->IfBool().value_or(false)) return;
  const Value* status = turn.Find("status");
  const Value* error = turn.Find("error");
  Notify("turn/completed",
         Value(Object{{"turn", Value(Object{{"status", status != nullptr ? *status : Value("completed")},
                                            {"error", error != nullptr ? *error : Value()}})}}));
}

// fake_codex as Claude (see the file comment).
int Claude(const std::vector<std::string>& args) {
  vorn::json::Array words;
  for (const auto& a : args) words.push_back(Value(a));
  Log("claude " + vorn::json::WriteCompact(Value(std::move(words))));
  Log("cwd " + vorn::ProcessWorkingDirectory().value_or("?"));
  Log("tmpdir " + Env("TMPDIR"));
  std::string env = "env";
  for (const char* name : {"CLAUDECODE", "MCP_TOOL_TIMEOUT", "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT",
                           "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS"}) {
    env += " " + vorn::LookupProcessEnv(name).value_or("-");
  }
  Log(env);
  const std::string script = Env("FAKE_CLAUDE_SCRIPT");
  const int call = std::atoi(ReadAll(script + ".calls").c_str()) + 1;
  if (!script.empty()) std::ofstream(script + ".calls", std::ios::trunc) << call;
  const std::string numbered = script + "." + std::to_string(call);
  std::cout << ReadAll(std::ifstream(numbered).good() ? numbered : script);
  std::cout.flush();
  if (!Env("FAKE_CLAUDE_HANG").empty()) {
    while (true) pause();
  }
  const int code = std::atoi(Env("FAKE_CLAUDE_EXIT").c_str());
  if (code != 0) std::cerr << "fake claude: failing\n";
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "login" && args[1] == "status") {
    if (Mode("logged-out")) {
      std::cout << "Not logged in\n";
      return 1;
    }
    std::cout << "Logged in using ChatGPT\n";
    return 0;
  }
  if (!args.empty() && args[0] == "-p") return Claude(args);
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
  Log("args " + joined);
  Log("cwd " + vorn::ProcessWorkingDirectory().value_or("?"));
  Log("tmpdir " + Env("TMPDIR") + " " + Env("TMP") + " " + Env("TEMP"));
  const bool words_ok = args.size() >= 5 && args[0] == "--plan-profile=read-only" &&
                        args[1] == "--execute-profile=workspace-write" &&
                        args[args.size() - 3] == "app-server" &&
                        args[args.size() - 2] == "--listen" && args.back() == "stdio://";
  if (!words_ok) {
    std::cerr << "fake_codex: unexpected arguments: " << joined << "\n";
    return 2;
  }
  bool initialized = false;
  std::size_t rate_limit_reads = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    vorn::Expected<Value> message = vorn::json::Parse(line);
    if (!message || !message->is_object()) {
      std::cerr << "fake_codex: not a JSON object: " << line << "\n";
      return 5;
    }
    const Value* id = message->Find("id");
    const Value* method_value = message->Find("method");
    if (method_value == nullptr || id == nullptr) continue;  // a reply or notification
    const std::string method(method_value->IfString().value_or(""));
    Log("method " + method);
    const Value* params = message->Find("params");
    if (!initialized && method != "initialize") {
      std::cerr << "fake_codex: " << method << " before initialize\n";
      return 4;
    }
    if (method == "initialize") {
      initialized = true;
      Reply(*id, Value(Object{{"userAgent", "fake_codex"}}));
    } else if (method == "turn/start") {
      if (!Env("FAKE_CODEX_SCRIPT").empty()) {
        Log("turn " + vorn::json::WriteCompact(params != nullptr ? *params : Value()));
      }
      PlayTurn(*id);
    } else if (method == "thread/start") {
      if (!Env("FAKE_CODEX_SCRIPT").empty()) {
        Log("thread " + vorn::json::WriteCompact(params != nullptr ? *params : Value()));
      }
      const Value* profile = params != nullptr ? params->Find("profile") : nullptr;
      const std::string name(profile != nullptr ? profile->IfString().value_or("") : "");
      if (Mode("hang-thread")) continue;
      if ((name == "execute" && Mode("reject-execute")) || (name != "plan" && name != "execute")) {
        ReplyRaw(*id, "{\"code\":-32600,\"message\":\"sandbox cannot enforce profile " + name +
                          "\"}");
        continue;
      }
      Reply(*id, Value(Object{{"thread", Value(Object{{"id", "thread-" + name}})}}));
    } else if (method == "account/rateLimits/read" && !Env("FAKE_CODEX_RATE_LIMITS").empty()) {
      std::ifstream script(Env("FAKE_CODEX_RATE_LIMITS"));
      std::vector<std::string> answers;
      for (std::string answer; std::getline(script, answer);) answers.push_back(answer);
      if (answers.empty()) return 8;
      const std::string answer = answers[std::min(rate_limit_reads, answers.size() - 1)];
      ++rate_limit_reads;
      if (answer == "exit") return 0;
      if (answer.starts_with("error ")) {
        ReplyRaw(*id, answer.substr(6));
        continue;
      }
      const bool then_exit = answer.starts_with("then-exit ");
      std::cout << "{\"jsonrpc\":\"2.0\",\"id\":" << vorn::json::WriteCompact(*id)
                << ",\"result\":" << (then_exit ? answer.substr(10) : answer) << "}\n";
      std::cout.flush();
      if (then_exit) {
        ::usleep(200'000);  // the answer is read before the end is seen
        return 0;
      }
    } else if (method == "test/echo") {
      Reply(*id, params != nullptr ? *params : Value());
    } else if (method == "test/fail") {
      ReplyRaw(*id, "{\"code\": -32000, \"message\": \"boom\", \"data\": {\"a\": [1, 2]}}");
    } else if (method == "test/exit") {
      std::cerr << "fake_codex: exiting as asked\n";
      return 3;
    } else if (method == "test/hang") {
      continue;
    } else if (method == "test/big") {
      std::cout << std::string((16 << 20) + 16, 'x') << "\n";
      std::cout.flush();
    } else if (method == "test/ask") {
      Send(Value(Object{{"jsonrpc", "2.0"}, {"method", "test/note"},
                        {"params", Value(Object{{"n", 1}})}}));
      Send(Value(Object{{"jsonrpc", "2.0"}, {"id", "srv-1"}, {"method", "item/ask"},
                        {"params", Value(Object{})}}));
      std::string answer;
      if (!std::getline(std::cin, answer)) return 6;
      vorn::Expected<Value> parsed = vorn::json::Parse(answer);
      const Value* error = parsed ? parsed->Find("error") : nullptr;
      const Value* code = error != nullptr ? error->Find("code") : nullptr;
      const Value* answered_id = parsed ? parsed->Find("id") : nullptr;
      if (code == nullptr || answered_id == nullptr || *answered_id != Value("srv-1")) {
        std::cerr << "fake_codex: unexpected answer: " << answer << "\n";
        return 7;
      }
      Reply(*id, Value(Object{{"refused", *code}}));
    } else {
      ReplyRaw(*id, "{\"code\":-32601,\"message\":\"method not found\"}");
    }
  }
  if (Mode("linger")) ::sleep(60);  // an app-server that outlives its input
  return 0;
}
