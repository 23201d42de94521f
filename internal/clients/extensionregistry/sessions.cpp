// Submissions, sign-in sessions and develop sessions.
#include <algorithm>
#include <map>
#include <optional>
#include <sstream>

#include "internal/clients/extensionregistry/client_internal.h"
#include "platform/fsutil/opened.h"
#include "platform/fsutil/root.h"

namespace internal::clients::extensionregistry {
namespace {
namespace hc = platform::httpclient;

// key=value pairs joined with "&", keys in byte order (as the map keeps
// them), both query-encoded.
std::string EncodeQuery(const std::map<std::string, std::string>& values) {
  // Each pair is written as Query(key) "=" Query(value), in the map's key order. For example
  // {"state":"s","code":"c"} gives "code=c&state=s". An empty map gives an empty string, and empty
  // values are still written, as "key=".
  std::string out;
  for (const auto& [k, v] : values) {
    // The "&" goes only between pairs, so the result never starts or ends with one.
    if (!out.empty()) out += '&';
    out += Query(k) + "=" + Query(v);
  }
  return out;
}

// An entities record from the first JSON value of the body.
template <class T>
platform::Result<T> DecodeEntity(const hc::Response& res) {
  // Only the first JSON value in the body is used, and anything after it is ignored. A body with
  // no readable value fails with ReadFirstValue's error.
  FirstValue first = ReadFirstValue(res.body);
  if (!first.value) return platform::Fail(first.error);
  // The record is value-initialized, so fields the JSON does not set keep their defaults. That is
  // how a 404 error body becomes an empty develop session.
  T out{};
  // A conversion failure is passed up with its own error, and no partly filled record is returned.
  if (auto st = entities::FromJSON(*first.value, out); !st) return std::unexpected(st.error());
  return out;
}

std::string KeysJSON(const entities::DevelopKeys& keys) { return MarshalBody(entities::ToJSON(keys)); }

// A relative name that climbs out of the extension root is never read.
bool StaysInside(std::string_view relative) {
  // The name is split on '/' only, and a name with any segment exactly ".." is rejected. For
  // example "a/../b" is rejected, while "a/..b" and "..a/b" pass, and backslashes are not treated
  // as separators.
  std::size_t start = 0;
  // The loop runs while start <= size, so the last segment is still checked after the final '/'.
  // An empty name gives one empty segment and passes.
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return false;
    // When end reaches size, start becomes size + 1 and the loop ends.
    start = end + 1;
  }
  return true;
}

platform::Result<std::string> ReadPackage(std::istream* zip) {
  // A null stream fails before anything is read, so no request is sent.
  if (zip == nullptr) return platform::Fail("missing or invalid zip");
  std::ostringstream buf;
  // The whole package is copied into memory, because the form part is written from one string.
  buf << zip->rdbuf();
  // Only bad() is checked, so an empty stream yields an empty package rather than an error.
  if (zip->bad()) return platform::Fail("reading the package failed");
  return std::move(buf).str();
}

}  // namespace

std::string generateCreateExtensionSubmissionParams(const std::string& party, const std::string& businessScenario,
                                                    const std::string& billingTeam, const std::string& ldapGroup) {
  // Empty arguments are left out of the query. For example party "x" with the rest empty gives
  // "party=x". If all four are empty the result is "", and the address ends in a bare "?".
  std::map<std::string, std::string> values;
  if (!party.empty()) values["party"] = party;
  if (!businessScenario.empty()) values["businessScenario"] = businessScenario;
  if (!billingTeam.empty()) values["billingTeam"] = billingTeam;
  if (!ldapGroup.empty()) values["ldapGroup"] = ldapGroup;
  return EncodeQuery(values);
}

