/*
 * Defines the JSON tables for recipe messages, derives the fingerprint, capability and request ID
 * that go with them, and sends a recipe request to the gateway over a Unix socket.
 * RecipeClient::Call completes the request, writes it through RecipeRequestJson and posts it;
 * requestFingerprint hashes the same JSON form. A reply has to pass the transport, the status and
 * the Success flag in turn, and each of these fails with its own error code so that a caller can
 * tell them apart.
 */
#include "scripts/sservices/orchestrator/recipe.h"

#include <array>
#include <span>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/gosem/hex.h"
#include "platform/json/fields.h"
#include "platform/json/reader.h"
#include "platform/json/writer.h"
#include "platform/net/http_client.h"
#include "scripts/sservices/orchestrator/records.h"

namespace vorn::orchestrator {

const json::Record<RecipeFile>& RecipeFileJson() {
  // Built on the first call and kept from then on, as the tables below are. RecipeRequestJson can
  // therefore refer to this one whichever function is called first.
  static const json::Record<RecipeFile> table = json::Fields<RecipeFile>("orchestrator.RecipeFile")
                                                    .Text("path", &RecipeFile::Path)
                                                    .Bytes("data", &RecipeFile::Data);
  return table;
}

const json::Record<TenantVolume>& TenantVolumeJson() {
  static const json::Record<TenantVolume> table =
      json::Fields<TenantVolume>("orchestrator.TenantVolume")
          .Text("name", &TenantVolume::Name)
          .Text("target", &TenantVolume::Target)
          .Bool("read_only", &TenantVolume::ReadOnly, json::kOmitEmpty)
          .Go("ReadOnly");
  return table;
}

const json::Record<RecipeRequest>& RecipeRequestJson() {
  using R = RecipeRequest;
  // requestFingerprint hashes the text this table writes, so renaming a field or changing its
  // kOmitEmpty can change the fingerprint of a request that is otherwise the same.
  static const json::Record<RecipeRequest> table =
      json::Fields<RecipeRequest>("orchestrator.RecipeRequest")
          .Text("domain", &R::Domain, json::kOmitEmpty)
          .Text("run", &R::Run)
          .Text("id", &R::ID)
          .Go("ID")
          .Text("kind", &R::Kind)
          .Text("action", &R::Action, json::kOmitEmpty)
          .Text("script", &R::Script, json::kOmitEmpty)
          .Text("to", &R::To, json::kOmitEmpty)
          .List("files", &R::Files, RecipeFileJson(), json::kOmitEmpty)
          .Text("image", &R::Image, json::kOmitEmpty)
          .Text("body", &R::Body, json::kOmitEmpty)
          .Map("env", &R::Env, json::kOmitEmpty)
          .Bytes("stdin", &R::Stdin, json::kOmitEmpty)
          .Text("service", &R::Service, json::kOmitEmpty)
          .List("command", &R::Command, json::kOmitEmpty)
          .List("exposes", &R::Exposes, json::kOmitEmpty)
          .List("volumes", &R::Volumes, TenantVolumeJson(), json::kOmitEmpty);
  return table;
}

const json::Record<RecipeProvisioning>& RecipeProvisioningJson() {
  using P = RecipeProvisioning;
  static const json::Record<RecipeProvisioning> table =
      json::Fields<RecipeProvisioning>("orchestrator.RecipeProvisioning")
          .List("arguments", &P::Arguments, json::kOmitEmpty)
          .List("scripts", &P::Scripts)
          .Text("run", &P::Run)
          .Text("script", &P::Script)
          .Text("stage", &P::Stage)
          .Text("token", &P::Token)
          .Text("key", &P::Key)
          .Object("schedule", &P::Schedule, scheduler::DefinitionJson());
  return table;
}

// The run and id fields are part of the hashed text, so two requests that differ only in id get
// different fingerprints. One taken before Call fills in these fields need not match the request
// that is sent.
std::string requestFingerprint(const RecipeRequest& request) {
  return Sha256Hex(json::WriteCompact(RecipeRequestJson().Write(request)));
}

std::string recipeCapability(std::string_view gateway_token, std::string_view project,
                             std::string_view target, std::string_view run) {
  // The slashes keep the parts apart: "ab" and "c" give "ab/c", while "a" and "bc" give "a/bc".
  std::string message(kRecipeCapabilityLabel);
  message.append(project).append("/").append(target).append("/").append(run);
  const crypto::Sha256Digest mac = crypto::HmacSha256(gateway_token, message);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string randomRequestID(crypto::RandomSource& random) {
  // Sixteen bytes become an ID of 32 hex digits.
  std::array<unsigned char, 16> bytes{};
  random.Fill(bytes);
  return gosem::HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Expected<RecipeResult> RecipeClient::Call(const Context& ctx, RecipeRequest request) {
  // The client's own run replaces whatever the caller set. An ID chosen by the caller is kept,
  // which lets it repeat a request under the same ID; a generated one is stored in the local copy
  // only.
  request.Run = Run;
  if (request.ID.empty()) request.ID = randomRequestID(random_);
  net::HttpRequest http{.method = "POST",
                        // The host names nothing: the connection goes to the socket.
                        .url = "http://gateway" + std::string(kRecipePath),
                        .headers = {{"Authorization", "Bearer " + Token},
                                    {"Content-Type", "application/json"}},
                        .body = json::WriteCompact(RecipeRequestJson().Write(request)),
                        .max_body_bytes = kRecipeBodyBytes,
                        .limits = {.exchange_limit = kRecipeClientTimeout,
                                   .unix_socket_path = Socket,
                                   .fresh_connection = true}};
  const Expected<net::HttpResponse> response = http_.Do(ctx, http);
  // Whether the gateway acted cannot be told: the cause would suggest otherwise.
  if (!response) return Fail("recipe gateway outcome unknown", ErrorCode::kUnavailable);
  // Just 200 is accepted, so a 204 fails here too, and the error carries the status but nothing
  // from the body.
  if (response->status != 200) {
    return Fail("recipe gateway status " + std::to_string(response->status),
                ErrorCode::kFailedPrecondition);
  }
  // Only the first JSON value in the body is used for the result.
  VORN_ASSIGN_OR_RETURN(const json::ParsedPrefix first, json::ParseFirst(response->body), "");
  VORN_ASSIGN_OR_RETURN(RecipeResult result, RecipeResultJson().Read(first.value), "");
  // A reply with status 200 can still report a failed operation in its body.
  if (!result.Success) return Fail("approved recipe operation failed", ErrorCode::kAborted);
  return result;
}

}  // namespace vorn::orchestrator
