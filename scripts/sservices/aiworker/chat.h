#pragma once
// Dashboard chat runs (execution::executeChat, declared with the execution in run.h).
//
// One claimed chat run is one agent turn: the turn id of its chat calls is the run's id; the
// run sends "state" (running), lets the agent answer the run's prompt read-only in a private
// directory <Root>/<worker id>/.chats/<run id> (removed when the run ends) and sends
// "message" (completed, {"text": answer}). A usage limit handed off (a quotaError) or a
// question to the user (errInputRequired) suspends the chat through the chat call "suspend";
// any other failure is reported as an "error" event and returned. A chat run never touches a
// repository.