platform::Result<CreateSubmissionResponse> Client::CreateExtensionSubmission(
    const Context& ctx, const std::string& extensionID, const std::string& party, const std::string& businessScenario,
    const std::string& billingTeam, std::istream* packageZip, const std::string& ldapGroup) {
  init();
  // The address is built with the encoded query before the package is read.
  std::string address = url("/extensions/" + Seg(extensionID) + "/submissions?" +
                            generateCreateExtensionSubmissionParams(party, businessScenario, billingTeam, ldapGroup));
  // The package is read before the form is created, so an unreadable stream fails without a round
  // trip.
  auto zip = ReadPackage(packageZip);
  if (!zip) return std::unexpected(zip.error());
  auto form = hc::MultipartWriter::Create();
  if (!form) return std::unexpected(form.error());
  // The package goes in as a single part named "file", with the fixed file name "file.zip".
  form->WriteFilePart("file", "file.zip", "application/zip", *zip);
  Call call{"POST", address};
  // The content type is taken from the same writer whose Finish output becomes the body.
  call.formContentType = form->ContentType();
  call.body = form->Finish();
  // Only 201 is accepted here, while the other submission calls accept 200.
  auto res = Accept(roundTrip(ctx, call, Wrapped), {201});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<CreateSubmissionResponse>(*res, "CreateSubmissionResponse", FillCreateSubmissionResponse);
}

platform::Result<std::vector<ListSubmissionsResponse>> Client::ListSubmissions(const Context& ctx,
                                                                               const std::string& extensionID) {
  init();
  Call call{"GET", url("/extensions/" + Seg(extensionID) + "/submissions"), "", kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<std::vector<ListSubmissionsResponse>>(*res, "ListSubmissionsResponse", FillListSubmissions);
}

platform::Result<GetSubmissionResponse> Client::GetSubmission(const Context& ctx, const std::string& extensionID,
                                                              const std::string& submissionID) {
  init();
  Call call{"GET", url("/extensions/" + Seg(extensionID) + "/submissions/" + Seg(submissionID)), "", kJSON};
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<GetSubmissionResponse>(*res, "GetSubmissionResponse", FillGetSubmissionResponse);
}

platform::Result<std::string> Client::GenerateEncryptedState(const Context& ctx, const std::string& state) {
  init();
  // The state is sent as a JSON object {"state": ...}.
  Call call{"POST", url("/sessions/code"), MarshalBody(Json{{"state", state}}), kJSON};
  // Sign-in calls go out with credential turned off; the same holds for both token exchanges
  // below.
  call.credential = false;
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  std::string encrypted;
  // The "state" field of the answer's top-level object becomes the result. If the answer is not an
  // object, the field is not read.
  auto st = DecodeBody(res->body, "encryptedState", encrypted, [](JsonDecoder& d, const Json& j, std::string& out) {
    if (d.Object(&j, "")) d.Text(JsonDecoder::Field(j, "state"), "state", out);
  });
  if (!st) return std::unexpected(st.error());
  return encrypted;
}

platform::Result<Tokens> Client::ExchangeAuthCode(const Context& ctx, const std::string& code,
                                                  const std::string& state, const std::string& redirectURI) {
  init();
  // The map orders the keys code, redirect_uri, state. An empty argument is still sent as "key=".
  std::string query = EncodeQuery({{"code", code}, {"redirect_uri", redirectURI}, {"state", state}});
  Call call{"GET", url("/sessions/exchange?" + query)};
  call.credential = false;
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<Tokens>(*res, "Tokens", FillTokens);
}

platform::Result<Tokens> Client::ExchangeRefreshToken(const Context& ctx, const std::string& refreshToken,
                                                      const std::string& scope) {
  init();
  // The keys are sent as refreshToken then scope, in the map's byte order, and the scope is sent
  // even when empty.
  std::string query = EncodeQuery({{"refreshToken", refreshToken}, {"scope", scope}});
  Call call{"GET", url("/sessions/refresh?" + query)};
  call.credential = false;
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeAnswer<Tokens>(*res, "Tokens", FillTokens);
}

platform::Result<entities::DevelopSession> Client::CreateDevelopSession(const Context& ctx,
                                                                        const std::string& extensionID,
                                                                        const std::string& version) {
  init();
  Call call{"POST", url("/develop/" + Seg(extensionID) + "/version/" + Seg(version))};
  // A 404 carries the registry's error body, which holds none of the
  // session's keys: the empty session says the version is unknown.
  auto res = Accept(roundTrip(ctx, call, Wrapped), {200, 404});
  if (!res) return std::unexpected(res.error());
  // Both 200 and 404 bodies are decoded the same way, from the first JSON value.
  return DecodeEntity<entities::DevelopSession>(*res);
}

platform::Result<entities::DevelopContext> Client::GetDevelopContext(const Context& ctx,
                                                                     const std::string& extensionID,
                                                                     const std::string& version) {
  init();
  // This uses the same path as CreateDevelopSession, but as a GET, and here a 404 is not accepted.
  auto res = Accept(roundTrip(ctx, {"GET", url("/develop/" + Seg(extensionID) + "/version/" + Seg(version))}, Wrapped),
                    {200});
  if (!res) return std::unexpected(res.error());
  return DecodeEntity<entities::DevelopContext>(*res);
}

// If the writer cannot be created, that failed result is returned as is.
platform::Result<hc::MultipartWriter> createUpdateMultiPartForm(const platform::fsutil::OpenedRoot& extensionRoot,
                                                                const entities::DevelopRequest& req) {
  auto form = hc::MultipartWriter::Create();
  if (!form) return form;
  // Files are read below the extension root, never through a link leading
  // out of it, never waiting, within the bound.
  const platform::fsutil::Root* root = extensionRoot.Get();
  // When ReadUpload is set it is the only source and receives the relative name unchanged.
  // Otherwise the root reads the name with leading slashes removed.
  auto read = [&](const std::string& relative, std::string_view inside) -> std::optional<std::string> {
    if (req.ReadUpload) {
      auto content = req.ReadUpload(relative);
      return content ? std::optional<std::string>(std::move(*content)) : std::nullopt;
    }
    if (root == nullptr) return std::nullopt;
    auto content = root->ReadFile(inside);
    return content ? std::optional<std::string>(std::move(*content)) : std::nullopt;
  };
  for (const auto& [relative, keys] : req.FilesToUpload) {
    // A name that climbs out of the root is skipped silently, and the rest of the form is still
    // sent.
    if (!StaysInside(relative)) continue;
    // The form carries the name with backslashes on every system; the file
    // is read from its own path here.
    std::string uploadName = relative;
    // For example "src/app.js" is sent as "src\app.js".
    std::replace(uploadName.begin(), uploadName.end(), '/', '\\');
    std::string_view inside = relative;
    while (!inside.empty() && inside.front() == '/') inside.remove_prefix(1);
    auto content = read(relative, inside);
    // An unreadable file is skipped without an error, and neither its file part nor its keys are
    // written.
    if (!content) continue;
    // Each file part is followed directly by its "filePaths" field, so the n-th file and the n-th
    // keys belong together.
    form->WriteFile("files", uploadName, *content);
    form->WriteField("filePaths", KeysJSON(keys));
  }
  // Every deletion is written after all uploads, one "toDelete" field per key set.
  for (const auto& keys : req.FileKeysToDelete) form->WriteField("toDelete", KeysJSON(keys));
  return form;
}

platform::Result<entities::DevelopContext> Client::DevelopPrereleaseExtension(const Context& ctx,
                                                                              const platform::fsutil::OpenedRoot& extensionRoot,
                                                                              const entities::DevelopRequest& req) {
  init();
  // Both path segments come from the request, not from separate arguments.
  Call call{"PUT", url("/develop/" + Seg(req.ExtensionID) + "/version/" + Seg(req.Version))};
  auto form = createUpdateMultiPartForm(extensionRoot, req);
  if (!form) return std::unexpected(form.error());
  call.formContentType = form->ContentType();
  call.body = form->Finish();
  // The call is moved because nothing reads it afterwards.
  auto res = Accept(roundTrip(ctx, std::move(call), Wrapped), {200});
  if (!res) return std::unexpected(res.error());
  return DecodeEntity<entities::DevelopContext>(*res);
}

}  // namespace internal::clients::extensionregistry
